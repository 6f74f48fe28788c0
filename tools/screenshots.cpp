// Renders screens to PNG files for people to look at: ./dev screenshots [DIR]
#include <QApplication>
#include <QDir>
#include <QTimer>

#include "screens/splash_screen.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "ui/sms_app.h"

namespace {
void save(QWidget& widget, const QString& dir, const QString& name) {
    widget.resize(1280, 800);
    widget.show();
    QApplication::processEvents();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    qInfo("%s", qPrintable(path));
}
}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareApplication();
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(dir);

    MemorySecretStore secrets;
    ApiClient api;
    SessionService session(api, secrets);
    RealtimeService realtime(session);

    // The splash screen with checks that never end, so it stays on show.
    SplashScreen splash(session, realtime, SplashScreen::Limits{std::chrono::hours(1), std::chrono::hours(1)});
    save(splash, dir, QStringLiteral("splash"));
    return 0;
}
