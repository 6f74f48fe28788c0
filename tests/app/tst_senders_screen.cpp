/*
 * Drives the sender-names page, alone or behind the dashboard in the home shell, against the
 * in-process server started with "SmsPro" as the platform's default sender. Administration
 * decisions are made by changing storage or calling the server's SenderNames store, then pushing
 * the matching realtime event to the account through the server hub. The helpers compare the names
 * the screen holds with those stored on the server, both as "name:status" strings, and check
 * notices by their text and their 4000 ms duration. Two tests replace the server with a
 * ScriptedHttpServer to control answers and delays.
 */
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "application/sms_app.h"
#include "core/server_context.h"
#include "realtime/events.h"
#include "screens/home_screen.h"
#include "screens/senders_screen.h"
#include "scripted_http_server.h"
#include "sender_names/sender_names.h"
#include "signed_in_app.h"

// The sender names page through real widgets against the in-process server, following the
// decisions the server pushes.
class TestSendersScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Set by open() or openShell(), and cleared in cleanup() before the context goes away.
    SendersScreen* screen = nullptr;

    // Activates the window and waits until it is active, so keyboard shortcuts such as Ctrl+N
    // reach the screen; then waits for the first load to finish.
    void open() {
        screen = new SendersScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(screen);
        ctx->app->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ctx->app->window));
        QTRY_VERIFY(!screen->isLoading());
    }
    // The shell with the dashboard in front; the sender names page behind it.
    void openShell() {
        // The page is built by the shell but stays hidden behind the dashboard (index 0), so the
        // live-decision tests prove that events reach a page that is not in front.
        auto* home = new HomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(home);
        screen = static_cast<SendersScreen*>(home->page(HomeScreen::Page::senders));
        QCOMPARE(home->selectedIndex(), 0);
        QVERIFY(!screen->isVisible());
        QTRY_VERIFY(!screen->isLoading());
    }
    // Polls within QTest::qWaitFor's default timeout for a visible dialog with that object name
    // under the main window; returns null on timeout, so callers QVERIFY the result.
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            found = ctx->app->window.findChild<QDialog*>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return shown ? found : nullptr;
    }
    // Matches a tile by the text of its senderName label; returns null when no tile has that name.
    QWidget* tile(const QString& name) {
        for (QWidget* t : screen->findChildren<QWidget*>(QStringLiteral("senderTile")))
            if (t->findChild<QLabel*>(QStringLiteral("senderName"))->text() == name) return t;
        return nullptr;
    }
    // "(none)" tells a missing label apart from an empty one; the reason column of
    // decisionsArriveLive uses it for "no reason line".
    QString label(QWidget* parent, const char* name) {
        auto* found = parent->findChild<QLabel*>(QString::fromLatin1(name));
        return found ? found->text() : QStringLiteral("(none)");
    }
    bool hasDefaultCard() {
        return screen->findChild<QWidget*>(QStringLiteral("defaultSenderCard")) != nullptr;
    }
    // Asked for, for 4 seconds (notices show one after the other).
    bool noticeShown(const QString& text) {
        // Waits until the notice text is asked for, then requires the 4-second duration.
        return QTest::qWaitFor([&] { return ctx->app->noticesAsked.contains(text); }) &&
               ctx->app->noticeDuration(text) == 4000;
    }
    // Uses the same "name:status" form as stored(), so the two lists compare directly.
    QStringList shown() {
        QStringList list;
        for (const SenderName& s : screen->senders()) list.append(s.name + u':' + s.status);
        return list;
    }
    QStringList stored() {
        QStringList list;
        for (const QJsonValue& s :
             ctx->call("GET", QStringLiteral("/senders")).json()["senders"].toArray())
            list.append(s["name"].toString() + u':' + s["status"].toString());
        return list;
    }
    // Creates a request through the HTTP API as the signed-in client and returns the new id from
    // the answer.
    qint64 request(const QString& name) {
        return ctx->call("POST", QStringLiteral("/senders"), {{"name", name}})
            .json()["sender"]
            .toObject()["id"]
            .toInteger();
    }
    // Only announces; the state change itself must already be in storage, since the screen reloads
    // from the server when it gets the event.
    void push(const QString& event, const QJsonObject& payload) {
        ctx->server->server->hub().emitToAccount(ctx->accountId, event, payload);
    }
    // "Ctrl+N" is sent as a key press to the screen; any other value is the object name of a
    // button to click.
    QDialog* askFor(const char* shortcutOrButton) {
        if (QByteArray(shortcutOrButton) == "Ctrl+N")
            QTest::keyClick(screen, Qt::Key_N, Qt::ControlModifier);
        else
            QTest::mouseClick(screen->findChild<QWidget*>(QString::fromLatin1(shortcutOrButton)),
                              Qt::LeftButton);
        return dialog("SenderNameDialog");
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    // No realtime connection is made here; tests that push events call connectRealtime themselves,
    // before opening the screen.
    void init() {
        ServerSettings settings = SignedInApp::fastSettings();
        settings.defaultSender = QStringLiteral("SmsPro");
        ctx = std::make_unique<SignedInApp>(settings);
        ctx->signInAsClient();
    }
    void cleanup() {
        screen = nullptr;
        ctx.reset();
    }

    // No names: the information, the default sender and the invitation; a request keeps the
    // default card until the administration approves a name.
    void defaultSenderUntilOneNameIsApproved() {
        ctx->connectRealtime();
        open();
        QVERIFY(screen->findChild<QWidget*>(QStringLiteral("senderInfoCard")));
        QVERIFY(hasDefaultCard());
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral("SmsPro"));
        QCOMPARE(label(screen, "noSenders"),
                 QStringLiteral("Aucun nom personnalisé. Créez-en un !"));

        QDialog* ask = askFor("Ctrl+N");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Nouveau nom d’expéditeur"));
        auto* field = ask->findChild<QLineEdit*>(QStringLiteral("senderNameField"));
        QCOMPARE(ask->focusWidget(), field);
        // The surrounding spaces are trimmed before sending, so the stored name is "MaBoutik".
        QTest::keyClicks(field, QStringLiteral("  MaBoutik "));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(noticeShown(
            QStringLiteral("Demande envoyée — en attente de validation par l’administration.")));
        QTRY_COMPARE(shown(), QStringList{"MaBoutik:pending"});
        QVERIFY(hasDefaultCard());
        QCOMPARE(label(tile(QStringLiteral("MaBoutik")), "senderStatus"),
                 QStringLiteral("En attente de validation"));
        QVERIFY(
            tile(QStringLiteral("MaBoutik"))->findChild<QWidget*>(QStringLiteral("editSender")));

        // The store is changed before the push, so the reload the event triggers already reads
        // "approved".
        ctx->server->server->context().senderNames.approve(screen->senders().first().id,
                                                           std::nullopt);
        push(events::senderStatus, {{"name", "MaBoutik"}, {"status", "approved"}});
        QTRY_COMPARE(shown(), QStringList{"MaBoutik:approved"});
        QVERIFY(
            noticeShown(QStringLiteral("✓ Votre nom d’expéditeur « MaBoutik » a été approuvé !")));
        // Once a name is approved, the default card is gone, and the tile has no edit button but a
        // lock icon.
        QVERIFY(!hasDefaultCard());
        QWidget* approved = tile(QStringLiteral("MaBoutik"));
        QCOMPARE(label(approved, "senderStatus"), QStringLiteral("Approuvé"));
        QVERIFY(!approved->findChild<QWidget*>(QStringLiteral("editSender")));
        QVERIFY(approved->findChild<QWidget*>(QStringLiteral("lockedIcon")));
    }

    // Each decision reloads the list and is announced, also while another page is in front.
    void decisionsArriveLive_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("storage");  // what the administration did, in storage
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("reason");  // on the tile, "(none)" for no line
        // The statements have no WHERE clause; each test stores a single row, "Boutik", so that
        // row is the one they change.
        const QString rejectWithReason = QStringLiteral(
            "UPDATE sender_names SET status = 'rejected', reject_reason = 'Nom réservé'");
        const QString rejectWithout =
            QStringLiteral("UPDATE sender_names SET status = 'rejected', reject_reason = NULL");
        QTest::newRow("rejected with a reason")
            << events::senderStatus
            << QJsonObject{{"name", "Boutik"}, {"status", "rejected"}, {"reason", "Nom réservé"}}
            << rejectWithReason << "✗ Votre nom d’expéditeur « Boutik » a été rejeté : Nom réservé"
            << "Raison : Nom réservé";
        QTest::newRow("rejected without a reason")
            << events::senderStatus << QJsonObject{{"name", "Boutik"}, {"status", "rejected"}}
            << rejectWithout << "✗ Votre nom d’expéditeur « Boutik » a été rejeté"
            << "(none)";
        // A JSON null reason is treated like a missing one: no reason in the notice and no reason
        // line on the tile.
        QTest::newRow("rejected with a null reason")
            << events::senderStatus
            << QJsonObject{{"name", "Boutik"}, {"status", "rejected"}, {"reason", QJsonValue()}}
            << rejectWithout << "✗ Votre nom d’expéditeur « Boutik » a été rejeté"
            << "(none)";
        QTest::newRow("renamed") << events::senderUpdated << QJsonObject{{"name", "Boutik2"}}
                                 << "UPDATE sender_names SET name = 'Boutik2', name_key = 'boutik2'"
                                 << "Votre nom d’expéditeur a été modifié : « Boutik2 »"
                                 << "(none)";
        QTest::newRow("deleted") << events::senderDeleted << QJsonObject{{"name", "Boutik"}}
                                 << "DELETE FROM sender_names"
                                 << "Votre nom d’expéditeur « Boutik » a été supprimé par "
                                    "l’administration"
                                 << "(none)";
    }
    void decisionsArriveLive() {
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, storage);
        QFETCH(QString, notice);
        QFETCH(QString, reason);
        // The request is made before the shell opens, so the first load already shows "Boutik" as
        // pending.
        request(QStringLiteral("Boutik"));
        ctx->connectRealtime();
        openShell();
        QCOMPARE(shown(), QStringList{"Boutik:pending"});
        ctx->server->db().run(storage, {});
        push(event, payload);
        QVERIFY(noticeShown(notice));
        QTRY_COMPARE(shown(), stored());
        QTRY_VERIFY(!screen->isLoading());
        // After a deletion no tile is left, so the reason line is only checked when a name
        // remains.
        if (!screen->senders().isEmpty())
            QCOMPARE(label(tile(screen->senders().first().name), "senderReason"), reason);
    }

    // Only sender events trigger a reload or a notice; other realtime kinds are ignored.
    void otherEventsAreIgnored() {
        open();
        screen->_onRealtimeEvent(RealtimeEvent::messageNew, {{"name", "x"}});
        screen->_onRealtimeEvent(RealtimeEvent::creditsUpdate, {{"credits", 5}});
        QVERIFY(!screen->isLoading());
        QVERIFY(ctx->app->noticesAsked.isEmpty());
    }

    // The rename field stops at 11 characters; the request field takes more and the server's
    // refusal of the naming rule comes back in a notice.
    void renameAndTheNamingRule() {
        request(QStringLiteral("Boutik"));
        open();
        QDialog* ask = askFor("Ctrl+N");
        QVERIFY(ask);
        auto* field = ask->findChild<QLineEdit*>(QStringLiteral("senderNameField"));
        // The request field has no 11-character cap, so the 16-character name is sent and refused
        // by the server's naming rule; storage stays unchanged.
        QTest::keyClicks(field, QStringLiteral("MaGrandeBoutique"));
        QCOMPARE(field->text(), QStringLiteral("MaGrandeBoutique"));
        QTest::mouseClick(ask->findChild<QWidget*>(QStringLiteral("senderDialogOk")),
                          Qt::LeftButton);
        QVERIFY(
            noticeShown(QStringLiteral("Le nom d’expéditeur doit faire 3 à 11 caractères "
                                       "(lettres, chiffres, espaces)")));
        QCOMPARE(stored(), QStringList{"Boutik:pending"});

        QTest::mouseClick(
            tile(QStringLiteral("Boutik"))->findChild<QWidget*>(QStringLiteral("editSender")),
            Qt::LeftButton);
        ask = dialog("SenderNameDialog");
        QVERIFY(ask);
        QCOMPARE(ask->windowTitle(), QStringLiteral("Modifier « Boutik »"));
        field = ask->findChild<QLineEdit*>(QStringLiteral("senderNameField"));
        QCOMPARE(field->text(), QStringLiteral("Boutik"));
        // Puts the cursor at the end so the typed letters are appended: "Boutik" (6) + "ABCDE" (5)
        // reaches the cap of 11, and "FGH" is dropped.
        field->end(false);
        QTest::keyClicks(field, QStringLiteral("ABCDEFGH"));
        QCOMPARE(field->text(), QStringLiteral("BoutikABCDE"));  // no twelfth character
        QCOMPARE(ask->findChild<QLabel*>(QStringLiteral("senderNameCounter"))->text(),
                 QStringLiteral("11/11"));
        QTest::keyClick(field, Qt::Key_Enter);
        QVERIFY(noticeShown(QStringLiteral("✓ Nom modifié : « BoutikABCDE »")));
        QTRY_COMPARE(shown(), QStringList{"BoutikABCDE:pending"});

        // Withdrawn: the question dismissed first sends nothing.
        QTest::mouseClick(tile(QStringLiteral("BoutikABCDE"))
                              ->findChild<QWidget*>(QStringLiteral("deleteSender")),
                          Qt::LeftButton);
        // Dismissing the question with Escape must send nothing; only the second attempt,
        // confirmed with "confirmYes", deletes the name.
        QDialog* question = dialog("ConfirmDialog");
        QVERIFY(question);
        QCOMPARE(question->findChild<QLabel*>(QStringLiteral("confirmText"))->text(),
                 QStringLiteral("Supprimer le nom d’expéditeur « BoutikABCDE » ?"));
        QTest::keyClick(question, Qt::Key_Escape);
        QTRY_VERIFY(!question->isVisible());
        QCOMPARE(stored(), QStringList{"BoutikABCDE:pending"});
        QTest::mouseClick(tile(QStringLiteral("BoutikABCDE"))
                              ->findChild<QWidget*>(QStringLiteral("deleteSender")),
                          Qt::LeftButton);
        question = dialog("ConfirmDialog");
        QVERIFY(question);
        QTest::mouseClick(question->findChild<QWidget*>(QStringLiteral("confirmYes")),
                          Qt::LeftButton);
        QVERIFY(noticeShown(QStringLiteral("Nom d’expéditeur supprimé")));
        QTRY_VERIFY(stored().isEmpty() && screen->senders().isEmpty());
    }

    // A spaces-only name closes the dialog without a request, a reload or a notice.
    void blankNameSendsNothing() {
        open();
        QDialog* ask = askFor("newSenderButton");
        QVERIFY(ask);
        QTest::keyClicks(ask->findChild<QLineEdit*>(QStringLiteral("senderNameField")),
                         QStringLiteral("    "));
        QTest::keyClick(ask, Qt::Key_Return);
        QTRY_VERIFY(!ask->isVisible());
        QVERIFY(!screen->isLoading());
        QVERIFY(ctx->app->noticesAsked.isEmpty());
        QVERIFY(stored().isEmpty());
    }

    // Decisions that arrive while a reload is under way start exactly one more, whose answer
    // (the latest state) is the one shown.
    void decisionsDuringAReloadCostOneMore() {
        // Points the client at the scripted server and gives the session a token and user without
        // signing in. Each load asks for both "/api/senders" and "/api/dashboard".
        ScriptedHttpServer scripted;
        test::wait(ServerConfig::setServer(scripted.address()));
        ctx->app->session._applySession(
            QJsonDocument::fromJson(R"({"token":"t","user":{"id":1,"name":"A"}})").object());
        scripted.scriptJson("/api/senders", 200, R"({"senders":[]})");
        scripted.scriptJson("/api/dashboard", 200, "{}");
        open();
        // The second answer is held back for 400 ms, so the reload started by the first event is
        // still under way.
        ScriptedHttpServer::Answer slow;
        slow.body = R"({"senders":[{"id":1,"name":"Boutik","status":"pending"}]})";
        slow.headerDelay = std::chrono::milliseconds(400);
        scripted.script("/api/senders", slow);
        const QJsonObject approved{{"name", "Boutik"}, {"status", "approved"}};
        screen->_onRealtimeEvent(RealtimeEvent::senderStatus, approved);
        QTRY_COMPARE(scripted.requestsTo("/api/senders").size(), 2);
        scripted.scriptJson("/api/senders", 200,
                            R"({"senders":[{"id":1,"name":"Boutik","status":"approved"}]})");
        // Three events during that reload lead to one more request (3 in total), whose "approved"
        // answer is the one shown. Each of the 4 events is still announced.
        for (int i = 0; i < 3; ++i) screen->_onRealtimeEvent(RealtimeEvent::senderStatus, approved);
        QTRY_COMPARE(shown(), QStringList{"Boutik:approved"});
        QTRY_VERIFY(!screen->isLoading());
        QCOMPARE(scripted.requestsTo("/api/senders").size(), 3);
        QCOMPARE(ctx->app->noticesAsked.count(
                     QStringLiteral("✓ Votre nom d’expéditeur « Boutik » a été approuvé !")),
                 4);
    }

    // The platform's default name is asked with each load: a change on the server shows at the
    // next one, without signing in again.
    void defaultSenderNameFollowsTheServer() {
        // The restarted server has a new default name; a plain _load on the same screen shows it
        // without signing in again.
        open();
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral("SmsPro"));
        ServerSettings settings = ctx->server->settings();
        settings.defaultSender = QStringLiteral("Platef");
        ctx->server->restart(settings);
        test::wait(ServerConfig::setServer(ctx->server->address()));
        test::wait(screen->_load());
        QCOMPARE(screen->defaultSenderName(), QStringLiteral("Platef"));
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral("Platef"));
    }

    // The default name survives an answer of spaces, and a failed "/dashboard".
    void blankDefaultSenderNameKeepsTheLastOne() {
        // An answer of spaces on the first load falls back to "Vantiro". A padded name is shown as
        // sent (" Platef "). A later blank answer or a 500 keeps the last name, and the failed
        // "/dashboard" leaves the screen's error unset.
        ScriptedHttpServer scripted;
        test::wait(ServerConfig::setServer(scripted.address()));
        ctx->app->session._applySession(
            QJsonDocument::fromJson(R"({"token":"t","user":{"id":1,"name":"A"}})").object());
        scripted.scriptJson("/api/senders", 200, R"({"senders":[]})");
        scripted.scriptJson("/api/dashboard", 200, R"({"default_sender_name":"   "})");
        open();
        QCOMPARE(screen->defaultSenderName(), QStringLiteral("Vantiro"));
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral("Vantiro"));

        scripted.scriptJson("/api/dashboard", 200, R"({"default_sender_name":" Platef "})");
        test::wait(screen->_load());
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral(" Platef "));
        QCOMPARE(scripted.requestsTo("/api/dashboard").size(), 2);
        scripted.scriptJson("/api/dashboard", 200, R"({"default_sender_name":"  "})");
        test::wait(screen->_load());
        QCOMPARE(scripted.requestsTo("/api/dashboard").size(), 3);  // the spaces were read
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral(" Platef "));
        scripted.scriptJson("/api/dashboard", 500, R"({"error":"panne"})");
        test::wait(screen->_load());
        QCOMPARE(scripted.requestsTo("/api/dashboard").size(), 4);  // and the failure met
        QCOMPARE(label(screen, "defaultSenderName"), QStringLiteral(" Platef "));
        QVERIFY(!screen->error());
    }
};

// Same test entry point and moc include as the composer suite.
QTEST_MAIN(TestSendersScreen)
#include "tst_senders_screen.moc"
