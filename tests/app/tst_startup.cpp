/*
 * Checks application start-up with real widgets against a scripted local HTTP server. Each test
 * gets fresh CoreServices with the session-expired hook installed and a new scripted server set as
 * the API target. Only then does the test build SmsApp through start(), after any stored session
 * and server script are in place. cleanup tears down in the reverse order. Outcomes are read from
 * the navigator's top widget name and depth, the server's recorded requests, the in-memory secret
 * store and the settings.
 */
#include <QApplication>
#include <QTcpServer>
#include <QtTest>

#include "wait.h"

#include "application/session_expired.h"
#include "application/sms_app.h"
#include "core_services.h"
#include "scripted_http_server.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "services/settings.h"
#include "test_environment.h"
#include "ui/navigator.h"

using namespace std::chrono_literals;

namespace {
// A client user with 20 credits. storeSession saves it in settings, and tests return it wrapped as
// {"user": ...} from the scripted /api/auth/me.
const QByteArray kUser =
    R"({"id":5,"name":"Aina","email":"aina@exemple.mg","role":"client","credits":20})";
}

// The start-up through real widgets: main's wiring, the splash screen, the session-expired hook.
class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreServices> core;
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<SmsApp> app;

    // Puts a token in the in-memory secret store and the user in settings, which together are the
    // stored session that start-up finds.
    void storeSession() {
        core->secrets.entries.insert(QStringLiteral("auth_token"), QStringLiteral("tok-1"));
        openSettings().setValue(QStringLiteral("auth_user"), QString::fromUtf8(kUser));
    }
    // Builds the app only after the test has scripted the server and stored any session, so the
    // very first requests meet that state; default Limits come from SplashScreen.
    void start(SplashScreen::Limits limits = {}) {
        app = std::make_unique<SmsApp>(core->session, core->realtime, limits);
        app->show();
    }
    // Gives an empty string when the navigator has no top widget, so comparisons fail instead of
    // dereferencing null.
    QString topName() const {
        QWidget* top = app->navigator()->top();
        return top ? top->objectName() : QString();
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }

    void init() {
        core = std::make_unique<CoreServices>();
        core->installHook();
        server = std::make_unique<ScriptedHttpServer>();
        // Waits until the server address is applied, so the app's first request goes to this
        // test's server.
        test::wait(ServerConfig::setServer(server->address()));
    }
    void cleanup() {
        app.reset();
        // Flushes deleteLater'd widgets while the server and services they may still use are
        // alive; resetting those first could leave pending deletions touching freed objects.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
        core.reset();
    }

    void noStoredSessionGoesToSignInWithoutRequests() {
        start();
        // The first screen, without a splash before it.
        QCOMPARE(topName(), QStringLiteral("LoginScreen"));
        QCOMPARE(app->navigator()->depth(), 1);
        // The only request is the sign-in screen's own version check.
        QTRY_COMPARE(server->requests().size(), 1);
        QCOMPARE(server->requests().first().path, QByteArray("/api/downloads"));
    }

    void confirmedSessionOpensTheShell_data() {
        QTest::addColumn<QByteArray>("user");
        QTest::newRow("client") << kUser;
        QTest::newRow("administrator") << QByteArray(R"({"id":1,"name":"Admin","role":"admin"})");
    }
    void confirmedSessionOpensTheShell() {
        QFETCH(QByteArray, user);
        storeSession();
        // Overwrites the user stored by storeSession with the row's user, so the administrator row
        // starts with an admin user in settings.
        openSettings().setValue(QStringLiteral("auth_user"), QString::fromUtf8(user));
        server->scriptJson("/api/auth/me", 200, R"({"user":)" + user + "}");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(topName(), QStringLiteral("HomeScreen"), 5000);
        QCOMPARE(app->navigator()->depth(), 1);
        const auto checks = server->requestsTo("/api/auth/me");
        QCOMPARE(checks.size(), 1);
        // The recorded header names are compared in lower case; the token is the one storeSession
        // put in the secret store.
        QCOMPARE(checks[0].headers.value("authorization"), QByteArray("Bearer tok-1"));
        QCOMPARE(core->session.token(), std::optional<QString>(QStringLiteral("tok-1")));
        QVERIFY(core->secrets.entries.contains(QStringLiteral("auth_token")));
        QVERIFY(core->realtime
                    .hasSocket());  // the realtime connection opens once the session is confirmed
    }

    void failedCheckDiscardsTheSession_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("401") << "401";
        QTest::newRow("500") << "500";
        QTest::newRow("unreachable") << "unreachable";
        QTest::newRow("slower than the check") << "silent";
    }
    // Whatever way the check fails, the stored session must be wiped and sign-in shown, without
    // going through the session-expired hook.
    void failedCheckDiscardsTheSession() {
        QFETCH(QString, failure);
        storeSession();
        if (failure == QLatin1String("401")) {
            server->scriptJson("/api/auth/me", 401,
                               R"({"error":"Session expirée, veuillez vous reconnecter"})");
        } else if (failure == QLatin1String("500")) {
            server->scriptJson("/api/auth/me", 500, "<html>oops</html>");
        } else if (failure == QLatin1String("silent")) {
            ScriptedHttpServer::Answer silent;
            // A negative header delay gives a check that outlasts the 400 ms check limit passed to
            // start below.
            silent.headerDelay = -1ms;
            server->script("/api/auth/me", silent);
        } else {
            // Takes a free local port and closes it again, so the server address points to a port
            // where nothing listens.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            const quint16 port = probe.serverPort();
            probe.close();
            test::wait(ServerConfig::setServer(QStringLiteral("127.0.0.1:%1").arg(port)));
        }
        // A short check limit keeps the silent row quick, while the longer restore limit lets the
        // check limit be the one that decides.
        start({.restore = 10s, .check = 400ms});
        QTRY_COMPARE_WITH_TIMEOUT(topName(), QStringLiteral("LoginScreen"), 5000);
        QCOMPARE(app->navigator()->depth(), 1);
        QVERIFY(!core->session.token());
        QVERIFY(!core->secrets.entries.contains(QStringLiteral("auth_token")));
        QVERIFY(!openSettings().contains(QStringLiteral("auth_user")));
        // A start-up failure is handled by the splash path itself, so the hook count stays at 0
        // and the unauthorized suppression is left off.
        QCOMPARE(core->hookRuns, 0);
        QVERIFY(!core->api.suppressUnauthorized);
    }

    void laterUnauthorizedLeavesOnlyTheSignInScreen() {
        storeSession();
        server->scriptJson("/api/auth/me", 200, R"({"user":)" + kUser + "}");
        server->scriptJson("/api/admin/stats", 401,
                           R"({"error":"Session expirée, veuillez vous reconnecter"})");
        start();
        QTRY_COMPARE_WITH_TIMEOUT(topName(), QStringLiteral("HomeScreen"), 5000);
        QVERIFY(core->realtime.hasSocket());
        // Something pushed above the shell is removed too.
        app->navigator()->push(new QWidget);
        QCOMPARE(app->navigator()->depth(), 2);

        // The 401 must still reach the caller as an ApiException carrying the server's error text,
        // besides triggering the hook.
        try {
            test::wait(core->api.get(QStringLiteral("/admin/stats")));
            QFAIL("the 401 must reach the caller");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, QStringLiteral("Session expirée, veuillez vous reconnecter"));
        }
        QCOMPARE(core->hookRuns, 1);
        QVERIFY(!core->realtime.hasSocket());  // and closes when the session expires
        QCOMPARE(topName(), QStringLiteral("LoginScreen"));
        QCOMPARE(app->navigator()->depth(), 1);
        QVERIFY(!core->session.token());
        QVERIFY(!core->api.token);
        // Removal from the secret store finishes asynchronously, hence QTRY here while the token
        // and settings are checked directly.
        QTRY_VERIFY(!core->secrets.entries.contains(QStringLiteral("auth_token")));
        QVERIFY(!openSettings().contains(QStringLiteral("auth_user")));

        // A refusal of a request sent once signed out expires nothing: the sign-in screen stays.
        QPointer<QWidget> login = app->navigator()->top();
        try {
            test::wait(core->api.get(QStringLiteral("/admin/stats")));
        } catch (const ApiException&) {
        }
        QCOMPARE(core->hookRuns, 1);
        QCOMPARE(app->navigator()->depth(), 1);
        QCOMPARE(app->navigator()->top(), login.data());
    }

    void hookWithoutNavigatorOnlyClearsTheSession() {
        storeSession();
        test::wait(core->session.restore());
        QVERIFY(core->session.token());
        // No SmsApp was started in this test, so the navigator key holds no navigator for the hook
        // to use.
        QVERIFY(!navigatorKey().navigator());
        // The factory returns a callable; calling it directly must clear the session and stored
        // token without touching any screen.
        makeSessionExpiredHook(core->session, core->realtime)();
        QVERIFY(!core->session.token());
        QTRY_VERIFY(!core->secrets.entries.contains(QStringLiteral("auth_token")));
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
