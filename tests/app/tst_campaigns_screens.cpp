#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/dashboard_screen.h"
#include "screens/history_screen.h"
#include "screens/schedule_send_dialog.h"
#include "screens/send_sms_screen.h"
#include "signed_in_app.h"
#include "ui/campaign_board.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "utils/campaign_pace.h"
#include "utils/observable_text.h"

namespace {
using Samples = QList<QPair<qint64, qint64>>;  // (milliseconds, messages handed over)
QDateTime utc(int day, int hour, int minute, int second = 0) {
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), Qt::UTC);
}
}  // namespace

// Scheduled sends and campaign cards through real widgets: the schedule dialog's default time and
// refusals, the composer's "Programmer", the history's "Programmés" section following the server
// live (a send starting while shown, a cancellation), and campaign cards driven by the events of a
// real campaign drained by the simulated gateway.
class TestCampaignsScreens : public QObject {
    Q_OBJECT

    ManualClock clock;
    std::unique_ptr<SignedInApp> ctx;
    ObservableText prefill;

    void start(ServerSettings settings = SignedInApp::fastSettings()) {
        ctx = std::make_unique<SignedInApp>(settings, PlatformServer::Options{{}, {}, &clock});
        ctx->signInAsClient();
        ctx->setCredits(1000, QString());
        ctx->connectRealtime();
    }
    QString at(qint64 seconds) const {
        return clock.now().addSecs(seconds).toOffsetFromUtc(3 * 3600).toString(Qt::ISODate);
    }
    HttpProbe::Reply send(int recipients, const QJsonValue& sendAt,
                          const QString& text = QStringLiteral("Promo du vendredi : -20 %")) {
        QJsonArray to;
        for (int i = 0; i < recipients; ++i) to.append(QStringLiteral("03411%1").arg(10000 + i));
        QJsonObject body{{"to", to}, {"text", text}};
        if (!sendAt.isNull()) body.insert(QStringLiteral("send_at"), sendAt);
        return ctx->call("POST", QStringLiteral("/sms/send"), body);
    }
    QStringList rows(QWidget* page) {
        QStringList list;
        for (const QFrame* row : page->findChildren<QFrame*>(QStringLiteral("scheduledRow")))
            if (!row->isHidden())
                list.append(row->findChild<ElidedLabel*>("scheduledText")->fullText());
        return list;
    }
    qint64 credits() {
        return ctx->call("GET", QStringLiteral("/auth/me"))
            .json()["user"]
            .toObject()["credits"]
            .toInteger();
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() { clock.set(QDateTime::currentDateTimeUtc()); }
    void cleanup() {
        Confirmation::reset();
        ctx.reset();
    }

    // Today's next quarter-hour, in Madagascar time, with two minutes to confirm it.
    void defaultTime_data() {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");  // Madagascar time
        QTest::newRow("within a quarter") << utc(17, 6, 7, 30) << "2026-12-17T09:15:00+03:00";
        QTest::newRow("on a quarter") << utc(17, 6, 0) << "2026-12-17T09:15:00+03:00";
        QTest::newRow("90 s before a quarter") << utc(17, 6, 13, 30) << "2026-12-17T09:30:00+03:00";
        QTest::newRow("two minutes before") << utc(17, 6, 13) << "2026-12-17T09:15:00+03:00";
        QTest::newRow("late evening") << utc(17, 20, 50) << "2026-12-18T00:00:00+03:00";
        QTest::newRow("a minute to midnight") << utc(17, 20, 59) << "2026-12-18T00:15:00+03:00";
        QTest::newRow("UTC's day before") << utc(16, 22, 10) << "2026-12-17T01:15:00+03:00";
    }
    void defaultTime() {
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(ScheduleSendDialog::defaultTime(now).toString(Qt::ISODate), expected);
        // The dialog opens on it.
        QWidget parent;
        ScheduleSendDialog dialog({3, 6, QStringLiteral("Bonjour")}, now, &parent);
        const QDateTime shown = QDateTime::fromString(expected, Qt::ISODate);
        QCOMPARE(dialog.dateField()->date(), shown.toOffsetFromUtc(3 * 3600).date());
        QCOMPARE(dialog.timeField()->time(), shown.toOffsetFromUtc(3 * 3600).time());
        QCOMPARE(dialog.chosen(), shown.toUTC());
        QCOMPARE(dialog.findChild<QLabel*>("scheduleSummary")->text(),
                 QStringLiteral("3 destinataire(s) · 6 SMS · 6 crédit(s)"));
    }

    void refusals_data() {
        QTest::addColumn<qint64>("ahead");  // seconds after now
        QTest::addColumn<QString>("refusal");
        QTest::newRow("an hour ago") << qint64(-3600) << "Cette heure est déjà passée.";
        QTest::newRow("now") << qint64(0) << "Cette heure est déjà passée.";
        QTest::newRow("in 59 s") << qint64(59)
                                 << "Programmez l’envoi au moins une minute à l’avance.";
        QTest::newRow("in a minute") << qint64(60) << "";
        QTest::newRow("in 90 days") << qint64(90 * 86400) << "";
        QTest::newRow("in 90 days and a minute")
            << qint64(90 * 86400 + 60) << "Programmez l’envoi au plus 90 jours à l’avance.";
    }
    void refusals() {
        QFETCH(qint64, ahead);
        QFETCH(QString, refusal);
        const QDateTime now = utc(17, 6, 7);
        QCOMPARE(ScheduleSendDialog::refusal(now.addSecs(ahead), now).value_or(QString()), refusal);
    }

    // The dialog refuses and stays open; a time it takes closes it.
    void theDialogRefusesAndStaysOpen() {
        QWidget parent;
        const QDateTime now = utc(17, 6, 7);  // the dialog's own clock starts there
        auto* dialog = new ScheduleSendDialog({1, 1, QStringLiteral("Salut")}, now, &parent);
        int answer = -1;
        [](ScheduleSendDialog* d, int& out) -> QCoro::Task<> { out = co_await showDialog(d); }(
                                                dialog, answer);
        QPointer<ScheduleSendDialog> guard(dialog);
        const QDateTime past = now.addSecs(-3600).toOffsetFromUtc(3 * 3600);
        dialog->dateField()->setDate(past.date());
        dialog->timeField()->setTime(past.time());
        QTest::mouseClick(dialog->findChild<QPushButton*>("dialogConfirm"), Qt::LeftButton);
        auto* error = dialog->findChild<QLabel*>("scheduleError");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Cette heure est déjà passée."));
        QVERIFY(dialog->isVisible());
        const QDateTime later = now.addDays(95).toOffsetFromUtc(3 * 3600);
        dialog->dateField()->setDate(later.date());  // the field goes no further than 90 days
        QVERIFY(dialog->dateField()->date() <= now.addDays(90).toOffsetFromUtc(3 * 3600).date());
        const QDateTime tomorrow = now.addDays(1).toOffsetFromUtc(3 * 3600);
        dialog->dateField()->setDate(tomorrow.date());
        dialog->timeField()->setTime(QTime(tomorrow.time().hour(), tomorrow.time().minute()));
        QTest::mouseClick(dialog->findChild<QPushButton*>("dialogConfirm"), Qt::LeftButton);
        QTRY_COMPARE(answer, int(QDialog::Accepted));
    }

    // "Programmer" in the composer: the dialog's summary counts each recipient's parts, the send
    // goes with "send_at", is charged at once and is told in the composer.
    void theComposerSchedules() {
        start();
        auto* composer = new SendSmsScreen(ctx->app->session, prefill);
        ctx->show(composer);
        QTRY_VERIFY(!composer->_loadingSenders);
        composer->_messageCtrl->setPlainText(QString(150, u'a') + QStringLiteral(" {{nom}}"));
        composer->_numberCtrl->setText(QStringLiteral("0341110001"));
        ctx->app->click(QStringLiteral("scheduleButton"));
        ScheduleSendDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = composer->findChild<ScheduleSendDialog*>()) != nullptr);
        QTRY_VERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>("scheduleSummary")->text(),
                 QStringLiteral("1 destinataire(s) · 1 SMS · 1 crédit(s)"));
        const QDateTime when = dialog->chosen();
        QTest::mouseClick(dialog->findChild<QPushButton*>("dialogConfirm"), Qt::LeftButton);
        QTRY_VERIFY(ctx->app->require<QLabel>("sendSuccess")->isVisible());
        const QDateTime local = when.toOffsetFromUtc(3 * 3600);
        QCOMPARE(ctx->app->require<QLabel>("sendSuccess")->text(),
                 QStringLiteral("Envoi programmé le %1 à %2 ✓ — retrouvez-le dans l’historique")
                     .arg(local.toString("dd/MM/yyyy"), local.toString("HH:mm")));
        const QJsonArray scheduled =
            ctx->call("GET", QStringLiteral("/sms/scheduled")).json()["scheduled"].toArray();
        QCOMPARE(scheduled.size(), 1);
        QCOMPARE(scheduled[0]["send_at"].toString(), when.toString(Qt::ISODate));
        QCOMPARE(credits(), 999);
        QVERIFY(composer->_messageCtrl->toPlainText().isEmpty());
    }

    // The section lists the coming sends, soonest first, and follows the server: a cancellation
    // (asked first) and a send that starts while it is shown.
    void theHistoryFollowsScheduledSends() {
        start();
        QCOMPARE(send(2, at(600), QStringLiteral("Plus tard")).status, 200);
        QCOMPARE(send(3, at(120), QStringLiteral("Bientôt")).status, 200);
        auto* history = new HistoryScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(history);
        QTRY_COMPARE(rows(history), (QStringList{"Bientôt", "Plus tard"}));
        QCOMPARE(ctx->app->require<QLabel>("scheduledTitle")->text(),
                 QStringLiteral("Programmés (2)"));

        // Scheduled elsewhere while shown.
        QCOMPARE(send(1, at(300), QStringLiteral("Entre les deux")).status, 200);
        QTRY_COMPARE(rows(history), (QStringList{"Bientôt", "Entre les deux", "Plus tard"}));

        // Cancelled, once confirmed: its credits come back.
        Confirmation::setNextAnswer(true);
        QToolButton* cancel = nullptr;
        for (QFrame* row : history->findChildren<QFrame*>("scheduledRow"))
            if (row->findChild<ElidedLabel*>("scheduledText")->fullText() ==
                QLatin1String("Plus tard"))
                cancel = row->findChild<QToolButton*>("cancelScheduled");
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QTRY_COMPARE(rows(history), (QStringList{"Bientôt", "Entre les deux"}));
        QCOMPARE(Confirmation::asked().size(), 1);
        QCOMPARE(Confirmation::asked()[0].title, QStringLiteral("Annuler l’envoi programmé ?"));
        QTRY_VERIFY(ctx->app->noticesAsked.contains(
            QStringLiteral("Envoi programmé annulé : 2 crédit(s) rendu(s)")));
        QCOMPARE(credits(), 1000 - 3 - 1);

        // Its time comes while the history is shown: it leaves the section, its messages come.
        clock.advance(121);
        QTRY_COMPARE_WITH_TIMEOUT(rows(history), QStringList{"Entre les deux"}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(history->messages().size(), 3, 10000);
        QCOMPARE(history->messages().first().text, QStringLiteral("Bientôt"));
        QVERIFY(history->messages().first().batchId.has_value());
        clock.advance(300);
        // The section itself: while a row is made again it is not yet shown, so an empty list
        // of shown rows can also be that moment.
        QTRY_VERIFY_WITH_TIMEOUT(ctx->app->require<QWidget>("scheduledSection")->isHidden(), 10000);
        QCOMPARE(rows(history), QStringList{});
    }

    // A campaign of 120 drained by the simulated gateway at 40 a second: its card comes with its
    // first event, shows its pace and time left while it drains, then "Terminé" with the final
    // figures; the dashboard shows the same card. A small send shows none.
    void aCampaignCardFollowsTheDrain() {
        ServerSettings settings = SignedInApp::fastSettings();
        settings.smsRate = 40;
        start(settings);
        auto* history = new HistoryScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(history);
        QTRY_VERIFY(!history->isLoading());
        QTRY_VERIFY(!history->campaignBoard()->isLoading());
        QCOMPARE(send(50, QJsonValue()).status, 200);  // not a campaign worth a card
        const qint64 id = send(120, QJsonValue()).json()["batch_id"].toInteger();
        CampaignBoard* board = history->campaignBoard();
        QTRY_COMPARE_WITH_TIMEOUT(board->shown().size(), 1, 10000);
        QCOMPARE(board->shown()[0].id, id);
        auto* card = board->findChild<CampaignCard*>("campaignCard");
        QVERIFY(card->isVisible());
        QCOMPARE(card->findChild<ElidedLabel*>("campaignTitle")->fullText(),
                 QStringLiteral("Promo du vendredi : -20 %"));
        // Mid-way: a pace and the time left at that pace.
        QTRY_VERIFY_WITH_TIMEOUT(card->findChild<QLabel*>("campaignPace")
                                     ->text()
                                     .contains(QStringLiteral(" · reste ≈ ")),
                                 10000);
        QVERIFY(card->findChild<QLabel*>("campaignPace")->text().contains(QStringLiteral("SMS/s")));
        QVERIFY(card->findChild<QLabel*>("campaignPercent")->isVisible());

        auto* dashboard = new DashboardScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(dashboard);
        QTRY_VERIFY_WITH_TIMEOUT(dashboard->campaignBoard() != nullptr, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard->campaignBoard()->shown().size(), 1, 10000);

        // The history lies under the dashboard now: its card is seen as the card shows it.
        QTRY_VERIFY_WITH_TIMEOUT(card->findChild<QLabel*>("campaignDone")->isVisibleTo(card),
                                 20000);
        QVERIFY(!card->findChild<QLabel*>("campaignPercent")->isVisibleTo(card));
        QCOMPARE(board->shown()[0].delivered, 120);
        QVERIFY2(card->findChild<QLabel*>("campaignFigures")
                     ->text()
                     .contains(QStringLiteral("120 livrés")),
                 qPrintable(card->findChild<QLabel*>("campaignFigures")->text()));
        QCOMPARE(card->findChild<QLabel*>("campaignPace")->text(), QStringLiteral("100 % livrés"));
        QTRY_COMPARE_WITH_TIMEOUT(dashboard->campaignBoard()->shown().value(0).delivered, 120,
                                  10000);
        QVERIFY(dashboard->campaignBoard()->findChild<QLabel*>("campaignDone")->isVisible());

        // Closed: the card goes, and the board with it.
        QTest::mouseClick(card->findChild<QToolButton*>("campaignDismiss"), Qt::LeftButton);
        QTRY_VERIFY(board->shown().isEmpty());
        QTRY_VERIFY(board->isHidden());
    }

    // The pace over the last seconds and the time left at it.
    void pace_data() {
        QTest::addColumn<Samples>("samples");
        QTest::addColumn<double>("perSecond");  // -1: none yet
        QTest::addColumn<qint64>("leftFor100");
        QTest::newRow("one record") << Samples{{0, 10}} << -1.0 << qint64(-1);
        QTest::newRow("too close") << Samples{{0, 10}, {500, 20}} << -1.0 << qint64(-1);
        QTest::newRow("steady") << Samples{{0, 0}, {1000, 50}, {2000, 100}} << 50.0 << qint64(2);
        QTest::newRow("stalled") << Samples{{0, 30}, {2000, 30}} << 0.0 << qint64(-1);
        QTest::newRow("older records leave the window")
            << Samples{{0, 0}, {1000, 1000}, {20000, 1000}, {21000, 1010}} << 10.0 / 20.0 * 1
            << qint64(200);
    }
    void pace() {
        QFETCH(Samples, samples);
        QFETCH(double, perSecond);
        QFETCH(qint64, leftFor100);
        CampaignPace pace;
        for (const auto& [at, handed] : samples) pace.add(at, handed);
        QCOMPARE(pace.perSecond().value_or(-1), perSecond);
        QCOMPARE(pace.secondsLeft(100).value_or(-1), leftFor100);
    }

    void formats_data() {
        QTest::addColumn<double>("perSecond");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("pace");
        QTest::addColumn<QString>("duration");
        QTest::newRow("fast") << 41.6 << qint64(9) << "42 SMS/s"
                              << "≈ 9 s";
        QTest::newRow("thousands")
            << 1250.0 << qint64(60) << QString::fromUtf8("1\u202f250 SMS/s") << "≈ 1 min";
        QTest::newRow("slow") << 0.5 << qint64(125) << "30 SMS/min"
                              << "≈ 3 min";
        QTest::newRow("long") << 2.0 << qint64(3900) << "2 SMS/s"
                              << "≈ 1 h 05";
    }
    void formats() {
        QFETCH(double, perSecond);
        QFETCH(qint64, seconds);
        QFETCH(QString, pace);
        QFETCH(QString, duration);
        QCOMPARE(formatPace(perSecond), pace);
        QCOMPARE(formatDuration(seconds), duration);
    }
};

QTEST_MAIN(TestCampaignsScreens)
#include "tst_campaigns_screens.moc"
