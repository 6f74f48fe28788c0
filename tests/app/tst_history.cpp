/*
 * Drives the history screen against a signed-in in-process server whose hub pushes realtime events
 * to the test account. It then reads the screen's full message list, the subset visible under the
 * status filter, and the widgets shown. Each test gets a fresh context from init with delivery
 * delayed by ten minutes, so a status changes only through events pushed here. cleanup clears the
 * raw screen pointer before the context is destroyed.
 */
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QtTest>

#include "application/sms_app.h"
#include "realtime/events.h"
#include "screens/history_screen.h"
#include "services/errors.h"
#include "signed_in_app.h"

// The history through real widgets, following the events the in-process server pushes.
class TestHistory : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Set by open or by a test, and cleared in cleanup before ctx is reset so it never outlives
    // the context.
    HistoryScreen* history = nullptr;

    void open() {
        history = new HistoryScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(history);
        // Waits for the first load to finish, so later checks see the loaded list rather than a
        // loading state.
        QTRY_VERIFY(!history->isLoading());
    }
    // The server pushes an event to this account.
    void push(const QString& event, const QJsonObject& payload) {
        ctx->server->server->hub().emitToAccount(ctx->accountId, event, payload);
    }
    // A message shaped like the server's message object, with null operator status, sender and
    // update time.
    static QJsonObject record(qint64 id, const QString& status) {
        return {{"id", id},
                {"to_phone", "+261341234567"},
                {"text", "Bonjour"},
                {"char_count", 7},
                {"segments", 1},
                {"status", status},
                {"orange_status", QJsonValue()},
                {"sender_name", QJsonValue()},
                {"created_at", "2026-12-15T08:00:00Z"},
                {"updated_at", QJsonValue()}};
    }
    // One "id:status" entry per message in the screen's order, where a later message:new comes
    // first.
    QStringList statuses() {
        QStringList list;
        for (const Message& m : history->messages())
            list.append(QString::number(m.id) + u':' + m.status);
        return list;
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() {
        ServerSettings settings = SignedInApp::fastSettings();
        settings.simulatedDeliveryMs = 600000;  // messages stay "sent"
        ctx = std::make_unique<SignedInApp>(settings);
        ctx->signInAsClient();
        ctx->connectRealtime();
    }
    void cleanup() {
        history = nullptr;
        ctx.reset();
    }

    // Under the delivered filter, a pending message is in messages() but not in _visible(), so the
    // empty label shows. Only the status event makes it visible, and each filter change recomputes
    // the visible subset from the same list.
    void newMessageUnderDeliveredShowsOnceDelivered() {
        open();
        ctx->app->click(QStringLiteral("filterDelivered"));
        QCOMPARE(history->filter(), std::optional<QString>(QStringLiteral("delivered")));
        push(events::messageNew, record(900, QStringLiteral("pending")));
        QTRY_COMPARE(history->messages().size(), 1);
        QVERIFY(history->_visible().isEmpty());
        QVERIFY(ctx->app->require<QLabel>(QStringLiteral("historyEmpty"))->isVisible());
        push(events::messageStatus, QJsonObject{{"id", 900}, {"status", "delivered"}});
        QTRY_COMPARE(history->_visible().size(), 1);
        QVERIFY(ctx->app->require<QListView>(QStringLiteral("historyList"))->isVisible());
        ctx->app->click(QStringLiteral("filterFailed"));
        QVERIFY(history->_visible().isEmpty());
        ctx->app->click(QStringLiteral("filterAll"));
        QCOMPARE(history->_visible().size(), 1);
    }

    // Only a numeric id that matches a held message changes its status; the text id "901" and the
    // unknown id 5 both leave 901 pending.
    void statusEvents_data() {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("id and status only")
            << QJsonObject{{"id", 901}, {"status", "failed"}} << QStringList{"901:failed"};
        QTest::newRow("id sent as text")
            << QJsonObject{{"id", "901"}, {"status", "failed"}} << QStringList{"901:pending"};
        QTest::newRow("unknown id")
            << QJsonObject{{"id", 5}, {"status", "failed"}} << QStringList{"901:pending"};
    }
    void statusEvents() {
        QFETCH(QJsonObject, payload);
        QFETCH(QStringList, after);
        open();
        push(events::messageNew, record(901, QStringLiteral("pending")));
        QTRY_COMPARE(history->messages().size(), 1);
        push(events::messageStatus, payload);
        push(events::messageNew,
             record(902,
                    QStringLiteral("sent")));  // a marker: the status event was handled before it
        QTRY_COMPARE(history->messages().size(), 2);
        // mid(1) skips the marker 902, which is listed first. The last message is 901, whose other
        // fields must survive the status update.
        QCOMPARE(statuses().mid(1), after);
        const Message& kept = history->messages().last();
        QCOMPARE(kept.text, QStringLiteral("Bonjour"));
        QCOMPARE(kept.toPhone, QStringLiteral("+261341234567"));
        QCOMPARE(kept.createdAt, QStringLiteral("2026-12-15T08:00:00Z"));
    }

    // Messages are not deduplicated by id: the same message:new twice gives two entries.
    void sameNewMessageTwiceShowsTwice() {
        open();
        push(events::messageNew, record(903, QStringLiteral("pending")));
        push(events::messageNew, record(903, QStringLiteral("pending")));
        QTRY_COMPARE(history->messages().size(), 2);
    }

    // Sends through the API so the server itself creates the message and pushes its events; the
    // national 0341111111 is later shown as +261341111111.
    void detailsDialog() {
        open();
        QCOMPARE(ctx->call("POST", QStringLiteral("/sms/send"),
                           {{"to", QJsonArray{"0341111111"}}, {"text", "<b>Salut</b>"}})
                     .status,
                 200);
        QTRY_COMPARE(history->messages().size(), 1);
        QTRY_COMPARE(history->messages().first().status, QStringLiteral("sent"));  // followed live
        auto* list = ctx->app->require<QListView>(QStringLiteral("historyList"));
        // Clicks the centre of the first row to open its details dialog.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(0, 0)).center());
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = ctx->app->window.findChild<QDialog*>(
                         QStringLiteral("MessageDetailsDialog"))) &&
                    dialog->isVisible());
        // Each info row reads as its accessible name, "=", and its value label's text; rows 3 and
        // 5 are not compared.
        QStringList lines;
        for (QWidget* row : dialog->findChildren<QWidget*>(QStringLiteral("infoRow")))
            lines.append(row->accessibleName() + u'=' +
                         row->findChild<QLabel*>(QStringLiteral("infoValue"))->text());
        QCOMPARE(lines.size(), 7);  // no "Statut Orange" line without an operator status
        QCOMPARE(lines[0], QStringLiteral("Destinataire=+261341111111"));
        QCOMPARE(lines[1], QStringLiteral("Expéditeur=Vantiro (par défaut)"));
        QCOMPARE(lines[2], QStringLiteral("Statut=Envoyé"));
        QCOMPARE(lines[4], QStringLiteral("Crédits=1"));
        QVERIFY(lines[6].startsWith(QStringLiteral("Mis à jour=")) && !lines[6].endsWith(u'—'));
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("detailsTitle"))->text(),
                 QStringLiteral("Message à +261341111111"));
        // The message as typed, markup included.
        QCOMPARE(AppHarness::labelsReadingMarkup(*dialog, QStringLiteral("<b>Salut</b>")),
                 QStringList());
        // Keeps the empty result above meaningful: the dialog does have labels, and none of them
        // renders the markup.
        QVERIFY(!dialog->findChildren<QLabel*>().isEmpty());
        QTest::keyClick(dialog, Qt::Key_Escape);
        // After Escape the window no longer has the dialog as a child, so it is not merely hidden.
        QTRY_VERIFY(!ctx->app->window.findChild<QDialog*>(QStringLiteral("MessageDetailsDialog")));
    }

    void subtitleCut_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("shown");
        QTest::newRow("70 shown whole") << 70 << 70;
        // 71 characters become 70 plus the ellipsis, so the length stays 71; 70 characters are
        // kept whole.
        QTest::newRow("71 cut at 70") << 71 << 71;  // 70 and the ellipsis
    }
    void subtitleCut() {
        QFETCH(int, length);
        QFETCH(int, shown);
        Message m;
        m.text = QString(length, u'x');
        const QString subtitle = HistoryScreen::_subtitleOf(m);
        QCOMPARE(subtitle.size(), shown);
        QCOMPARE(subtitle.endsWith(u'…'), length > 70);
    }

    // An unreachable server: the application's French network text, never the network layer's
    // own description ("Connection refused").
    void failedLoadShowsTheNetworkText() {
        // Stops the server before the screen's first load, so that load fails on the network.
        ctx->server.reset();
        history = new HistoryScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(history);
        QTRY_VERIFY(history->error().has_value());
        QCOMPARE(*history->error(), networkErrorText());
        auto* error = ctx->app->require<QLabel>(QStringLiteral("historyError"));
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Erreur réseau. Vérifiez votre connexion."));
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
