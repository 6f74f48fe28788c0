#include "application/session_expired.h"

#include "screens/login_screen.h"
#include "services/realtime.h"
#include "services/session.h"
#include "ui/navigator.h"

std::function<void()> makeSessionExpiredHook(SessionService& session, RealtimeService& realtime) {
    return [&session, &realtime] {
        session.logout();  // not awaited: the session in memory is cleared before it returns
        realtime.disconnect();
        Navigator* navigator = navigatorKey().navigator();
        if (!navigator) return;
        navigator->pushAndRemoveAll(new LoginScreen(session, realtime));
    };
}
