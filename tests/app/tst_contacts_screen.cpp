/*
 * Drives the contacts screen through real widgets, keystrokes and clicks against the in-process
 * server, and checks the screen's list against what the server stored. Each test gets a new
 * signed-in client from init, and cleanup drops it. The helpers open the screen and wait for its
 * first load. They find dialogs by object name once visible, and flatten contacts to "name|phone"
 * strings so the screen and the server compare directly. A QSignalSpy on the body stack's
 * currentChanged records the pages shown, so a test can assert that a reload passed through the
 * progress page, or that nothing reloaded.
 */
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/contacts_screen.h"
#include "services/errors.h"
#include "signed_in_app.h"

// The address book page through real widgets against the in-process server.
class TestContactsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Set by open; cleanup nulls it before resetting ctx.
    ContactsScreen* screen = nullptr;

    // Page indices of the contactsBody stack in the order the tests assume, so currentIndex and
    // spied indices compare against these names.
    enum Body { progress, error, empty, list };

    // Shows a new screen and makes the window active, so the key clicks below reach it, then waits
    // until the first load has finished and the page has settled.
    void open() {
        screen = new ContactsScreen(ctx->app->session);
        ctx->show(screen);
        ctx->app->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ctx->app->window));
        QTRY_VERIFY(!screen->isLoading());
    }
    QStackedWidget* body() {
        return ctx->app->require<QStackedWidget>(QStringLiteral("contactsBody"));
    }
    // Polls until a dialog with that object name exists under the main window and is visible; on
    // timeout it returns null, so the QVERIFY that follows fails instead of a later dereference
    // crashing.
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            found = ctx->app->window.findChild<QDialog*>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return shown ? found : nullptr;
    }
    // The reverse wait: a dialog that was destroyed or only hidden both count as dismissed.
    bool dialogGone(const char* name) {
        return QTest::qWaitFor([&] {
            auto* found = ctx->app->window.findChild<QDialog*>(QString::fromLatin1(name));
            return !found || !found->isVisible();
        });
    }
    // Editor line edits are named after their field plus "Edit", e.g. "contactNameField" gives
    // "contactNameFieldEdit".
    static QLineEdit* field(QDialog* dialog, const char* name) {
        return dialog->findChild<QLineEdit*>(QString::fromLatin1(name) + QStringLiteral("Edit"));
    }
    // Returns the first card whose contactName label matches exactly, or null; each card is
    // expected to carry that label.
    QWidget* card(const QString& name) {
        for (QWidget* c : screen->findChildren<QWidget*>(QStringLiteral("contactCard")))
            if (c->findChild<QLabel*>(QStringLiteral("contactName"))->text() == name) return c;
        return nullptr;
    }
    // Reads the stored list through the API in the same "name|phone" shape as shownContacts, so
    // QCOMPARE checks both content and order.
    QStringList serverContacts() {
        QStringList names;
        for (const QJsonValue& c :
             ctx->call("GET", QStringLiteral("/contacts")).json()["contacts"].toArray())
            names.append(c["name"].toString() + u'|' + c["phone"].toString());
        return names;
    }
    QStringList shownContacts() {
        QStringList names;
        for (const Contact& c : screen->contacts()) names.append(c.name + u'|' + c.phone);
        return names;
    }
    // Takes each emission's first argument, the new index, giving the pages in the order shown,
    // e.g. {0, 3} for progress then list.
    static QList<int> pages(const QSignalSpy& spy) {
        QList<int> seen;
        for (const auto& call : spy) seen.append(call.at(0).toInt());
        return seen;
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    // A new signed-in client per test, so no contact carries over from one test to the next.
    void init() {
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
    }
    void cleanup() {
        screen = nullptr;
        ctx.reset();
    }

    // Create (Ctrl+N, Enter), modify (the pencil), delete (Delete on the card): each reaches the
    // server and reloads the list, which makes way for the progress ring while it reloads.
    void createModifyDelete() {
        open();
        // A new client has no contacts, so the first load ends on the empty page.
        QCOMPARE(body()->currentIndex(), int(empty));
        // The spy starts after open, so only pages caused by the actions below are recorded.
        QSignalSpy spy(body(), &QStackedWidget::currentChanged);

        QTest::keyClick(screen, Qt::Key_N, Qt::ControlModifier);
        QDialog* editor = dialog("ContactEditorDialog");
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Nouveau contact"));
        QTest::keyClicks(field(editor, "contactNameField"), QStringLiteral("Rakoto"));
        QTest::keyClicks(field(editor, "contactPhoneField"), QStringLiteral("034 12 345 67"));
        // Return in the phone field submits the editor.
        QTest::keyClick(field(editor, "contactPhoneField"), Qt::Key_Return);
        QTRY_COMPARE(shownContacts(), QStringList{"Rakoto|034 12 345 67"});
        QCOMPARE(serverContacts(), shownContacts());
        // A reload shows the progress page first and then the list, with nothing in between.
        QCOMPARE(pages(spy), (QList<int>{progress, list}));
        // The badge's accessible name is the name's first letter.
        QCOMPARE(card(QStringLiteral("Rakoto"))
                     ->findChild<QWidget*>(QStringLiteral("initialBadge"))
                     ->accessibleName(),
                 QStringLiteral("R"));

        // Cleared so that only the edit's reload is checked next.
        spy.clear();
        QTest::mouseClick(
            card(QStringLiteral("Rakoto"))->findChild<QWidget*>(QStringLiteral("editContact")),
            Qt::LeftButton);
        editor = dialog("ContactEditorDialog");
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Modifier le contact"));
        // The edit dialog comes prefilled with the contact's current values.
        QCOMPARE(field(editor, "contactPhoneField")->text(), QStringLiteral("034 12 345 67"));
        field(editor, "contactNameField")->clear();
        QTest::keyClicks(field(editor, "contactNameField"), QStringLiteral("Rakoto Jean"));
        QTest::mouseClick(editor->findChild<QWidget*>(QStringLiteral("editorSave")),
                          Qt::LeftButton);
        QTRY_COMPARE(shownContacts(), QStringList{"Rakoto Jean|034 12 345 67"});
        QCOMPARE(serverContacts(), shownContacts());
        QCOMPARE(pages(spy), (QList<int>{progress, list}));

        spy.clear();
        QWidget* target = card(QStringLiteral("Rakoto Jean"));
        // The card takes focus before Delete is sent to it.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Delete);
        QDialog* question = dialog("ConfirmDialog");
        QVERIFY(question);
        QCOMPARE(question->windowTitle(), QStringLiteral("Supprimer ce contact ?"));
        // The question names the contact with its phone in parentheses.
        QCOMPARE(question->findChild<QLabel*>(QStringLiteral("confirmText"))->text(),
                 QStringLiteral("Rakoto Jean (034 12 345 67)"));
        QTest::mouseClick(question->findChild<QWidget*>(QStringLiteral("confirmYes")),
                          Qt::LeftButton);
        QTRY_VERIFY(screen->contacts().isEmpty() && !screen->isLoading());
        QVERIFY(serverContacts().isEmpty());
        // Once the last contact is gone, the reload ends on the empty page, not the list.
        QCOMPARE(pages(spy), (QList<int>{progress, empty}));
    }

    // Escape on the editor or the question sends nothing and reloads nothing.
    void dismissedDialogsSendNothing() {
        // One contact is stored before opening, so the list page is showing.
        ctx->addContact(QStringLiteral("Soa"), QStringLiteral("0321234567"));
        open();
        QSignalSpy spy(body(), &QStackedWidget::currentChanged);
        // Delete here goes to the card without giving it focus first.
        QTest::keyClick(card(QStringLiteral("Soa")), Qt::Key_Delete);
        QDialog* question = dialog("ConfirmDialog");
        QVERIFY(question);
        QTest::keyClick(question, Qt::Key_Escape);
        QVERIFY(dialogGone("ConfirmDialog"));

        QTest::mouseClick(ctx->app->require<QWidget>(QStringLiteral("addContactButton")),
                          Qt::LeftButton);
        QDialog* editor = dialog("ContactEditorDialog");
        QVERIFY(editor);
        QTest::keyClicks(field(editor, "contactNameField"), QStringLiteral("Hery"));
        QTest::keyClicks(field(editor, "contactPhoneField"), QStringLiteral("0331234567"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(dialogGone("ContactEditorDialog"));

        QCOMPARE(serverContacts(), QStringList{"Soa|0321234567"});
        QCOMPARE(shownContacts(), QStringList{"Soa|0321234567"});
        // An empty spy shows that no reload started after either dismissal.
        QVERIFY(spy.isEmpty());
    }

    // Each row gives the typed input and the notice expected: a refused number, the seeded number
    // written another way, and both fields empty.
    void refusalShownInANotice_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("notice");
        QTest::newRow("invalid number") << "Rasoa"
                                        << "12345"
                                        << "Numéro invalide : 12345";
        QTest::newRow("number already listed") << "Rasoa"
                                               << "+261 32 12 345 67"
                                               << "Ce numéro est déjà dans vos contacts";
        QTest::newRow("both empty") << ""
                                    << ""
                                    << "Le nom est requis";
    }
    void refusalShownInANotice() {
        QFETCH(QString, name);
        QFETCH(QString, phone);
        QFETCH(QString, notice);
        ctx->addContact(QStringLiteral("Soa"), QStringLiteral("0321234567"));
        open();
        QSignalSpy spy(body(), &QStackedWidget::currentChanged);
        QTest::keyClick(screen, Qt::Key_N, Qt::ControlModifier);
        QDialog* editor = dialog("ContactEditorDialog");
        QVERIFY(editor);
        QTest::keyClicks(field(editor, "contactNameField"), name);
        QTest::keyClicks(field(editor, "contactPhoneField"), phone);
        // Enter from the name field also submits, unlike Return on the phone field above.
        QTest::keyClick(field(editor, "contactNameField"), Qt::Key_Enter);
        // The notice is looked up in the app's record of requested notices, and it must stay for
        // 4000 ms.
        QTRY_VERIFY(ctx->app->noticesAsked.contains(notice));
        QCOMPARE(ctx->app->noticeDuration(notice), 4000);
        QVERIFY(spy.isEmpty());  // not reloaded
        QCOMPARE(serverContacts(), QStringList{"Soa|0321234567"});
    }

    // Writes straight into the server's database to get a nameless contact, which the API would
    // refuse.
    void contactWithoutNameShowsQuestionMark() {
        // The server refuses an empty name, so the list comes from storage.
        ctx->server->db().run(
            QStringLiteral("INSERT INTO contacts (account_id, name, phone, phone_key, created_at) "
                           "VALUES (?, '', '0341111111', '+261341111111', '2026-01-01T00:00:00Z')"),
            {ctx->accountId});
        open();
        QCOMPARE(screen->contacts().size(), 1);
        // With no first letter to show, the badge falls back to "?".
        QCOMPARE(screen->findChild<QWidget*>(QStringLiteral("initialBadge"))->accessibleName(),
                 QStringLiteral("?"));
    }

    // A failed reload keeps the list, without an error; a failed first load shows it in red.
    void failedLoads() {
        ctx->addContact(QStringLiteral("Soa"), QStringLiteral("0321234567"));
        open();
        // With the server gone, the reload is driven by hand and awaited.
        ctx->server.reset();  // the server is gone
        test::wait(screen->_load());
        // A failed reload leaves the list page and its contacts in place.
        QCOMPARE(body()->currentIndex(), int(list));
        QCOMPARE(shownContacts(), QStringList{"Soa|0321234567"});

        // A new screen has no earlier list, so its failed first load shows the network error text
        // in the visible contactsError label.
        auto* fresh = new ContactsScreen(ctx->app->session);
        ctx->show(fresh);
        QTRY_VERIFY(!fresh->isLoading());
        QCOMPARE(fresh->error(), std::optional<QString>(networkErrorText()));
        auto* label = fresh->findChild<QLabel*>(QStringLiteral("contactsError"));
        QVERIFY(label->isVisible());
        QCOMPARE(label->text(), networkErrorText());
    }
};

QTEST_MAIN(TestContactsScreen)
#include "tst_contacts_screen.moc"
