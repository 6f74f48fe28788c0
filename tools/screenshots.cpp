// Renders screens to PNG files for people to look at: ./dev screenshots [DIR]
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonDocument>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/splash_screen.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/sms_app.h"

namespace {
void settle(int ms = 300) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void save(QWidget& widget, const QString& dir, const QString& name) {
    settle();
    const QString path = QDir(dir).filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    qInfo("%s", qPrintable(path));
}

// A window like the application's: a navigator and a notice host.
struct Window {
    QWidget widget;
    Navigator* navigator = new Navigator(&widget);
    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        new NoticeHost(&widget);
        navigatorKey().attach(navigator);
        widget.resize(1280, 800);
        widget.show();
    }
};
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

    {
        // The splash screen with checks that never end, so it stays on show.
        SplashScreen splash(session, realtime,
                            SplashScreen::Limits{std::chrono::hours(1), std::chrono::hours(1)});
        splash.resize(1280, 800);
        splash.show();
        save(splash, dir, QStringLiteral("splash"));
    }
    {
        Window window;
        auto* login = new LoginScreen(session, realtime);
        window.navigator->push(login);
        save(window.widget, dir, QStringLiteral("login"));
        login->findChild<QPushButton*>(QStringLiteral("loginModeSwitch"))->click();
        save(window.widget, dir, QStringLiteral("register"));
        login->_openServerSettings();
        settle();
        if (auto* dialog =
                window.widget.findChild<QDialog*>(QStringLiteral("ServerSettingsDialog"))) {
            dialog->adjustSize();
            save(*dialog, dir, QStringLiteral("server_settings"));
            dialog->reject();
        }
    }
    {
        Window window;
        session._applySession(
            QJsonDocument::fromJson(
                R"({"token":"t","user":{"id":1,"name":"Hery Rakotomalala","email":"hery@entreprise.mg",)"
                R"("role":"admin","credits":120}})")
                .object());
        window.navigator->push(new HomeScreen(session, realtime));
        save(window.widget, dir, QStringLiteral("shell"));
    }
    return 0;
}
