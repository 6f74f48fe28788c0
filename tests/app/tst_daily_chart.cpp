/*
 * Tests DailyChart on its own with hand-made data: a month of zeros, and short series whose axis
 * top and per-day tooltips are checked. It then tests the client and admin dashboards that build
 * their charts from the in-process server and update on realtime events. The last test points the
 * app at a scripted HTTP server, so the daily figures request fails while the counters succeed.
 * Each dashboard test creates its own signed-in context in ctx, and cleanup drops it.
 */
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/admin_dashboard_screen.h"
#include "screens/dashboard_screen.h"
#include "scripted_http_server.h"
#include "signed_in_app.h"
#include "ui/daily_chart.h"
#include "utils/reload_gate.h"

namespace {

// Returns count consecutive dates ending at last, oldest first; e.g. 5 March with count 3 gives 3,
// 4 and 5 March.
QList<QDate> daysUntil(const QDate& last, int count) {
    QList<QDate> days;
    for (int i = count - 1; i >= 0; --i) days.append(last.addDays(-i));
    return days;
}

// Today's date at UTC+3, found by adding three hours to the current UTC time, which is the last
// day the client chart is expected to show.
QDate madagascarToday() {
    return QDateTime::currentDateTimeUtc().addSecs(3 * 3600).date();
}

}  // namespace

// The activity charts: the chart itself (days of zeros, its axis, a tooltip per day), and the
// two dashboards showing theirs from the in-process server and following its events.
class TestDailyChart : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;

    // Sends "Salut" in one request to count numbers, 0340000010, 0340000011 and so on, and
    // requires status 200.
    void sendSms(int count) {
        QJsonArray to;
        for (int i = 0; i < count; ++i) to.append(QStringLiteral("03400000%1").arg(10 + i));
        QCOMPARE(
            ctx->call("POST", QStringLiteral("/sms/send"), {{"to", to}, {"text", "Salut"}}).status,
            200);
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void cleanup() { ctx.reset(); }

    // Thirty days of zeros: every day is there, the empty state shows over a small round axis,
    // and each day still has its tooltip.
    void daysOfZeros() {
        // No parent is needed, since only geometry and text are queried; the resize gives the
        // thirty slots a width.
        DailyChart chart(QStringLiteral("chart"), QStringLiteral("Rien ces 30 jours"), nullptr);
        chart.resize(900, 240);
        const QList<QDate> days = daysUntil(QDate(2026, 3, 5), 30);
        chart.setData(
            days,
            {{QStringLiteral("Envoyés"), Qt::red, DailyChart::Style::line, QList<qint64>(30, 0)},
             {QStringLiteral("Livrés"), Qt::green, DailyChart::Style::line, QList<qint64>(30, 0)}});
        // All-zero series count as empty.
        QVERIFY(chart.isEmpty());
        // Even with every figure at zero, the axis top is 4.
        QCOMPARE(chart.axisTop(), 4);
        QCOMPARE(chart.accessibleDescription(), QStringLiteral("Rien ces 30 jours"));
        // Index 29 is the last day, 5 March 2026; the tooltip gives the date as dd/MM/yyyy, then
        // each series' label and value on its own line.
        QCOMPARE(chart.toolTipText(29), QStringLiteral("05/03/2026\nEnvoyés : 0\nLivrés : 0"));
        QVERIFY(!chart.grab().isNull());
        // Each day answers under its own slot, left to right.
        QList<int> seen;
        // Scans every column at height 120 and keeps each new day index; positions outside any
        // slot give -1.
        for (int x = 0; x < chart.width(); ++x)
            if (const int day = chart.dayAt(QPoint(x, 120)); day >= 0 && !seen.contains(day))
                seen.append(day);
        QCOMPARE(seen.size(), 30);
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
        // A point near the top edge at y 5 belongs to no day.
        QCOMPARE(chart.dayAt(QPoint(chart.width() - 1, 5)), -1);
    }

    // The axis rises to a round number above the highest figure; the tooltip of the day under
    // the mouse gives each series' figure.
    void axisAndTooltips_data() {
        // Each row pairs three day values with the expected axis top: 3 stays 3, 7 becomes 8, 10
        // stays 10, 101 becomes 150 and 12345 becomes 15000.
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<qint64>("top");
        QTest::newRow("3") << QList<qint64>{0, 3, 1} << qint64(3);
        QTest::newRow("7") << QList<qint64>{7, 0, 0} << qint64(8);
        QTest::newRow("10") << QList<qint64>{10, 2, 0} << qint64(10);
        QTest::newRow("101") << QList<qint64>{0, 0, 101} << qint64(150);
        QTest::newRow("12 345") << QList<qint64>{12345, 1, 2} << qint64(15000);
    }
    void axisAndTooltips() {
        QFETCH(QList<qint64>, values);
        QFETCH(qint64, top);
        QWidget window;
        // The chart sits in a shown window, so the tooltips it raises have a displayed parent.
        auto* chart = new DailyChart(QStringLiteral("chart"), QStringLiteral("Rien"), &window);
        chart->setGeometry(0, 0, 600, 240);
        chart->setData(
            daysUntil(QDate(2026, 3, 5), 3),
            {{QStringLiteral("Crédits vendus"), Qt::blue, DailyChart::Style::bars, values}});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!chart->isEmpty());
        QCOMPARE(chart->axisTop(), top);
        // For each day, finds the leftmost column answering that day, sends a ToolTip help event 2
        // pixels inside it, and expects the date with the value formatted in French.
        for (int day = 0; day < 3; ++day) {
            int x = 0;
            while (x < chart->width() && chart->dayAt(QPoint(x, 120)) != day) ++x;
            QHelpEvent help(QEvent::ToolTip, QPoint(x + 2, 120),
                            chart->mapToGlobal(QPoint(x + 2, 120)));
            QApplication::sendEvent(chart, &help);
            QTRY_COMPARE(QToolTip::text(),
                         QStringLiteral("%1\nCrédits vendus : %2")
                             .arg(QDate(2026, 3, 3 + day).toString(QStringLiteral("dd/MM/yyyy")))
                             .arg(QLocale(QLocale::French).toString(values[day])));
        }
        // Hidden so the tooltip does not carry into the next data row.
        QToolTip::hideText();
    }

    // The client dashboard: the last 30 days under the counters, today's figures from the
    // server, kept up to date through the page's reloads as the messages are delivered.
    void clientDashboard() {
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
        // Gives the client 100 credits expiring in 2099.
        ctx->setCredits(100, QStringLiteral("2099-01-01T00:00:00Z"));
        // This first dashboard opens before realtime is connected and before anything is sent, so
        // its 30-day chart is empty.
        auto* empty = new DashboardScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(empty);
        QTRY_VERIFY(empty->activity().has_value());
        auto* chart = ctx->app->require<DailyChart>(QStringLiteral("activityChart"));
        QVERIFY(chart->isEmpty());
        QCOMPARE(chart->days().size(), 30);
        QCOMPARE(chart->days().last(), madagascarToday());
        QCOMPARE(ctx->app->require<QFrame>(QStringLiteral("activityCard"))
                     ->findChild<QLabel*>(QStringLiteral("chartTitle"))
                     ->text(),
                 QStringLiteral("Activité des 30 derniers jours"));
        // Popped so that the second dashboard replaces it.
        ctx->app->navigator->pop();

        // Realtime is connected before the second dashboard opens, so that dashboard receives the
        // delivery events.
        ctx->connectRealtime();
        auto* dashboard = new DashboardScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(dashboard);
        QTRY_VERIFY(dashboard->activity().has_value());
        sendSms(3);
        // The simulated operator delivers them; each event asks the page for a reload.
        const auto today = [this] {
            const auto* c = ctx->app->find<DailyChart>(QStringLiteral("activityChart"));
            if (!c || c->series().size() != 3) return QList<qint64>();
            return QList<qint64>{c->series()[0].values.last(), c->series()[1].values.last(),
                                 c->series()[2].values.last()};
        };
        // Three sent and then three delivered, with the third series still at zero; delivery can
        // take up to 15 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(today(), (QList<qint64>{3, 3, 0}), 15000);
        // Waits for the reloads to settle before reading the chart again.
        QTRY_VERIFY(!dashboard->_reloads().isRunning());
        const auto* shown = ctx->app->require<DailyChart>(QStringLiteral("activityChart"));
        QVERIFY(!shown->isEmpty());
        // The account is new, so the 29 earlier days stay at zero.
        QCOMPARE(shown->series()[0].values.mid(0, 29), QList<qint64>(29, 0));
    }

    // The administration dashboard: the platform's activity and the credits sold that day.
    void adminDashboard() {
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
        ctx->setCredits(100, QStringLiteral("2099-01-01T00:00:00Z"));
        // The client's token is kept so a send can be made as the client after the admin signs in.
        const QString client = ctx->token;
        sendSms(2);
        const QJsonObject pack =
            ctx->call("GET", QStringLiteral("/topup/packs")).json()["credit_packs"][0].toObject();
        // Asks for the first credit pack with a transfer id, then reads back the request's id for
        // the admin to approve.
        ctx->call("POST", QStringLiteral("/topup/request"),
                  {{"credit_pack_id", pack["id"]}, {"om_transfer_id", "PP260304.2130.AAAAAA"}});
        const qint64 request = ctx->call("GET", QStringLiteral("/topup/requests"))
                                   .json()["topup_requests"][0]["id"]
                                   .toInteger();
        ctx->signInAsAdmin();  // the client's session stays open
        // The approval is what makes the pack's credits count as sold today.
        QCOMPARE(ctx->call("POST", QStringLiteral("/admin/topups/%1/approve").arg(request)).status,
                 200);
        ctx->connectRealtime();
        auto* dashboard =
            new AdminDashboardScreen(ctx->app->session, ctx->app->realtime, [](int) {});
        ctx->show(dashboard);
        QTRY_VERIFY(dashboard->days().has_value() && dashboard->stats().has_value());
        auto* activity = ctx->app->require<DailyChart>(QStringLiteral("platformActivityChart"));
        auto* credits = ctx->app->require<DailyChart>(QStringLiteral("creditsSoldChart"));
        QCOMPARE(activity->days().size(), 30);
        // The client's 2 sends appear as today's platform figure.
        QCOMPARE(activity->series()[0].values.last(), 2);
        QCOMPARE(credits->series().size(), 1);
        QCOMPARE(credits->series()[0].values.last(), pack["credits"].toInteger());
        QCOMPARE(credits->series()[0].style, DailyChart::Style::bars);

        // A client's send reaches the console as new counters: the chart follows.
        ctx->server->probe->post(
            QStringLiteral("/api/sms/send"),
            QJsonDocument(QJsonObject{{"to", QJsonArray{"0340000099"}}, {"text", "Encore"}})
                .toJson(),
            client);
        QTRY_COMPARE_WITH_TIMEOUT(
            ctx->app->require<DailyChart>(QStringLiteral("platformActivityChart"))
                ->series()[0]
                .values.last(),
            3, 10000);
    }

    // The day figures fail while the counters load: the counters show, the chart's card says why.
    void activityFailsAlone() {
        ctx = std::make_unique<SignedInApp>();
        // A server answering each path with a scripted status and JSON body, so one endpoint can
        // fail alone.
        ScriptedHttpServer scripted;
        test::wait(ServerConfig::setServer(scripted.address()));
        scripted.scriptJson("/api/dashboard", 200, R"({"credits": 12, "total_sent": 4})");
        scripted.scriptJson("/api/dashboard/daily", 500,
                            R"({"error": "Statistiques indisponibles"})");
        auto* dashboard = new DashboardScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(dashboard);
        // Waits for the counters, not the activity, which has failed.
        QTRY_VERIFY(dashboard->data().has_value());
        QCOMPARE(dashboard->activityError(), QStringLiteral("Statistiques indisponibles"));
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("activityError"))->text(),
                 QStringLiteral("Statistiques indisponibles"));
        // No chart is built; the card shows the server's error message instead.
        QVERIFY(!ctx->app->find<DailyChart>(QStringLiteral("activityChart")));
        // The request asks for 30 days through the days query parameter.
        QCOMPARE(scripted.requestsTo("/api/dashboard/daily").first().path,
                 QByteArray("/api/dashboard/daily?days=30"));
    }
};

QTEST_MAIN(TestDailyChart)
#include "tst_daily_chart.moc"
