#include <QApplication>

#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "ui/session_expired.h"
#include "ui/sms_app.h"

int main(int argc, char* argv[]) {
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
