#pragma once

#include "application/session_expired.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "test_environment.h"

// The application's long-lived services as main builds them, with settings in a temporary
// directory and an in-memory secret store. The session-expired hook is installed by
// `installHook` and counts its runs.
struct CoreServices {
    TemporarySettings settings;
    MemorySecretStore secrets;
    ApiClient api;
    SessionService session{api, secrets};
    RealtimeService realtime{session};
    int hookRuns = 0;

    void installHook() {
        api.onUnauthorized = [this, hook = makeSessionExpiredHook(session, realtime)] {
            ++hookRuns;
            hook();
        };
    }
    ~CoreServices() { realtime.disconnect(); }
};
