/*
 * Drives the SMS composer screen through its real widgets against the in-process server, signed in
 * as a client. Each test starts with a fresh SignedInApp holding 100 credits and ends by
 * destroying it. Private helpers open the composer and wait for its sender list, type into the
 * message field, click contact chips and the send button, and read result labels only while they
 * are visible. The tests then compare what the screen shows with what the server stored: balances
 * through "/auth/me" and sent texts through "/sms/history".
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/home_screen.h"
#include "screens/send_sms_screen.h"
#include "sender_names/sender_names.h"
#include "signed_in_app.h"
#include "utils/observable_text.h"
#include "widgets/gradient_button.h"

// The composer through real widgets against the in-process server.
class TestSendSms : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Handed to every SendSmsScreen built here and never written in this suite, so each composer
    // opens without a prefilled message.
    ObservableText prefill;
    // Set by open() and set back to null in cleanup() before the context is destroyed, so it never
    // outlives the app of its own test.
    SendSmsScreen* composer = nullptr;

    // Builds the composer on the current session and shows it, then waits until the sender names
    // have finished loading, so tests that read the sender list or press send do not race the
    // first load.
    void open() {
        composer = new SendSmsScreen(ctx->app->session, prefill);
        ctx->show(composer);
        QTRY_VERIFY(!composer->_loadingSenders);
    }
    // Focuses the field first so the key clicks arrive as real typing and pass through the field's
    // length limit, which lengthLimit relies on.
    void type(const QString& text) {
        composer->_messageCtrl->setFocus();
        QTest::keyClicks(composer->_messageCtrl, text);
    }
    // Finds a chip by its accessible name and clicks the first match; an unknown name fails the
    // test with the name in the message.
    void selectContact(const QString& name) {
        for (QPushButton* chip :
             composer->findChildren<QPushButton*>(QStringLiteral("contactChip")))
            if (chip->accessibleName() == name) return QTest::mouseClick(chip, Qt::LeftButton);
        QFAIL(qPrintable(QStringLiteral("no chip for ") + name));
    }
    void pressSend() {
        // The button is looked up by object name on each call, so the click reaches whichever send
        // button the window currently holds.
        auto* button = ctx->app->require<GradientButton>(QStringLiteral("sendButton"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // Returns an empty string for a hidden label, so an expected "" means "not shown" (for
    // example, no unnamed warning in the preview rows).
    QString box(const char* name) {
        auto* label = ctx->app->require<QLabel>(QString::fromLatin1(name));
        return label->isVisible() ? label->text() : QString();
    }
    // Reads the balance the server holds, so it can be compared with the client's session copy
    // after a send.
    qint64 serverCredits() {
        return ctx->call("GET", QStringLiteral("/auth/me"))
            .json()["user"]
            .toObject()["credits"]
            .toInteger();
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    // Every test gets 100 credits; sendsToEveryRecipientAndKeepsTheBalance expects 97 after three
    // one-part messages.
    void init() {
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
        ctx->setCredits(100, QString());
    }
    void cleanup() {
        composer = nullptr;
        ctx.reset();
    }

    // Rows cover how typed numbers and selected chips merge into one list of numbers, always in
    // the "+261" form for contacts.
    void recipients_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("selected");  // contact names
        QTest::addColumn<QStringList>("expected");
        // The typed "032 12 345 67" is Rakoto's number once its spaces are gone, so it adds no
        // third entry to the two contacts.
        QTest::newRow("typed number equal to a selected contact")
            << "032 12 345 67" << QStringList{"Rasoa", "Rakoto"}
            << QStringList{"+261341111111", "+261321234567"};
        // A comma-separated entry stays one recipient; only its spaces are removed.
        QTest::newRow("a typed list is one recipient")
            << "0341111111, 0342222222" << QStringList{} << QStringList{"0341111111,0342222222"};
        // Chips are clicked Rakoto then Rasoa, but the list follows the order the contacts were
        // added, Rasoa first.
        QTest::newRow("contacts in address-book order")
            << "" << QStringList{"Rakoto", "Rasoa"}
            << QStringList{"+261341111111", "+261321234567"};
        QTest::newRow("nothing") << "   " << QStringList{} << QStringList{};
    }
    void recipients() {
        QFETCH(QString, typed);
        QFETCH(QStringList, selected);
        QFETCH(QStringList, expected);
        // Two formats on purpose: "+261 34 111 11 11" and "0321234567" both come out as "+261…"
        // numbers.
        ctx->addContact(QStringLiteral("Rasoa"), QStringLiteral("+261 34 111 11 11"));
        ctx->addContact(QStringLiteral("Rakoto"), QStringLiteral("0321234567"));
        open();
        // Contacts load asynchronously; the chips must exist before selectContact can click them.
        QTRY_COMPARE(composer->_contacts.size(), 2);
        for (const QString& name : selected) selectContact(name);
        QTest::keyClicks(composer->_numberCtrl, typed);
        QTRY_COMPARE(composer->_recipientList(), expected);
    }

    // Three recipients, one per source: the typed number, a device pick and an address-book
    // contact. Each one-part message costs one credit: 100 − 3 = 97. In the history, the typed
    // number has no name, so {{nom}} is dropped ("Bonjour"); the device pick gives "Soa" and the
    // contact gives "Rakoto".
    void sendsToEveryRecipientAndKeepsTheBalance() {
        ctx->addContact(QStringLiteral("Rakoto"), QStringLiteral("0321234567"));
        open();
        QTRY_COMPARE(composer->_contacts.size(), 1);
        type(QStringLiteral("Bonjour {{nom}}"));
        selectContact(QStringLiteral("Rakoto"));
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("034 11 111 11"));
        // Sets the device pick directly instead of going through the picker; the name is keyed by
        // the same formatted number.
        composer->_devicePhones = {QStringLiteral("033 22 222 22")};
        composer->_deviceNames = {{QStringLiteral("033 22 222 22"), QStringLiteral("Soa")}};
        pressSend();
        QTRY_COMPARE(box("sendSuccess"), QStringLiteral("3 messages envoyés avec succès ✓"));
        // The session's balance must already match the server's once the success box shows.
        QCOMPARE(ctx->app->session.user()->credits, serverCredits());
        QCOMPARE(serverCredits(), 97);
        // The names reached the server: the device pick's, the address book's.
        QStringList texts;
        for (const QJsonValue& m :
             ctx->call("GET", QStringLiteral("/sms/history")).json()["messages"].toArray())
            texts.append(m["text"].toString());
        QCOMPARE(texts, (QStringList{"Bonjour", "Bonjour Soa", "Bonjour Rakoto"}));
        // Everything is cleared but the sender.
        QVERIFY(composer->_messageCtrl->toPlainText().isEmpty());
        QVERIFY(composer->_numberCtrl->text().isEmpty());
        QVERIFY(composer->_selectedContactIds.isEmpty() && composer->_devicePhones.isEmpty());
    }

    // A single recipient gets the singular success text; Ctrl+Enter in the message field sends
    // without the button.
    void oneRecipientSaysMessage() {
        open();
        type(QStringLiteral("Salut"));
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("0341234567"));
        QTest::keyClick(composer->_messageCtrl, Qt::Key_Return,
                        Qt::ControlModifier);  // Ctrl+Enter sends
        QTRY_COMPARE(box("sendSuccess"), QStringLiteral("Message envoyé avec succès ✓"));
    }

    // With 1 credit, a two-part message needs 2, so the server refuses. The typed message and
    // number must survive, and the sending flag must fall back to false.
    void refusalIsShownAndNothingIsCleared() {
        ctx->setCredits(1, QString());
        open();
        type(QString(200, u'a'));  // two parts
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("0341234567"));
        pressSend();
        QTRY_COMPARE(box("sendError"),
                     QStringLiteral("Crédits insuffisants : 2 requis, 1 disponibles"));
        QCOMPARE(composer->_messageCtrl->toPlainText(), QString(200, u'a'));
        QCOMPARE(composer->_numberCtrl->text(), QStringLiteral("0341234567"));
        QVERIFY(!composer->_sending);
    }

    // Both rows fail on the recipient check; the second shows that a spaces-only message gets past
    // the message check.
    void checksBeforeSending_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("error");
        QTest::newRow("no recipient") << "Salut"
                                      << ""
                                      << "Ajoutez au moins un destinataire (numéro ou contact).";
        QTest::newRow("spaces are a message")
            << "   "
            << ""
            << "Ajoutez au moins un destinataire (numéro ou contact).";
    }
    void checksBeforeSending() {
        QFETCH(QString, message);
        QFETCH(QString, number);
        QFETCH(QString, error);
        open();
        type(message);
        QTest::keyClicks(composer->_numberCtrl, number);
        pressSend();
        QCOMPARE(box("sendError"), error);
        // An empty message cannot even be sent: the button has no action.
        composer->_messageCtrl->clear();
        QVERIFY(!ctx->app->require<GradientButton>(QStringLiteral("sendButton"))->hasAction());
    }

    // Rows check {{nom}} substitution in the preview of the first recipient: the case and the
    // spaces inside the braces are ignored, other variables stay as written, and with no name the
    // variable is removed together with its space, giving "Bonjour,". A blank line collapses to a
    // single space.
    void preview_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("name");  // of the first recipient, "" none
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("warning");
        QTest::newRow("Rakoto") << "Bonjour {{nom}}, votre commande est prête."
                                << "Rakoto"
                                << "Bonjour Rakoto, votre commande est prête."
                                << "";
        QTest::newRow("no name")
            << "Bonjour {{nom}}, votre commande est prête."
            << ""
            << "Bonjour, votre commande est prête."
            << "⚠️ 1 destinataire(s) sans nom — la variable sera retirée à l’envoi";
        QTest::newRow("upper case") << "Salut {{ NOM }} !"
                                    << "Hery"
                                    << "Salut Hery !"
                                    << "";
        QTest::newRow("another variable") << "{{prenom}} {{nom}}"
                                          << "Soa"
                                          << "{{prenom}} Soa"
                                          << "";
        QTest::newRow("blank line collapsed") << "Bonjour {{nom}}\n\nà demain"
                                              << "Lova"
                                              << "Bonjour Lova à demain"
                                              << "";
    }
    void preview() {
        QFETCH(QString, message);
        QFETCH(QString, name);
        QFETCH(QString, preview);
        QFETCH(QString, warning);
        // The contact's number matches the typed "034 12 345 67", so the first recipient carries
        // that name; without a contact the recipient is unnamed and the warning appears.
        if (!name.isEmpty()) ctx->addContact(name, QStringLiteral("0341234567"));
        open();
        QTRY_COMPARE(composer->_contacts.size(), name.isEmpty() ? 0 : 1);
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("034 12 345 67"));
        // Setting the text directly skips typing and triggers the preview in one step.
        composer->_messageCtrl->setPlainText(message);
        QVERIFY(ctx->app->require<QWidget>(QStringLiteral("previewBox"))->isVisible());
        QCOMPARE(box("previewText"), preview);
        QCOMPARE(box("unnamedWarning"), warning);
    }

    // Without a variable, the preview box stays hidden and the preview text comes back unchanged,
    // double space included.
    void noVariableNoPreview() {
        open();
        type(QStringLiteral("Deux  espaces"));
        QVERIFY(!ctx->app->require<QWidget>(QStringLiteral("previewBox"))->isVisible());
        QCOMPARE(composer->_previewMessage(), QStringLiteral("Deux  espaces"));
    }

    // Numbers are zero-padded to two digits ("0340000000" to "0340000012"), so all 13 contacts
    // differ. Twelve chips show at first; the button gives the total and expands the list to all
    // 13.
    void thirteenContactsShowTwelve() {
        for (int i = 0; i < 13; ++i)
            ctx->addContact(QStringLiteral("Contact %1").arg(i),
                            QStringLiteral("03400000%1").arg(i, 2, 10, QLatin1Char('0')));
        open();
        QTRY_COMPARE(composer->_contacts.size(), 13);
        QTRY_COMPARE(composer->findChildren<QPushButton*>(QStringLiteral("contactChip")).size(),
                     12);
        auto* all = ctx->app->require<QPushButton>(QStringLiteral("allContactsButton"));
        QCOMPARE(all->text(), QStringLiteral("Tous les contacts (13)"));
        QTest::mouseClick(all, Qt::LeftButton);
        QTRY_COMPARE(composer->findChildren<QPushButton*>(QStringLiteral("contactChip")).size(),
                     13);
        QCOMPARE(all->text(), QStringLiteral("Réduire la liste"));
    }

    void senderNames() {
        // Reaches the server's sender-name store directly. A request that is only pending leaves
        // the single default entry "Vantiro" with id 0 and the default note visible.
        SenderNames& senders = ctx->server->server->context().senderNames;
        senders.request(ctx->accountId, QStringLiteral("EnAttente"));
        open();
        auto* list = ctx->app->require<QComboBox>(QStringLiteral("senderList"));
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->currentText(), QStringLiteral("Vantiro"));
        QCOMPARE(list->currentData().toLongLong(), 0);
        QVERIFY(ctx->app->require<QLabel>(QStringLiteral("defaultSenderNote"))->isVisible());
        composer->_messageCtrl->setPlainText(QStringLiteral("Sans expéditeur"));
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("0341234567"));
        pressSend();  // "sender_name_id" is left out: the server accepts it
        QTRY_VERIFY(!box("sendSuccess").isEmpty());

        // Two names approved in a row; the newer one, "Second", is expected to be picked.
        senders.approve(senders.request(ctx->accountId, QStringLiteral("Premier")).id,
                        std::nullopt);
        const qint64 newest =
            senders
                .approve(senders.request(ctx->accountId, QStringLiteral("Second")).id, std::nullopt)
                .id;
        // A new screen is needed because the first one loaded its senders before the approvals.
        auto* again = new SendSmsScreen(ctx->app->session, prefill);
        ctx->show(again);
        QTRY_VERIFY(!again->_loadingSenders);
        // The first approved in the server's order (newest first).
        QCOMPARE(again->_selectedSenderId, std::optional<qint64>(newest));
        auto* combo = again->findChild<QComboBox*>(QStringLiteral("senderList"));
        QCOMPARE(combo->count(), 2);  // no default entry once one is approved
        QCOMPARE(combo->currentText(), QStringLiteral("Second"));
    }

    // The chip inserts at the caret even past the limit: 318 + 7 = 325 characters, with the caret
    // moved from 5 to 12. The counter shows "325 / 320" and the bar is pinned at its maximum.
    void insertNomAtTheCaretAndPastTheLimit() {
        open();
        composer->_messageCtrl->setPlainText(QString(318, u'a'));
        QTextCursor cursor = composer->_messageCtrl->textCursor();
        cursor.setPosition(5);
        composer->_messageCtrl->setFocus();
        composer->_messageCtrl->setTextCursor(cursor);
        ctx->app->click(QStringLiteral("nomChip"));
        const QString text = composer->_messageCtrl->toPlainText();
        QCOMPARE(text.size(), 325);
        QCOMPARE(text.mid(5, 7), QStringLiteral("{{nom}}"));
        QCOMPARE(composer->_messageCtrl->textCursor().position(), 12);
        QCOMPARE(box("charCounter"), QStringLiteral("325 / 320"));
        auto* bar = ctx->app->require<QProgressBar>(QStringLiteral("lengthBar"));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A screen that is never shown has never had the caret in its field, so the inserted variable
    // goes at the end.
    void insertNomWithoutCaretGoesAtTheEnd() {
        ObservableText channel;
        SendSmsScreen hidden(ctx->app->session,
                             channel);  // never shown: the field never had the caret
        hidden._messageCtrl->setPlainText(QStringLiteral("Bonjour "));
        hidden._insertNom();
        QCOMPARE(hidden._messageCtrl->toPlainText(), QStringLiteral("Bonjour {{nom}}"));
    }

    // 320 characters as the user sees them; the counter counts code points.
    void lengthLimit() {
        // After 319 characters, one slot is left. The paste keeps the family emoji (one visible
        // character, five code points) and drops "xyz". The counter counts code points: 319 + 5 =
        // 324.
        open();
        type(QString(319, u'a'));
        const QString family =
            QString::fromUtf8("👨‍👩‍👧");  // one character, five code points
        QApplication::clipboard()->setText(family + QStringLiteral("xyz"));
        composer->_messageCtrl->paste();
        QCOMPARE(composer->_messageCtrl->toPlainText(), QString(319, u'a') + family);
        QCOMPARE(box("charCounter"), QStringLiteral("324 / 320"));
        QTest::keyClicks(composer->_messageCtrl,
                         QStringLiteral("b"));  // typing at the limit adds nothing
        QCOMPARE(composer->_messageCtrl->toPlainText(), QString(319, u'a') + family);
    }

    // The shell starts on the dashboard with a draft in the composer. A transfer switches to the
    // send page (index 1), replaces the draft, puts the caret at the end (11 = length of "Promo
    // -20 %"), empties the shell's prefill and gives the field focus. Sending the same text again
    // still replaces an edited draft; an empty transfer changes nothing.
    void handOverFromTheShellFillsTheComposer() {
        auto* home = new HomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(home);
        auto* page = static_cast<SendSmsScreen*>(home->page(HomeScreen::Page::send));
        home->select(HomeScreen::Page::dashboard);
        page->_messageCtrl->setPlainText(QStringLiteral("brouillon"));
        home->_transferToSend(QStringLiteral("Promo -20 %"));
        QCOMPARE(home->selectedIndex(), 1);
        QCOMPARE(page->_messageCtrl->toPlainText(),
                 QStringLiteral("Promo -20 %"));  // replaced, not appended
        QCOMPARE(page->_messageCtrl->textCursor().position(), 11);
        QCOMPARE(home->sendPrefill().value(), QString());
        QTRY_VERIFY(page->_messageCtrl->hasFocus());
        page->_messageCtrl->setPlainText(QStringLiteral("modifié"));
        home->_transferToSend(QStringLiteral("Promo -20 %"));  // the same text again
        QCOMPARE(page->_messageCtrl->toPlainText(), QStringLiteral("Promo -20 %"));
        home->_transferToSend(QString());
        QCOMPARE(page->_messageCtrl->toPlainText(), QStringLiteral("Promo -20 %"));
    }

    // Starting in the message field, six Tab presses must visit the form's controls in layout
    // order; the one contact chip sits between the number field and the send button.
    void tabGoesThroughTheFormInOrder() {
        ctx->addContact(QStringLiteral("Rakoto"), QStringLiteral("0321234567"));
        open();
        QTRY_COMPARE(composer->findChildren<QPushButton*>(QStringLiteral("contactChip")).size(), 1);
        composer->_messageCtrl->setFocus();
        QStringList order;
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order.append(QApplication::focusWidget()->objectName());
        }
        QCOMPARE(order, (QStringList{"nomChip", "senderList", "deviceContactsButton", "numberField",
                                     "contactChip", "sendButton"}));
    }
};

// QTEST_MAIN supplies main(); the .moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestSendSms)
#include "tst_send_sms.moc"
