#include <QApplication>
#include <cstdio>
#include <cstring>

#include "application/session_expired.h"
#include "application/sms_app.h"
#include "config.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"

int main(int argc, char* argv[]) {
    // Answered before any window system is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vantiro %s\n", qPrintable(AppConfig::version));
        return 0;
    }
    QApplication app(argc, argv);
    prepareApplication();

    KeychainSecretStore secrets;
    ApiClient api;
    SessionService session(api, secrets);
    RealtimeService realtime(session);
    api.onUnauthorized = makeSessionExpiredHook(session, realtime);

    SmsApp root(session, realtime);
    root.show();
    return app.exec();
}
