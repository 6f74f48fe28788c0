/*
 * Exercises the client home shell with real widgets against a fresh in-process server. A test
 * signs in as the administrator, registers and signs in a client, or restores a stored session,
 * then pushes a HomeScreen onto the harness navigator and shows the window. Widgets are tapped by
 * object name, then the test inspects the navigator's top and depth, the shell's lazily built
 * pages, shortcut routing, the hand-over channel to the composer, and how an ended session leads
 * to a single sign-in screen. cleanup clears the raw shell pointer, then destroys the harness
 * before the server.
 */
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "app_harness.h"
#include "application/sms_app.h"
#include "screens/dashboard_screen.h"
#include "screens/history_screen.h"
#include "screens/home_screen.h"
#include "server_fixture.h"
#include "services/settings.h"
#include "utils/observable_text.h"
#include "wait.h"

// The client shell through real widgets, signed in against the in-process platform server.
class TestHomeScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> server;
    std::unique_ptr<AppHarness> app;
    HomeScreen* home = nullptr;

    // An empty email skips login and leaves nobody signed in; the server address is set before
    // login so the session talks to this fixture.
    void open(const QString& email, const QString& password) {
        server = std::make_unique<ServerFixture>();
        app = std::make_unique<AppHarness>();
        test::wait(ServerConfig::setServer(server->address()));
        if (!email.isEmpty()) test::wait(app->session.login(email, password));
        home = new HomeScreen(app->session, app->realtime);
        app->navigator->push(home);
        app->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app->window));
    }
    // Registers the client through the server's probe first; status 201 confirms the account
    // exists before the app logs in with the same email and password.
    void openAsClient(const QString& name = QStringLiteral("Aina Rabe")) {
        server = std::make_unique<ServerFixture>();
        const auto reply =
            server->probe->post(QStringLiteral("/api/auth/register"),
                                QJsonDocument(QJsonObject{{"name", name},
                                                          {"email", "aina@vantiro.test"},
                                                          {"phone", "0341234567"},
                                                          {"password", "secret1"}})
                                    .toJson());
        QCOMPARE(reply.status, 201);
        app = std::make_unique<AppHarness>();
        test::wait(ServerConfig::setServer(server->address()));
        test::wait(
            app->session.login(QStringLiteral("aina@vantiro.test"), QStringLiteral("secret1")));
        home = new HomeScreen(app->session, app->realtime);
        app->navigator->push(home);
        app->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app->window));
    }
    // Fails with the missing name instead of clicking a null target.
    void tap(const QString& name) {
        auto* target = app->find<QWidget>(name);
        QVERIFY2(target, qPrintable(name));
        QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    // home goes first because the shell was pushed into the harness's navigator; the harness then
    // goes before the server it talks to.
    void cleanup() {
        home = nullptr;
        app.reset();
        server.reset();
    }

    void clientSeesNoAdministrationLink() {
        openAsClient();
        QVERIFY(!app->find<QPushButton>(QStringLiteral("linkAdmin")));
        QVERIFY(app->find<QPushButton>(QStringLiteral("linkTopup")));
        QVERIFY(app->find<QPushButton>(QStringLiteral("linkProfile")));
        // The badge shows the first letter of the name; the full name and email sit in tooltips.
        QCOMPARE(app->find<QLabel>(QStringLiteral("accountBadge"))->text(), QStringLiteral("A"));
        QCOMPARE(app->find<QLabel>(QStringLiteral("accountName"))->toolTip(),
                 QStringLiteral("Aina Rabe"));
        QCOMPARE(app->find<QLabel>(QStringLiteral("accountEmail"))->toolTip(),
                 QStringLiteral("aina@vantiro.test"));
    }

    // The account's name as registered, markup included, in the side bar and its tooltip.
    void accountNameShownAsTyped() {
        // The label holds the raw name and no label renders it as bold. The tooltip holds the
        // escaped form, so the tags appear as typed.
        openAsClient(QStringLiteral("<b>Aina</b>"));
        QCOMPARE(app->require<QLabel>(QStringLiteral("accountName"))->text(),
                 QStringLiteral("<b>Aina</b>"));
        QCOMPARE(AppHarness::labelsReadingMarkup(app->window, QStringLiteral("<b>Aina</b>")),
                 QStringList());
        QVERIFY(app->require<QLabel>(QStringLiteral("accountName"))
                    ->toolTip()
                    .contains(QStringLiteral("&lt;b&gt;Aina&lt;/b&gt;")));
    }

    void administratorOpensTheConsole() {
        open(QString::fromLatin1(ServerFixture::adminEmail),
             QString::fromLatin1(ServerFixture::adminPassword));
        QVERIFY(app->find<QPushButton>(QStringLiteral("linkAdmin")));
        // The console is pushed above the shell (depth 2), and the back button pops it.
        tap(QStringLiteral("linkAdmin"));
        QCOMPARE(app->topName(), QStringLiteral("AdminHomeScreen"));
        QCOMPARE(app->navigator->depth(), 2);
        tap(QStringLiteral("backButton"));
        QCOMPARE(app->topName(), QStringLiteral("HomeScreen"));
        tap(QStringLiteral("linkTopup"));
        QCOMPARE(app->topName(), QStringLiteral("TopupScreen"));
        // Pops the topup screen so the shell is on top again before the next tap.
        app->navigator->pop();
        tap(QStringLiteral("linkProfile"));
        QCOMPARE(app->topName(), QStringLiteral("ProfileScreen"));
    }

    void badgeWithoutNameShowsQuestionMark() {
        // The server refuses a blank name, so the account comes from a stored session.
        app = std::make_unique<AppHarness>();
        app->secrets.entries.insert(QStringLiteral("auth_token"), QStringLiteral("t"));
        openSettings().setValue(QStringLiteral("auth_user"),
                                QStringLiteral(R"({"id":4,"name":"","email":"x@y.mg"})"));
        test::wait(app->session.restore());
        home = new HomeScreen(app->session, app->realtime);
        app->navigator->push(home);
        QCOMPARE(app->find<QLabel>(QStringLiteral("accountBadge"))->text(), QStringLiteral("?"));
        // Each pushReplacement builds a new shell, so the badge and name are read again from the
        // session as it is now.
        app->navigator->pushReplacement(new HomeScreen(app->session, app->realtime));
        test::wait(app->session.logout());  // nobody signed in at all
        app->navigator->pushReplacement(new HomeScreen(app->session, app->realtime));
        QCOMPARE(app->find<QLabel>(QStringLiteral("accountBadge"))->text(), QStringLiteral("?"));
        QCOMPARE(app->find<QLabel>(QStringLiteral("accountName"))->text(), QString());
    }

    // The shell builds its first page only; every other page is built when it is first shown,
    // then kept alive (never built twice).
    void pagesAreBuiltWhenFirstShownThenStayAlive() {
        // Taps run from the last page back to the first, so each page is built by its own first
        // tap rather than by an earlier one; page 0 exists from the start.
        openAsClient();
        QCOMPARE(home->selectedIndex(), 0);
        const QStringList entries{"navDashboard", "navSend",    "navHistory",         "navReplies",
                                  "navContacts",  "navSenders", "navStandardMessages"};
        const QStringList pages{"DashboardScreen",       "SendSmsScreen",  "HistoryScreen",
                                "RepliesScreen",         "ContactsScreen", "SendersScreen",
                                "StandardMessagesScreen"};
        QVERIFY(home->builtPage(0));
        for (int i = 1; i < 7; ++i) {
            QVERIFY2(!home->builtPage(i), qPrintable(pages[i]));
            QVERIFY2(!app->find<QWidget>(pages[i]), qPrintable(pages[i]));
        }
        QList<QWidget*> created(7, nullptr);
        for (int i = 6; i >= 0; --i) {
            tap(entries[i]);
            QCOMPARE(home->selectedIndex(), i);
            created[i] = home->builtPage(i);
            QVERIFY2(created[i] && created[i]->isVisible(), qPrintable(pages[i]));
            QCOMPARE(created[i]->objectName(), pages[i]);
        }
        tap(entries[2]);
        // Changes the history page's own state, so the second pass can show that the same instance
        // kept it.
        tap(QStringLiteral("filterFailed"));  // the history's own state: its status filter
        for (int i = 0; i < 7; ++i) {
            tap(entries[i]);
            QCOMPARE(home->builtPage(i), created[i]);  // never recreated
            // Exactly one widget per page name exists, so no hidden second copy was built.
            QCOMPARE(app->window.findChildren<QWidget*>(pages[i]).size(), 1);
        }
        QCOMPARE(static_cast<HistoryScreen*>(home->builtPage(2))->filter(),
                 std::optional<QString>(QStringLiteral("failed")));
        QVERIFY(app->require<QPushButton>(QStringLiteral("filterFailed"))->isChecked());
        QCOMPARE(app->find<QWidget>(QStringLiteral("navHistory"))->toolTip(),
                 QStringLiteral("Historique"));
    }

    // A message sent while the history was never shown (its "message:new" came meanwhile) is
    // there when the history is first shown.
    void pageFirstShownAfterAnEventShowsIt() {
        openAsClient();
        app->realtime.connect();
        // Waits until the hub counts this client's socket as authenticated, so the message:new
        // sent next reaches the app while the history page does not exist yet.
        QTRY_COMPARE_WITH_TIMEOUT(server->server->hub().authenticatedCount(), 1, 10000);
        QVERIFY(!home->builtPage(int(HomeScreen::Page::history)));
        // Sent through the probe with the session's token, outside the app's own API client.
        const auto sent = server->probe->call(
            "POST", QStringLiteral("/api/sms/send"),
            QJsonDocument(QJsonObject{{"to", QJsonArray{"+261341111111"}}, {"text", "Bonjour"}})
                .toJson(),
            *app->session.token());
        QCOMPARE(sent.status, 200);
        tap(QStringLiteral("navHistory"));
        auto* history = home->builtPage(int(HomeScreen::Page::history));
        QVERIFY(history && history->isVisible());
        QTRY_COMPARE(history->findChildren<QWidget*>(QStringLiteral("historyList")).size(), 1);
        QTRY_VERIFY(static_cast<HistoryScreen*>(history)->messages().size() == 1);
        QCOMPARE(static_cast<HistoryScreen*>(history)->messages().first().text,
                 QStringLiteral("Bonjour"));
    }

    // Three living pages each take Ctrl+N; it reaches only the one in front, with nothing above.
    void ctrlNOpensTheDialogOfThePageInFront_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("contacts") << int(HomeScreen::Page::contacts) << "ContactEditorDialog";
        QTest::newRow("sender names") << int(HomeScreen::Page::senders) << "SenderNameDialog";
        QTest::newRow("predefined messages")
            << int(HomeScreen::Page::standardMessages) << "MessageEditorDialog";
    }
    void ctrlNOpensTheDialogOfThePageInFront() {
        QFETCH(int, page);
        QFETCH(QString, dialog);
        openAsClient();
        // The window must be active for the shortcut to reach it.
        app->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app->window));
        home->select(page);
        QTest::keyClick(&app->window, Qt::Key_N, Qt::ControlModifier);
        QDialog* shown = nullptr;
        QTRY_VERIFY((shown = app->window.findChild<QDialog*>(dialog)) && shown->isVisible());
        // Exactly one dialog exists after the shortcut. Escape then only hides it, which is why
        // the final check looks at visibility rather than count.
        QCOMPARE(app->window.findChildren<QDialog*>().size(), 1);
        QTest::keyClick(shown, Qt::Key_Escape);
        QTRY_VERIFY(!shown->isVisible());

        tap(QStringLiteral("linkProfile"));  // a screen above the shell takes no Ctrl+N
        QTest::keyClick(&app->window, Qt::Key_N, Qt::ControlModifier);
        // Lets any shortcut handling run before checking that no dialog became visible.
        QCoreApplication::processEvents();
        for (QDialog* d : app->window.findChildren<QDialog*>()) QVERIFY(!d->isVisible());
    }

    // The side bar, the stack and the hand-over read one table of pages.
    void pagesComeFromOneTable() {
        openAsClient();
        // For each of the seven entries, the side-bar widget named in the table carries the
        // table's label as its tooltip, and the entry's id selects the same page as its position.
        const auto& table = HomeScreen::pages();
        QCOMPARE(table.size(), 7);
        for (int i = 0; i < table.size(); ++i) {
            auto* entry = app->require<QWidget>(QString::fromLatin1(table[i].objectName));
            QCOMPARE(entry->toolTip(), QString::fromUtf8(table[i].label));
            QCOMPARE(home->page(table[i].id), home->page(i));
        }
        // Handing text to the composer also switches the shell to the send page.
        home->_transferToSend(QStringLiteral("x"));
        QCOMPARE(home->page(home->selectedIndex())->objectName(), QStringLiteral("SendSmsScreen"));
    }

    // The composer stops observing the hand-over channel before the channel goes: when the
    // composer is destroyed with the shell, the channel is still there and observed by nobody
    // (the AddressSanitizer run of the screen tests also catches a read of a freed channel).
    void shellGoesAwayCleanly() {
        openAsClient();
        // Once page() has built the composer, it is the channel's only observer.
        ObservableText& channel = home->sendPrefill();
        QWidget* composer = home->page(HomeScreen::Page::send);  // built when first asked for
        QCOMPARE(channel.observers(), 1);
        std::optional<qsizetype> observersLeft;
        // Records the observer count at the moment the composer is destroyed; 0 means it stopped
        // observing while the channel still existed.
        connect(composer, &QObject::destroyed, this, [&] { observersLeft = channel.observers(); });
        QPointer<HomeScreen> shell(home);
        home = nullptr;
        // Replacing the shell destroys it together with its pages; QTRY waits in case the deletion
        // is deferred.
        app->navigator->pushReplacement(new QWidget);
        QTRY_VERIFY(!shell);
        QCOMPARE(observersLeft, std::optional<qsizetype>(0));
    }

    // The session ends on the server; the dashboard's reload is refused twice (its counters
    // and its activity): one sign-in screen, whose typed text the second refusal leaves alone.
    void oneExpiryOneSignInScreen() {
        openAsClient();
        auto* dashboard = static_cast<DashboardScreen*>(home->page(HomeScreen::Page::dashboard));
        // Waits for the dashboard's first load to end with nothing in flight, so the two requests
        // counted next come from the reload alone.
        QTRY_VERIFY(!dashboard->isLoading());
        QTRY_COMPARE(app->api.inFlight(), 0);
        // Ends the session on the server with the app's token, so every later request from the app
        // is refused.
        QCOMPARE(
            server->probe->post(QStringLiteral("/api/auth/logout"), "{}", *app->session.token())
                .status,
            200);
        dashboard->_onRealtime();  // a reload: the counters and the activity, both refused
        QCOMPARE(app->api.inFlight(), 2);
        QTRY_COMPARE(app->topName(), QStringLiteral("LoginScreen"));
        QPointer<QWidget> login = app->navigator->top();
        auto* email = app->require<QLineEdit>(QStringLiteral("emailFieldEdit"));
        // Types before the second refusal arrives, so the test can show that this refusal neither
        // replaces the sign-in screen nor clears its field.
        QTest::keyClicks(email, QStringLiteral("aina@"));
        QTRY_COMPARE(app->api.inFlight(), 0);
        // Both refusals are done, yet hookRuns is 1: the navigator still holds only the first
        // sign-in screen and the typed text is intact.
        QCOMPARE(app->hookRuns, 1);
        QCOMPARE(app->navigator->depth(), 1);
        QCOMPARE(app->navigator->top(), login.data());
        QCOMPARE(email->text(), QStringLiteral("aina@"));
    }

    void signOutLeavesOnlyTheSignInScreen() {
        openAsClient();
        app->realtime.connect();
        QTRY_COMPARE_WITH_TIMEOUT(server->server->hub().authenticatedCount(), 1, 10000);
        // Confirms that a screen was above the shell, then pops back so signOut is tapped on the
        // shell itself.
        tap(QStringLiteral("linkProfile"));  // a screen above the shell
        QCOMPARE(app->navigator->depth(), 2);
        app->navigator->pop();
        tap(QStringLiteral("signOut"));
        QTRY_COMPARE(app->topName(), QStringLiteral("LoginScreen"));
        QCOMPARE(app->navigator->depth(), 1);
        // pop fails on the single remaining screen, so nothing leads back to the shell.
        QVERIFY(!app->navigator->pop());  // no back action leads to the shell
        QVERIFY(!app->session.token());
        // Sign-out also drops the token, the realtime socket and the stored secret, and the server
        // eventually sees no connection at all.
        QVERIFY(!app->realtime.hasSocket());
        QVERIFY(!app->secrets.entries.contains(QStringLiteral("auth_token")));
        QTRY_COMPARE_WITH_TIMEOUT(server->server->hub().connectionCount(), 0, 10000);
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
