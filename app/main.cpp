#include <QApplication>
#include <QSet>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "application/session_expired.h"
#include "application/sms_app.h"
#include "config.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"

namespace {

// VANTIRO_REPORT_PAINT (the start-up benchmark): prints "painted <screen> <monotonic ns>" once
// the sign-in form and once the shell have been painted for the first time; with the value
// "quit" the application quits after the sign-in form's.
class PaintReport : public QObject {
    // Posted at a screen's first paint.
    struct Painted : QEvent {
        explicit Painted(QString name) : QEvent(QEvent::User), screen(std::move(name)) {}
        QString screen;
    };

public:
    explicit PaintReport(bool quit) : m_quit(quit) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint) return false;
        // The screen or a widget inside it: a screen covered by opaque children gets no paint
        // event of its own.
        QString name;
        for (QObject* object = watched; object && name.isEmpty(); object = object->parent())
            if (object->objectName() == QLatin1String("LoginScreen") ||
                object->objectName() == QLatin1String("HomeScreen"))
                name = object->objectName();
        if (name.isEmpty() || m_reported.contains(name)) return false;
        m_reported.insert(name);
        // Handled as soon as this paint cycle (children and flush) is over, before the work it
        // queued, such as the update check.
        QCoreApplication::postEvent(this, new Painted(name), Qt::HighEventPriority);
        return false;
    }

    void customEvent(QEvent* event) override {
        const QString& name = static_cast<Painted*>(event)->screen;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("painted %s %lld\n", qPrintable(name),
                    static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        if (m_quit && name == QLatin1String("LoginScreen")) QCoreApplication::quit();
    }

private:
    bool m_quit;
    QSet<QString> m_reported;
};

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before any window system is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("vantiro %s\n", qPrintable(AppConfig::version));
        return 0;
    }
    QApplication app(argc, argv);
    std::optional<PaintReport> paintReport;
    if (qEnvironmentVariableIsSet("VANTIRO_REPORT_PAINT")) {
        paintReport.emplace(qgetenv("VANTIRO_REPORT_PAINT") == "quit");
        app.installEventFilter(&*paintReport);
    }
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
