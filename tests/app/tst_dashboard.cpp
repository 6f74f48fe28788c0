/*
 * Drives a DashboardScreen built on the signed-in app's session and realtime channel, and checks
 * the balance, the validity chip, the top-up and admin console chips, the greeting, the sent
 * counter, the recent-message tiles, a failed reload and the grouping of reloads. init gives every
 * test a fresh SignedInApp and cleanup drops it. Tests sign in and seed credits before open(),
 * because open() builds the screen and then waits for its first load. Widgets are reached by
 * object name through the app's find and require helpers.
 */
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/dashboard_screen.h"
#include "scripted_http_server.h"
#include "signed_in_app.h"
#include "ui/page_header.h"

using namespace std::chrono_literals;

// The dashboard through real widgets against the in-process server.
class TestDashboard : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Handed to ctx->show, and cleared in cleanup before ctx is reset, so it never outlives the
    // context that shows it.
    DashboardScreen* dashboard = nullptr;

    // Builds the screen on the current session and realtime, shows it, and polls until data()
    // holds a value, so sign-in and credits must be set up before the call.
    void open() {
        dashboard = new DashboardScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(dashboard);
        QTRY_VERIFY(dashboard->data().has_value());
    }
    QString text(const QString& name) { return ctx->app->require<QLabel>(name)->text(); }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() { ctx = std::make_unique<SignedInApp>(); }
    void cleanup() {
        dashboard = nullptr;
        ctx.reset();
    }

    void balanceAndValidity_data() {
        QTest::addColumn<QString>("expiry");  // "+N" seconds from now, "-N", "" none, or a text
        QTest::addColumn<QString>("balance");
        QTest::addColumn<QString>("chip");  // "" none
        // 867600 s is 10 days (864000 s) plus one hour; the expected chip says 11 j, so a partial
        // day counts as a whole one.
        QTest::newRow("valid ten days and an hour") << "+867600"
                                                    << "120 SMS"
                                                    << "📅 Valables encore 11 j";
        // setCredits still stores 120, but an expiry in the past must show the balance as 0 SMS
        // next to the expired warning.
        QTest::newRow("validity past") << "-60"
                                       << "0 SMS"
                                       << "⚠️ Crédits expirés — rechargez pour envoyer";
        // An empty or unparseable expiry must give no chip at all; the empty expected text is
        // matched against a missing label.
        QTest::newRow("no validity") << ""
                                     << "120 SMS"
                                     << "";
        QTest::newRow("unreadable validity") << "bientôt"
                                             << "120 SMS"
                                             << "";
    }
    void balanceAndValidity() {
        QFETCH(QString, expiry);
        QFETCH(QString, balance);
        QFETCH(QString, chip);
        ctx->signInAsClient();
        // "+N" and "-N" become an ISO UTC timestamp N seconds from now (toLongLong accepts the
        // sign); any other text is stored verbatim.
        QString stored = expiry;
        if (expiry.startsWith(u'+') || expiry.startsWith(u'-'))
            stored =
                QDateTime::currentDateTimeUtc().addSecs(expiry.toLongLong()).toString(Qt::ISODate);
        ctx->setCredits(120, stored);
        open();
        QCOMPARE(text(QStringLiteral("balanceValue")), balance);
        auto* validity = ctx->app->find<QLabel>(QStringLiteral("validityText"));
        // find yields null when there is no chip, and mapping that to an empty QString lets the
        // rows with "" assert its absence.
        QCOMPARE(validity ? validity->text() : QString(), chip);
        // A client has the top-up button and no admin console chip; administratorGetsTheConsole
        // checks the reverse.
        QCOMPARE(ctx->app->find<QPushButton>(QStringLiteral("topupButton")) != nullptr, true);
        QVERIFY(!ctx->app->find<QPushButton>(QStringLiteral("adminConsoleChip")));
        QCOMPARE(ctx->app->require<DashboardScreen>(QStringLiteral("DashboardScreen"))
                     ->findChild<PageHeader*>()
                     ->title(),
                 QStringLiteral("Bonjour, Aina Rabe"));
    }

    void administratorGetsTheConsole() {
        ctx->signInAsAdmin();
        open();
        QVERIFY(!ctx->app->find<QPushButton>(QStringLiteral("topupButton")));
        ctx->app->click(QStringLiteral("adminConsoleChip"));
        QCOMPARE(ctx->app->topName(), QStringLiteral("AdminHomeScreen"));
    }

    void countersAndRecentMessages() {
        ctx->signInAsClient();
        open();
        QCOMPARE(text(QStringLiteral("noRecentMessages")),
                 QStringLiteral("Aucun message envoyé pour le moment."));
        QCOMPARE(ctx->app->require<QWidget>(QStringLiteral("statSent"))
                     ->findChild<QLabel*>(QStringLiteral("statValue"))
                     ->text(),
                 QStringLiteral("0"));
        // 60 characters stay whole, while 61 characters are cut to the first 60 plus an ellipsis
        // in the tile subtitle.
        const QString sixty(60, u'a');
        const QString sixtyOne = QString(60, u'b') + u'c';
        // Sent straight through the API rather than the screen, so the dashboard learns of them
        // only through the refresh below.
        for (const QString& message : {sixty, sixtyOne})
            QCOMPARE(ctx->call("POST", QStringLiteral("/sms/send"),
                               {{"to", QJsonArray{"0341111111"}}, {"text", message}})
                         .status,
                     200);
        ctx->app->click(QStringLiteral("refreshButton"));
        QTRY_COMPARE(dashboard->findChildren<QFrame*>(QStringLiteral("recentMessage")).size(), 2);
        QStringList subtitles;
        for (QFrame* tile : dashboard->findChildren<QFrame*>(QStringLiteral("recentMessage")))
            subtitles.append(tile->property("subtitle").toString());
        // The later message comes first.
        QCOMPARE(subtitles, (QStringList{QString(60, u'b') + QStringLiteral("…"), sixty}));
        QCOMPARE(ctx->app->require<QWidget>(QStringLiteral("statSent"))
                     ->findChild<QLabel*>(QStringLiteral("statValue"))
                     ->text(),
                 QStringLiteral("2"));
    }

    void failedReloadKeepsTheContent() {
        ctx->signInAsClient();
        // An empty expiry keeps the validity chip out of this test.
        ctx->setCredits(77, QString());
        open();
        QCOMPARE(text(QStringLiteral("balanceValue")), QStringLiteral("77 SMS"));
        // With the server gone, the refresh below can only fail.
        ctx->server.reset();  // the server is gone
        ctx->app->click(QStringLiteral("refreshButton"));
        // Waits until the failed load has ended, so the checks below see the screen after the
        // error.
        QTRY_VERIFY(!dashboard->isLoading() && dashboard->error().has_value());
        QCOMPARE(text(QStringLiteral("balanceValue")), QStringLiteral("77 SMS"));
        // The earlier data stays on screen and the error label stays hidden while there is content
        // to show.
        QVERIFY(!ctx->app->require<QLabel>(QStringLiteral("dashboardError"))->isVisible());
    }

    // A burst of notifications while a reload is in flight costs exactly one more request.
    void burstOfNotificationsCostsOneMoreRequest() {
        ScriptedHttpServer scripted;
        // Points the app at a scripted server in place of the in-process platform, and waits for
        // the switch to finish.
        test::wait(ServerConfig::setServer(scripted.address()));
        ScriptedHttpServer::Answer slow;
        slow.body = R"({"credits":5,"total_sent":1,"recent_messages":[]})";
        // A 300 ms delay before the headers keeps the first request in flight while the
        // notifications arrive.
        slow.headerDelay = 300ms;
        scripted.script("/api/dashboard", slow);
        // Signs in by applying a minimal session object directly, with no login request to the
        // scripted server.
        ctx->app->session._applySession(
            QJsonDocument::fromJson(R"({"token":"t","user":{"id":1,"name":"A"}})").object());
        dashboard = new DashboardScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(dashboard);
        QTRY_COMPARE(scripted.requestsTo("/api/dashboard").size(), 1);
        // 200 message-status events, all dispatched while the first request is still pending.
        for (int i = 0; i < 200; ++i)
            ctx->app->realtime._dispatch(RealtimeEvent::messageStatus, QJsonObject{{"id", i}});
        QTRY_COMPARE_WITH_TIMEOUT(scripted.requestsTo("/api/dashboard").size(), 2, 5000);
        QTRY_VERIFY(dashboard->data().has_value());
        // 700 ms is more than two 300 ms header delays, room enough for a third request to show up
        // if one were sent.
        QTest::qWait(700);  // a third request would have started by now
        QCOMPARE(scripted.requestsTo("/api/dashboard").size(), 2);
        // The balance comes from the scripted body, whose credits are 5.
        QCOMPARE(text(QStringLiteral("balanceValue")), QStringLiteral("5 SMS"));
    }
};

QTEST_MAIN(TestDashboard)
#include "tst_dashboard.moc"
