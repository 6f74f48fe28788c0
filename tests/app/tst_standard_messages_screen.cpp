/*
 * Drives StandardMessagesScreen through its real widgets inside a signed-in SignedInApp, finding
 * children by object name and clicking or typing as a user would. Most tests seed messages and
 * read back the saved result through ctx->call to the in-process server. Two tests instead point
 * ServerConfig at a ScriptedHttpServer and set a session with _applySession, to see the requests
 * sent and answers the real server never gives. Dialogs are found by polling helpers because they
 * open and close through the event loop, and notices are checked through the app's record of
 * requested notices and their durations.
 */
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/home_screen.h"
#include "screens/send_sms_screen.h"
#include "screens/standard_messages_screen.h"
#include "scripted_http_server.h"
#include "signed_in_app.h"

// The predefined messages page through real widgets: against the in-process server, and
// against a scripted one for the requests it sends and the answers a real server never gives.
class TestStandardMessagesScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Set by open or by the shell test; cleared in cleanup so no test sees an earlier one.
    StandardMessagesScreen* screen = nullptr;
    QStringList transferred;

    // Page indexes of the "messagesBody" stacked widget, in this order; body() is compared against
    // them.
    enum Body { progress, error, empty, list };

    // Creates the screen on the app's session with a callback that collects transferred texts. It
    // waits for the window to be active, so key shortcuts reach the screen, and for the first load
    // to finish.
    void open() {
        screen = new StandardMessagesScreen(ctx->app->session,
                                            [this](const QString& text) { transferred << text; });
        ctx->show(screen);
        ctx->app->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ctx->app->window));
        QTRY_VERIFY(!screen->isLoading());
    }
    int body() {
        return ctx->app->require<QStackedWidget>(QStringLiteral("messagesBody"))->currentIndex();
    }
    // Polls until a dialog with that object name exists and is visible; gives nullptr if that does
    // not happen before qWaitFor times out.
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            found = ctx->app->window.findChild<QDialog*>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return shown ? found : nullptr;
    }
    // True once the dialog has been destroyed or hidden.
    bool dialogGone(const char* name) {
        return QTest::qWaitFor([&] {
            auto* found = ctx->app->window.findChild<QDialog*>(QString::fromLatin1(name));
            return !found || !found->isVisible();
        });
    }
    // Ctrl+N is the screen's shortcut for a new message.
    QDialog* openEditor() {
        QTest::keyClick(screen, Qt::Key_N, Qt::ControlModifier);
        return dialog("MessageEditorDialog");
    }
    // Both fields are cleared first because the editor opens already filled when it modifies a
    // message.
    static void fill(QDialog* editor, const QString& title, const QString& text) {
        auto* titleField = editor->findChild<QLineEdit*>(QStringLiteral("titleField"));
        auto* textField = editor->findChild<QPlainTextEdit*>(QStringLiteral("textField"));
        titleField->clear();
        textField->clear();
        // As typed (keyClicks types only ASCII).
        titleField->insert(title);
        textField->setFocus();
        textField->insertPlainText(text);
    }
    // Empty when the label is hidden, so stale text left in a hidden label does not count as an
    // error.
    static QString editorError(QDialog* editor) {
        auto* box = editor->findChild<QLabel*>(QStringLiteral("editorError"));
        return box->isVisible() ? box->text() : QString();
    }
    static void press(QWidget* parent, const char* name) {
        QTest::mouseClick(parent->findChild<QWidget*>(QString::fromLatin1(name)), Qt::LeftButton);
    }
    // Tiles carry their message title as accessible name; gives the first match, or nullptr.
    QWidget* tile(const QString& title) {
        for (QWidget* t : screen->findChildren<QWidget*>(QStringLiteral("messageTile")))
            if (t->accessibleName() == title) return t;
        return nullptr;
    }
    // Chooses an entry of a tile's actions menu with the mouse.
    void chooseAction(const QString& title, const QString& entry) {
        QWidget* target = tile(title);
        QVERIFY(target);
        press(target, "messageActions");
        auto* menu = target->findChild<QMenu*>(QStringLiteral("messageActionsMenu"));
        QTRY_VERIFY(menu->isVisible());
        // Clicks the centre of the entry's geometry so the menu triggers it as a real click would,
        // then returns at once, so QFAIL runs only when no entry matched.
        for (QAction* action : menu->actions())
            if (action->text() == entry)
                return QTest::mouseClick(menu, Qt::LeftButton, {},
                                         menu->actionGeometry(action).center());
        QFAIL("no such entry");
    }
    // Reads the server's list directly, not the screen's copy, as "title|text" strings.
    QStringList serverMessages() {
        QStringList texts;
        for (const QJsonValue& m :
             ctx->call("GET", QStringLiteral("/standard-messages")).json()["messages"].toArray())
            texts.append(m["title"].toString() + u'|' + m["text"].toString());
        return texts;
    }
    QString notice() const { return ctx->app->notices->currentText(); }
    // Asked for, for 4 seconds (notices show one after the other).
    bool noticeShown(const QString& text) {
        return QTest::qWaitFor([&] { return ctx->app->noticesAsked.contains(text); }) &&
               ctx->app->noticeDuration(text) == 4000;
    }

    // The page against a scripted server that answers `list` to every load.
    void openScripted(ScriptedHttpServer& scripted, const QByteArray& list) {
        // Must come before the session is set and the page opened, so the first load goes to the
        // scripted server.
        test::wait(ServerConfig::setServer(scripted.address()));
        scripted.scriptJson("/api/standard-messages", 200, list);
        ctx->app->session._applySession(
            QJsonDocument::fromJson(R"({"token":"t","user":{"id":1,"name":"A"}})").object());
        open();
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() {
        transferred.clear();
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
    }
    void cleanup() {
        screen = nullptr;
        ctx.reset();
    }

    // Rows: a title of spaces, both fields empty, and text of only whitespace. When both fields
    // are invalid only the title's error shows.
    void editorChecks_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("title of spaces") << "   "
                                         << "Bonjour"
                                         << "Le titre est requis";
        QTest::newRow("both empty: the title's error only") << ""
                                                            << ""
                                                            << "Le titre est requis";
        QTest::newRow("text of spaces") << "Rappel"
                                        << "  \n "
                                        << "Le texte du message est requis";
    }
    // On opening, focus is on the title field. Saving an invalid form keeps the editor open with
    // its error, and nothing reaches the server.
    void editorChecks() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, error);
        open();
        QDialog* editor = openEditor();
        QVERIFY(editor);
        QCOMPARE(editor->focusWidget(),
                 editor->findChild<QLineEdit*>(QStringLiteral("titleField")));
        fill(editor, title, text);
        press(editor, "editorSave");
        QCOMPARE(editorError(editor), error);
        QVERIFY(editor->isVisible());
        // Typing in either field clears the error at once.
        QTest::keyClicks(editor->findChild<QPlainTextEdit*>(QStringLiteral("textField")),
                         QStringLiteral("x"));
        QCOMPARE(editorError(editor), QString());
        QTest::keyClick(editor, Qt::Key_Escape);
        QVERIFY(dialogGone("MessageEditorDialog"));
        QVERIFY(serverMessages().isEmpty());
    }

    // 318 letters plus "bcd" is 321 typed; only "bc" fits, so the text stops at 320 and the
    // counter reads 320/320.
    void editorKeepsTheTextWithin320Characters() {
        open();
        QDialog* editor = openEditor();
        QVERIFY(editor);
        auto* textField = editor->findChild<QPlainTextEdit*>(QStringLiteral("textField"));
        textField->setFocus();
        QTest::keyClicks(textField, QString(318, u'a'));
        QTest::keyClicks(textField, QStringLiteral("bcd"));
        QCOMPARE(textField->toPlainText(), QString(318, u'a') + QStringLiteral("bc"));
        QCOMPARE(editor->findChild<QLabel*>(QStringLiteral("textCounter"))->text(),
                 QStringLiteral("320/320"));
        QTest::keyClick(editor, Qt::Key_Escape);
    }

    // The title's 60-character limit counts characters as the server does (an emoji is one):
    // a stored title opens whole in the editor, and what is added past the limit keeps only
    // the whole characters that fit, which the server then accepts.
    void titleLimitCountsCharacters_data() {
        const QString smile = QStringLiteral("😀");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("kept");
        QTest::newRow("60 emoji, one more") << smile.repeated(60) << smile << smile.repeated(60);
        QTest::newRow("a letter and 30 emoji, 30 more")
            << QStringLiteral("a") + smile.repeated(30) << smile.repeated(30)
            << QStringLiteral("a") + smile.repeated(59);
        QTest::newRow("59 letters, two emoji")
            << QString(59, u'a') << smile + smile << QString(59, u'a') + smile;
    }
    void titleLimitCountsCharacters() {
        QFETCH(QString, stored);
        QFETCH(QString, added);
        QFETCH(QString, kept);
        // The title is created through the server first, showing the server accepts 60 such
        // characters.
        QCOMPARE(ctx->call("POST", QStringLiteral("/standard-messages"),
                           {{"title", stored}, {"text", "Texte"}})
                     .status,
                 201);
        open();
        chooseAction(stored, QStringLiteral("Modifier"));
        QDialog* editor = dialog("MessageEditorDialog");
        QVERIFY(editor);
        auto* title = editor->findChild<QLineEdit*>(QStringLiteral("titleField"));
        QCOMPARE(title->text(), stored);
        // Moves the cursor to the end without selecting, so the insert appends.
        title->end(false);
        title->insert(added);
        QCOMPARE(title->text(), kept);
        press(editor, "editorSave");
        QVERIFY(noticeShown(QStringLiteral("✓ Message prédéfini modifié")));
        QCOMPARE(serverMessages(), QStringList{kept + QStringLiteral("|Texte")});
    }

    // Create, modify (from the menu), delete (the question dismissed first): each reaches the
    // server, says so and reloads the list.
    void createModifyDelete() {
        ctx->call("POST", QStringLiteral("/standard-messages"),
                  {{"title", "Annulation"}, {"text", "Votre rendez-vous est annulé."}});
        open();
        // One seeded message, so the list page shows and not the empty one.
        QCOMPARE(body(), int(list));

        QDialog* editor = openEditor();
        QVERIFY(editor);
        fill(editor, QStringLiteral("Rappel"), QStringLiteral("N'oubliez pas demain."));
        press(editor, "editorSave");
        QVERIFY(noticeShown(QStringLiteral("✓ Message prédéfini créé")));
        QTRY_COMPARE(screen->messages().size(), 2);
        QCOMPARE(screen->messages().first().title, QStringLiteral("Rappel"));  // server's order

        chooseAction(QStringLiteral("Annulation"), QStringLiteral("Modifier"));
        editor = dialog("MessageEditorDialog");
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Modifier le message"));
        QCOMPARE(editor->findChild<QPlainTextEdit*>(QStringLiteral("textField"))->toPlainText(),
                 QStringLiteral("Votre rendez-vous est annulé."));
        fill(editor, QStringLiteral("Annulation RDV"), QStringLiteral("RDV annulé."));
        QTest::keyClick(editor->findChild<QLineEdit*>(QStringLiteral("titleField")),
                        Qt::Key_Return);  // Enter in the title saves
        QVERIFY(noticeShown(QStringLiteral("✓ Message prédéfini modifié")));
        QTRY_VERIFY(tile(QStringLiteral("Annulation RDV")));

        // The first delete is dismissed with Escape; the server must still hold both messages.
        chooseAction(QStringLiteral("Rappel"), QStringLiteral("Supprimer"));
        QDialog* question = dialog("ConfirmDialog");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel*>(QStringLiteral("confirmText"))->text(),
                 QStringLiteral("« Rappel » sera supprimé définitivement."));
        QTest::keyClick(question, Qt::Key_Escape);
        QVERIFY(dialogGone("ConfirmDialog"));
        QCOMPARE(serverMessages().size(), 2);

        chooseAction(QStringLiteral("Rappel"), QStringLiteral("Supprimer"));
        question = dialog("ConfirmDialog");
        QVERIFY(question);
        press(question, "confirmYes");
        QVERIFY(noticeShown(QStringLiteral("Message prédéfini supprimé")));
        QTRY_COMPARE(screen->messages().size(), 1);
        QCOMPARE(serverMessages(), QStringList{"Annulation RDV|RDV annulé."});
    }

    // A message deleted elsewhere: the server's refusal in a notice, the list not reloaded.
    void serverRefusalShownInANotice() {
        const qint64 id = ctx->call("POST", QStringLiteral("/standard-messages"),
                                    {{"title", "Rappel"}, {"text", "À demain."}})
                              .json()["message"]
                              .toObject()["id"]
                              .toInteger();
        open();
        // Deleted directly on the server after the screen loaded, so the tile is still shown.
        ctx->call("DELETE", QStringLiteral("/standard-messages/%1").arg(id));
        chooseAction(QStringLiteral("Rappel"), QStringLiteral("Modifier"));
        QDialog* editor = dialog("MessageEditorDialog");
        QVERIFY(editor);
        // Saved unchanged; the server answers that the message was not found.
        press(editor, "editorSave");
        QVERIFY(noticeShown(QStringLiteral("Message introuvable")));
        // The deleted message is still listed, showing that the refusal did not reload the list.
        QCOMPARE(screen->messages().size(), 1);
        QVERIFY(!screen->isLoading());
    }

    // Title and text are trimmed at both ends before they are posted; inner newlines and spaces
    // are kept.
    void sendsTheTrimmedValues() {
        ScriptedHttpServer scripted;
        openScripted(scripted, R"({"messages":[]})");
        QDialog* editor = openEditor();
        QVERIFY(editor);
        fill(editor, QStringLiteral("  Rappel \t"), QStringLiteral("\n  Bonjour,\nà demain  \n"));
        press(editor, "editorSave");
        const auto posted = [&] {
            QList<QJsonObject> bodies;
            for (const auto& request : scripted.requestsTo("/api/standard-messages"))
                if (request.method == "POST")
                    bodies.append(QJsonDocument::fromJson(request.body).object());
            return bodies;
        };
        // The POST is sent asynchronously, so its arrival is polled.
        QTRY_COMPARE(posted().size(), 1);
        QCOMPARE(posted().first(),
                 (QJsonObject{{"title", "Rappel"}, {"text", "Bonjour,\nà demain"}}));
    }

    // An answer without a "messages" key reads as an empty list, not as an error; the empty page
    // shows with its title and the refresh button hidden.
    void answerWithoutMessagesIsEmpty() {
        ScriptedHttpServer scripted;
        openScripted(scripted, R"({"count":0})");
        QCOMPARE(body(), int(empty));
        QVERIFY(!screen->error());
        QVERIFY(ctx->app->require<QLabel>(QStringLiteral("messagesEmptyTitle"))->isVisible());
        QVERIFY(!ctx->app->require<QWidget>(QStringLiteral("refreshButton"))->isVisible());
    }

    // The empty state's lines get the height of their text at the width they are given, at the
    // page widths of a 1366 × 900 screen, of the minimum window and of a wide one.
    void emptyStateShowsItsWholeText_data() {
        QTest::addColumn<QSize>("page");
        QTest::newRow("1366 × 900 less the side bar") << QSize(1116, 900);
        QTest::newRow("minimum window less the side bar") << QSize(710, 640);
        QTest::newRow("wide") << QSize(1670, 1000);
    }
    // The window is resized before the page opens so the labels lay out at that width. Each label
    // must be at least as tall as heightForWidth at its width, so no line is cut off.
    void emptyStateShowsItsWholeText() {
        QFETCH(QSize, page);
        ctx->app->window.resize(page);
        open();
        QCOMPARE(body(), int(empty));
        for (const char* name : {"messagesEmptyTitle", "messagesEmptySubtitle"}) {
            auto* line = ctx->app->require<QLabel>(QLatin1String(name));
            QTRY_VERIFY(line->isVisible());
            QVERIFY2(line->height() >= line->heightForWidth(line->width()), name);
        }
    }

    // Dropping the server makes the reload fail. The error is kept in screen->error(), but the
    // list page and its tiles stay shown and the error label stays hidden.
    void failedReloadKeepsTheList() {
        ctx->call("POST", QStringLiteral("/standard-messages"),
                  {{"title", "Rappel"}, {"text", "À demain."}});
        open();
        QCOMPARE(body(), int(list));
        ctx->server.reset();  // the server is gone
        ctx->app->click(QStringLiteral("refreshButton"));
        QTRY_VERIFY(!screen->isLoading() && screen->error().has_value());
        QCOMPARE(screen->error(),
                 std::optional<QString>(QStringLiteral("Impossible de charger les messages")));
        QCOMPARE(body(), int(list));
        QVERIFY(tile(QStringLiteral("Rappel"))->isVisible());
        QVERIFY(!ctx->app->require<QLabel>(QStringLiteral("messagesError"))->isVisible());
    }

    // Through the shell: the text exactly as stored reaches the composer, which comes in front;
    // the notice quotes the title.
    void transferFillsTheComposer() {
        const QString text = QStringLiteral("Bonjour {{nom}},\n\nvotre  commande est prête 🎉");
        ctx->call("POST", QStringLiteral("/standard-messages"),
                  {{"title", "Commande"}, {"text", text}});
        // The page is reached through HomeScreen instead of open(), so the transfer runs through
        // the shell's own callback.
        auto* home = new HomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(home);
        home->select(HomeScreen::Page::standardMessages);
        screen =
            static_cast<StandardMessagesScreen*>(home->page(HomeScreen::Page::standardMessages));
        QTRY_COMPARE(screen->messages().size(), 1);
        auto* composer = static_cast<SendSmsScreen*>(home->page(HomeScreen::Page::send));
        // Text already in the composer must be replaced by the transferred text, not added to.
        composer->_messageCtrl->setPlainText(QStringLiteral("déjà écrit"));
        press(tile(QStringLiteral("Commande")), "transferMessage");
        QCOMPARE(home->page(home->selectedIndex()), composer);
        QCOMPARE(composer->_messageCtrl->toPlainText(), text);
        QCOMPARE(notice(), QStringLiteral("« Commande » copié dans le champ de saisie"));
        // The transfer notice lasts 2000 ms, half of the 4000 ms used for save notices.
        QCOMPARE(ctx->app->noticeDuration(notice()), 2000);
    }
};

QTEST_MAIN(TestStandardMessagesScreen)
#include "tst_standard_messages_screen.moc"
