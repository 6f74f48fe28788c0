#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "application/sms_app.h"
#include "gateway/sms_gateway.h"
#include "screens/contacts_screen.h"
#include "screens/home_screen.h"
#include "screens/replies_screen.h"
#include "screens/send_sms_screen.h"
#include "signed_in_app.h"
#include "ui/dialogs.h"
#include "ui/sidebar.h"
#include "utils/observable_text.h"
#include "widgets/gradient_button.h"

// Replies and opt-outs through real widgets against the in-process server: the replies page live
// (on show, and counted unread on its side-bar entry while another page is shown), the message a
// reply answers, the composer leaving an opted-out contact out of its count and cost, and the
// contacts page's "Désinscrit" chip and hand-made opt-outs.
class TestRepliesScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    ObservableText prefill;

    // A handset's message, as the gateway reports it to the server.
    void reply(const QString& from, const QString& text) {
        InboundSms sms;
        sms.route = QStringLiteral("simulated");
        sms.from = from;
        sms.to = QStringLiteral("Vantiro");
        sms.text = text;
        Q_EMIT ctx->server->server->context().gateway.inbound(sms);
    }
    // A message to `to`, handed over to the gateway.
    void sendTo(const QString& to) {
        QCOMPARE(ctx->call("POST", QStringLiteral("/sms/send"),
                           {{"to", QJsonArray{to}}, {"text", "Rendez-vous demain à 9h ?"}})
                     .status,
                 200);
        QTRY_COMPARE(ctx->server->db().integer(QStringLiteral(
                         "SELECT COUNT(*) FROM messages WHERE submit_started_at IS NULL")),
                     qint64(0));
    }
    QStringList optOuts() {
        QStringList phones;
        for (const QJsonValue& entry :
             ctx->call("GET", QStringLiteral("/opt-outs")).json()["opt_outs"].toArray())
            phones.append(entry["phone"].toString());
        return phones;
    }
    QWidget* cardOf(QWidget* page, const QString& name) {
        for (QWidget* card : page->findChildren<QWidget*>(QStringLiteral("contactCard")))
            if (card->accessibleName().startsWith(name)) return card;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() {
        ServerSettings settings = SignedInApp::fastSettings();
        settings.simulatedDeliveryMs = 600000;  // no receipt, hence no simulated reply
        ctx = std::make_unique<SignedInApp>(settings);
        ctx->signInAsClient();
        ctx->setCredits(100, QString());
        ctx->connectRealtime();
    }
    void cleanup() { ctx.reset(); }

    // Replies are counted unread from sign-in, before their page was ever built; the page, first
    // shown afterwards, shows them and reads them.
    void repliesLiveWithTheirUnreadCount() {
        ctx->addContact(QStringLiteral("Hery"), QStringLiteral("034 11 111 11"));
        sendTo(QStringLiteral("+261341111111"));
        sendTo(QStringLiteral("+261342222222"));
        auto* home = new HomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(home);
        auto* entry = ctx->app->require<SidebarEntry>(QStringLiteral("navReplies"));
        QCOMPARE(entry->badge(), 0);

        // Another page on show, the replies page not built yet: the replies count unread.
        reply(QStringLiteral("261341111111"), QStringLiteral("Merci"));
        reply(QStringLiteral("0342222222"), QStringLiteral("C’est à quelle heure ?"));
        QTRY_COMPARE(entry->badge(), 2);
        QVERIFY(!home->builtPage(int(HomeScreen::Page::replies)));
        QVERIFY(ctx->app->require<QLabel>(QStringLiteral("navRepliesBadge"))->isVisible());
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("navRepliesBadge"))->text(),
                 QStringLiteral("2"));

        // Shown: both there, read here and on the server.
        ctx->app->click(QStringLiteral("navReplies"));
        auto* page = static_cast<RepliesScreen*>(home->builtPage(int(HomeScreen::Page::replies)));
        QVERIFY(page && page->isVisible());
        QTRY_VERIFY(!page->isLoading());
        QCOMPARE(page->replies().size(), 2);
        QTRY_COMPARE(entry->badge(), 0);
        QVERIFY(!ctx->app->require<QLabel>(QStringLiteral("navRepliesBadge"))->isVisible());
        QTRY_COMPARE(ctx->call("GET", QStringLiteral("/dashboard")).json()["unread"].toInt(), 0);
        const QList<QWidget*> tiles = page->findChildren<QWidget*>(QStringLiteral("replyTile"));
        QCOMPARE(tiles.size(), 2);
        // Newest first; a contact's name stands before its number.
        QStringList froms;
        for (QLabel* from : page->findChildren<QLabel*>(QStringLiteral("replyFrom")))
            froms.append(from->text());
        QVERIFY2(froms.contains(QStringLiteral("Hery")), qPrintable(froms.join(u',')));
        QCOMPARE(page->replies().first().text, QStringLiteral("C’est à quelle heure ?"));

        // While shown, a reply appears at the top and stays read.
        reply(QStringLiteral("261341111111"), QStringLiteral("STOP"));
        QTRY_COMPARE(page->replies().size(), 3);
        QCOMPARE(page->replies().first().text, QStringLiteral("STOP"));
        QCOMPARE(entry->badge(), 0);
        QTRY_COMPARE(ctx->call("GET", QStringLiteral("/dashboard")).json()["replies"].toInt(), 3);
        // The page marks it read with a request of its own, which may land after the count.
        QTRY_COMPARE(ctx->call("GET", QStringLiteral("/dashboard")).json()["unread"].toInt(), 0);

        // A reply opens the message it answers.
        auto* open = page->findChildren<QWidget*>(QStringLiteral("openMessage")).first();
        QTest::mouseClick(open, Qt::LeftButton, {}, open->rect().center());
        QDialog* details = nullptr;
        QTRY_VERIFY((details = ctx->app->window.findChild<QDialog*>(
                         QStringLiteral("MessageDetailsDialog"))));
        QCOMPARE(details->findChild<QLabel*>(QStringLiteral("detailsText"))->text(),
                 QStringLiteral("Rendez-vous demain à 9h ?"));
        details->reject();

        // The refresh (F5) reloads from the server: the same three.
        QSignalSpy reloaded(page, &RepliesScreen::loaded);
        auto* refresh = page->findChild<QWidget*>(QStringLiteral("refreshButton"));
        QTest::mouseClick(refresh, Qt::LeftButton, {}, refresh->rect().center());
        QTRY_COMPARE(reloaded.count(), 1);
        QCOMPARE(page->replies().size(), 3);
    }

    // The composer strikes an opted-out contact through and leaves it out of the count and the
    // cost; the server skips it, and the success says so.
    void composerLeavesOptedOutContactsOut() {
        ctx->addContact(QStringLiteral("Hery"), QStringLiteral("0341111111"));
        ctx->addContact(QStringLiteral("Soa"), QStringLiteral("0342222222"));
        QCOMPARE(
            ctx->call("POST", QStringLiteral("/opt-outs"), {{"phone", "+261341111111"}}).status,
            201);
        auto* composer = new SendSmsScreen(ctx->app->session, prefill);
        ctx->show(composer);
        QTRY_VERIFY(!composer->_optedOut.isEmpty());
        QPushButton* hery = nullptr;
        for (QPushButton* chip :
             composer->findChildren<QPushButton*>(QStringLiteral("contactChip"))) {
            const bool struck = chip->font().strikeOut();
            QCOMPARE(chip->property("optedOut").toBool(), struck);
            if (chip->accessibleName().startsWith(QStringLiteral("Hery"))) hery = chip;
        }
        QVERIFY(hery && hery->font().strikeOut());
        QCOMPARE(hery->accessibleName(), QStringLiteral("Hery (désinscrit)"));
        composer->_selectedContactIds = {composer->_contacts[0].id, composer->_contacts[1].id};
        composer->_messageCtrl->setFocus();
        QTest::keyClicks(composer->_messageCtrl, QStringLiteral("Bonjour"));
        QTRY_COMPARE(
            ctx->app->require<QLabel>(QStringLiteral("costEstimate"))->text(),
            QStringLiteral(
                "Coût estimé : 1 crédit(s) · 1 destinataire(s) · 1 désinscrit(s) exclu(s)"));
        auto* send = ctx->app->require<GradientButton>(QStringLiteral("sendButton"));
        QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
        QTRY_COMPARE(ctx->app->require<QLabel>(QStringLiteral("sendSuccess"))->text(),
                     QStringLiteral("Message envoyé avec succès ✓ · 1 désinscrit(s) ignoré(s)"));
        QCOMPARE(ctx->server->db().integer(QStringLiteral("SELECT COUNT(*) FROM messages")),
                 qint64(1));
        QCOMPARE(ctx->app->session.user()->credits, qint64(99));
    }

    // The chip follows the list; a number goes on and off it from its card, once confirmed.
    void contactsChipAndHandMadeOptOuts() {
        ctx->addContact(QStringLiteral("Hery"), QStringLiteral("0341111111"));
        ctx->addContact(QStringLiteral("Soa"), QStringLiteral("0342222222"));
        sendTo(QStringLiteral("+261341111111"));
        reply(QStringLiteral("261341111111"), QStringLiteral("Arrêt"));
        QTRY_COMPARE(optOuts(), QStringList{"+261341111111"});
        auto* page = new ContactsScreen(ctx->app->session);
        ctx->show(page);
        QTRY_VERIFY(!page->isLoading());
        QTRY_VERIFY(cardOf(page, QStringLiteral("Hery")));
        QVERIFY(cardOf(page, QStringLiteral("Hery"))
                    ->findChild<QLabel*>(QStringLiteral("optedOutChip")));
        QVERIFY(!cardOf(page, QStringLiteral("Soa"))
                     ->findChild<QLabel*>(QStringLiteral("optedOutChip")));
        QCOMPARE(ctx->app->require<QPushButton>(QStringLiteral("optOutsButton"))->text(),
                 QStringLiteral("Désinscrits (1)"));

        Confirmation::setNextAnswer(true);
        auto* stop = cardOf(page, QStringLiteral("Soa"))
                         ->findChild<QWidget*>(QStringLiteral("optOutContact"));
        QTest::mouseClick(stop, Qt::LeftButton, {}, stop->rect().center());
        QTRY_COMPARE(optOuts().size(), 2);
        QCOMPARE(Confirmation::asked().last().title, QStringLiteral("Désinscrire ce numéro ?"));
        QTRY_VERIFY(cardOf(page, QStringLiteral("Soa")) &&
                    cardOf(page, QStringLiteral("Soa"))
                        ->findChild<QLabel*>(QStringLiteral("optedOutChip")));

        // Dismissed: nothing changes.
        Confirmation::setNextAnswer(false);
        auto* back = cardOf(page, QStringLiteral("Hery"))
                         ->findChild<QWidget*>(QStringLiteral("optInContact"));
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
        QTest::qWait(100);
        QCOMPARE(optOuts().size(), 2);
        Confirmation::setNextAnswer(true);
        back = cardOf(page, QStringLiteral("Hery"))
                   ->findChild<QWidget*>(QStringLiteral("optInContact"));
        QTest::mouseClick(back, Qt::LeftButton, {}, back->rect().center());
        QTRY_COMPARE(optOuts(), QStringList{"+261342222222"});
        QTRY_VERIFY(cardOf(page, QStringLiteral("Hery")) &&
                    !cardOf(page, QStringLiteral("Hery"))
                         ->findChild<QLabel*>(QStringLiteral("optedOutChip")));
    }
};

QTEST_MAIN(TestRepliesScreen)
#include "tst_replies_screen.moc"
