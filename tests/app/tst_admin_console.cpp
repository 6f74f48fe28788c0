/*
 * Drives the administration console end to end through its real widgets. Each test gets a fresh
 * SignedInApp from init, seeds the in-process server through its probe or by writing to its
 * database, then opens an AdminHomeScreen and works its four pages with clicks, key presses and
 * dialogs. The helpers at the top wrap server calls and widget lookups by object name. The page
 * accessors cast console pages 0 to 3 to their screen types, so they rely on that page order.
 * Confirmation answers are scripted ahead and reset around every test, and cleanup clears the
 * console pointer before releasing the context.
 */
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "application/sms_app.h"
#include "config.h"
#include "screens/admin_clients_screen.h"
#include "screens/admin_dashboard_screen.h"
#include "screens/admin_home_screen.h"
#include "screens/admin_senders_screen.h"
#include "screens/admin_topups_screen.h"
#include "scripted_channel.h"
#include "scripted_http_server.h"
#include "services/sms_reader.h"
#include "signed_in_app.h"
#include "ui/dialogs.h"
#include "ui/segmented_switch.h"
#include "ui/sidebar.h"
#include "utils/reload_gate.h"

using namespace std::chrono_literals;

// The administration console through real widgets against the in-process server: the shell,
// its dashboard, the accounts page, sender-name moderation and the payment check.
class TestAdminConsole : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Set by open() or by tests that build the screen themselves, and cleared in cleanup. Every
    // page accessor dereferences it, so they may only be used after one of those.
    AdminHomeScreen* console = nullptr;

    // A client registered through the server; answers its token.
    QString client(const QString& name, const QString& email,
                   const QString& phone = QStringLiteral("0341234567")) {
        // Registers through the public sign-up endpoint with a fixed password. The default phone
        // is the one later expected in the top-up transfer band of topupDecisions.
        const auto reply = ctx->server->probe->post(
            QStringLiteral("/api/auth/register"),
            QJsonDocument(
                QJsonObject{
                    {"name", name}, {"email", email}, {"phone", phone}, {"password", "secret1"}})
                .toJson());
        // Only the token is kept; tests pass it as the bearer for the client's own calls such as
        // sender and top-up requests.
        return reply.json()["token"].toString();
    }
    // Files a sender-name request as that client and returns the id found under sender.id. Tests
    // match tiles and database rows against it. A new request counts as pending, as the dashboard
    // counter and the pending filter expect.
    qint64 requestSender(const QString& token, const QString& name) {
        return ctx->server->probe
            ->post(QStringLiteral("/api/senders"),
                   QJsonDocument(QJsonObject{{"name", name}}).toJson(), token)
            .json()["sender"]
            .toObject()["id"]
            .toInteger();
    }
    // Signs in as administrator before the screen is built, since the console is constructed with
    // the session and realtime objects. It then waits for the dashboard's first statistics, so no
    // test races the initial load.
    void open() {
        ctx->signInAsAdmin();
        console = new AdminHomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(console);
        QTRY_VERIFY(dashboard()->stats().has_value());
    }
    // Indexes 0 to 3 are the dashboard, accounts, senders and top-ups pages, the order the sidebar
    // and Ctrl+1…4 follow in shell(). static_cast checks nothing, so another page order would hand
    // back the wrong type.
    AdminDashboardScreen* dashboard() const {
        return static_cast<AdminDashboardScreen*>(console->page(0));
    }
    AdminClientsScreen* accounts() const {
        return static_cast<AdminClientsScreen*>(console->page(1));
    }
    AdminSendersScreen* senders() const {
        return static_cast<AdminSendersScreen*>(console->page(2));
    }
    AdminTopupsScreen* topups() const { return static_cast<AdminTopupsScreen*>(console->page(3)); }
    // Waits until a visible dialog with that object name exists under the main window, then
    // returns it. QTRY_VERIFY returns from its enclosing function on failure, so it sits in a void
    // lambda. On timeout the test is failed and the pointer may still be null or hidden.
    QDialog* dialog(const QString& name) const {
        QDialog* found = nullptr;
        [&] {
            QTRY_VERIFY((found = ctx->app->window.findChild<QDialog*>(name)) && found->isVisible());
        }();
        return found;
    }
    // Does not wait. A dialog that no longer exists and one that is only hidden both count as
    // closed.
    bool dialogOpen(const QString& name) const {
        auto* d = ctx->app->window.findChild<QDialog*>(name);
        return d && d->isVisible();
    }
    // Every dialog here names its accept button dialogConfirm; the tests use Escape for the cancel
    // path.
    void confirmDialog(QDialog* d) {
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("dialogConfirm")),
                          Qt::LeftButton);
    }
    // Reads the shown text of the statValue label inside a dashboard card, so counters compare as
    // strings such as "3".
    QString statValue(const QString& card) const {
        return ctx->app->require<QWidget>(card)
            ->findChild<QLabel*>(QStringLiteral("statValue"))
            ->text();
    }
    // Gives the label text of each tile with the given object name, in findChildren order. A label
    // carrying a fullText property gives that instead of its displayed text, so a name shortened
    // on screen still compares whole.
    QStringList tileNames(QWidget* page, const char* tile, const char* label) const {
        QStringList names;
        for (QWidget* w : page->findChildren<QWidget*>(QLatin1String(tile)))
            names.append(
                w->findChild<QLabel*>(QLatin1String(label))->property("fullText").isValid()
                    ? w->findChild<QLabel*>(QLatin1String(label))->property("fullText").toString()
                    : w->findChild<QLabel*>(QLatin1String(label))->text());
        return names;
    }

private Q_SLOTS:
    // Runs once per test binary, before any SignedInApp exists.
    void initTestCase() { prepareApplication(); }
    void init() {
        // Each test function, and each data row, gets a new app and server, so accounts seeded by
        // one never reach the next. Confirmation keeps its scripted answers and recorded questions
        // at class level, hence the reset.
        ctx = std::make_unique<SignedInApp>();
        Confirmation::reset();
    }
    void cleanup() {
        // The pointer is cleared before the app that shows the console is released. Confirmation
        // is reset again so an unused scripted answer cannot carry over.
        console = nullptr;
        ctx.reset();
        Confirmation::reset();
    }

    // Opens on the dashboard; the quick actions, the side bar and Ctrl+1…4 switch pages, which
    // keep their state; sign-out leaves only the sign-in screen.
    void shell() {
        open();
        QCOMPARE(console->index(), 0);
        auto* bar = console->findChild<Sidebar*>();
        // The sidebar mirrors the current page: entry 0 is selected on arrival.
        QVERIFY(bar->entries()[0]->isSelected());
        ctx->app->click(QStringLiteral("quickSenders"));
        QCOMPARE(console->index(), 2);
        QVERIFY(bar->entries()[2]->isSelected() && !bar->entries()[0]->isSelected());
        // The approved filter chosen here is the state checked again after leaving the page and
        // coming back.
        senders()->findChild<SegmentedSwitch*>()->segment(QStringLiteral("approved"))->click();
        QCOMPARE(senders()->status(), QStringLiteral("approved"));
        // Returns to the dashboard, since the quick top-ups action lives there.
        console->onNavigate(0);
        ctx->app->click(QStringLiteral("quickTopups"));
        QCOMPARE(console->index(), 3);
        // The key press goes to the console itself, so shortcuts work whatever page is shown.
        // Ctrl+2 gives index 1 because the shortcuts count from one.
        QTest::keyClick(console, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(console->index(), 1);
        // Text typed before leaving the accounts page; it must survive the round trip through
        // Ctrl+3 and back to Ctrl+2.
        accounts()->findChild<QLineEdit*>(QStringLiteral("accountsSearch"))->setText("x");
        QTest::keyClick(console, Qt::Key_3, Qt::ControlModifier);
        QCOMPARE(senders()->status(), QStringLiteral("approved"));
        QTest::keyClick(console, Qt::Key_2, Qt::ControlModifier);
        QCOMPARE(accounts()->findChild<QLineEdit*>(QStringLiteral("accountsSearch"))->text(),
                 QStringLiteral("x"));

        // Sign-out must unwind the navigator down to the sign-in screen alone and clear the
        // session's user, not just push the sign-in page on top.
        ctx->app->click(QStringLiteral("adminSignOut"));
        QTRY_COMPARE(ctx->app->topName(), QStringLiteral("LoginScreen"));
        QCOMPARE(ctx->app->navigator->depth(), 1);
        QVERIFY(!ctx->app->session.user().has_value());
    }

    void aboutBox() {
        open();
        // The text is read from qt_msgbox_label, the label QMessageBox creates. The version comes
        // from AppConfig, so the check follows the build.
        ctx->app->click(QStringLiteral("adminAbout"));
        QDialog* about = dialog(QStringLiteral("adminAboutBox"));
        const QString text = about->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
        QVERIFY(text.contains(QStringLiteral("Vantiro")));
        QVERIFY2(text.contains(QStringLiteral("Version %1").arg(AppConfig::version)),
                 qPrintable(text));
        // The wait covers a dialog that hides or is deleted later.
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen(QStringLiteral("adminAboutBox")));
    }

    void dashboardCounters() {
        // Two clients and three sender requests exist before the console opens, so the first load
        // must show 2 clients and 3 pending. The senders chip is highlighted; the top-ups chip,
        // with nothing waiting, is not.
        const QString a = client(QStringLiteral("Aina"), QStringLiteral("aina@vantiro.test"));
        const QString b = client(QStringLiteral("Bako"), QStringLiteral("bako@vantiro.test"));
        requestSender(a, QStringLiteral("Aina Shop"));
        requestSender(a, QStringLiteral("Aina Promo"));
        requestSender(b, QStringLiteral("Bako Store"));
        open();
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("platformClients"))->text(),
                 QStringLiteral("2 clients"));
        QCOMPARE(ctx->app->require<QWidget>(QStringLiteral("chipSenders"))
                     ->property("highlighted")
                     .toBool(),
                 true);
        QCOMPARE(ctx->app->require<QWidget>(QStringLiteral("chipTopups"))
                     ->property("highlighted")
                     .toBool(),
                 false);
        QCOMPARE(ctx->app->require<QWidget>(QStringLiteral("quickSenders"))
                     ->findChild<QLabel*>(QStringLiteral("actionState"))
                     ->text(),
                 QStringLiteral("à traiter"));
        QCOMPARE(ctx->app->require<QWidget>(QStringLiteral("quickTopups"))
                     ->findChild<QLabel*>(QStringLiteral("actionState"))
                     ->text(),
                 QStringLiteral("aucune en attente"));
        QCOMPARE(statValue(QStringLiteral("statPending")), QStringLiteral("3"));
        // No message has been sent in this test, so nothing can be undelivered.
        QCOMPARE(statValue(QStringLiteral("statUndelivered")), QStringLiteral("0"));

        // A change on the server reaches the page through "admin:stats", without a spinner.
        ctx->connectRealtime();
        // The reload counter is read after connecting, so only the event's reload can raise it.
        // Counting starts instead of watching the spinner proves the refresh ran even though
        // isLoading must stay false.
        const int before = dashboard()->_reloads().started();
        requestSender(b, QStringLiteral("Bako Promo"));
        // A fourth request moves the counter from 3 to 4 only through the realtime push. The 10000
        // ms limit leaves room for the socket round trip.
        QTRY_COMPARE_WITH_TIMEOUT(statValue(QStringLiteral("statPending")), QStringLiteral("4"),
                                  10000);
        QVERIFY(dashboard()->_reloads().started() > before);
        QVERIFY(!dashboard()->isLoading());
    }

    // An answer whose counters cannot be read shows the error, never counters at 0.
    void unreadableStats_data() {
        // Each row is an HTTP 200 body whose stats field is missing, null or not an object, or
        // whose top level is an array. None may be read as counters of zero.
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("stats a number") << QByteArray(R"({"stats": 5})");
        QTest::newRow("stats a list") << QByteArray(R"({"stats": [1, 2]})");
        QTest::newRow("stats null") << QByteArray(R"({"stats": null})");
        QTest::newRow("no stats") << QByteArray(R"({"clients": 3})");
        QTest::newRow("a list") << QByteArray(R"([{"clients": 3}])");
    }
    void unreadableStats() {
        QFETCH(QByteArray, answer);
        // Signs in against the in-process server first, then points the app at the scripted server
        // before building the console. The console's stat requests are therefore the ones that
        // meet the scripted answers.
        ctx->signInAsAdmin();
        ScriptedHttpServer scripted;
        test::wait(ServerConfig::setServer(scripted.address()));
        scripted.scriptJson("/api/admin/stats", 200, answer);
        // The daily series gets a valid empty answer, so the error can only come from the stats
        // body.
        scripted.scriptJson("/api/admin/stats/daily", 200, R"({"days": []})");
        console = new AdminHomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(console);
        // Waits for the load to end, not for the error label, then checks that no statistics were
        // kept.
        QTRY_VERIFY(!dashboard()->isLoading());
        QVERIFY(!dashboard()->stats().has_value());
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("adminDashboardError"))->text(),
                 QStringLiteral("Impossible de charger les statistiques"));
    }

    void accountSearch_data() {
        // empty is the expected text of the empty-list label, or "" when tiles remain. The rows
        // show a blank query listing both clients, newest first, and a query that is trimmed and
        // ignores case. Phone digits also match. The empty message quotes the query untrimmed, so
        // " zz " appears with its spaces inside the quotes.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("empty");
        QTest::newRow("spaces only") << "   " << QStringList{"Bako Rasoa", "Aina Rabe"} << "";
        QTest::newRow("part of a name, capitals, spaces")
            << "  RABE " << QStringList{"Aina Rabe"} << "";
        QTest::newRow("digits of a phone") << "9988" << QStringList{"Bako Rasoa"} << "";
        QTest::newRow("nothing") << " zz " << QStringList{}
                                 << QStringLiteral("Aucun résultat pour «  zz  ».");
    }
    void accountSearch() {
        QFETCH(QString, query);
        QFETCH(QStringList, names);
        QFETCH(QString, empty);
        client(QStringLiteral("Aina Rabe"), QStringLiteral("aina@vantiro.test"));
        client(QStringLiteral("Bako Rasoa"), QStringLiteral("bako@vantiro.test"),
               QStringLiteral("0349988776"));
        open();
        console->onNavigate(1);
        // Both clients must be loaded before typing, so the filter runs on the full list.
        QTRY_COMPARE(accounts()->users().size(), 2);
        auto* search = accounts()->findChild<QLineEdit*>(QStringLiteral("accountsSearch"));
        search->setText(query);
        // Tiles are compared right after setText, so the filter is expected to apply without any
        // event-loop wait.
        QCOMPARE(tileNames(accounts(), "clientTile", "clientName"), names);
        if (!empty.isEmpty())
            QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("accountsListEmpty"))->text(), empty);
        // A click on the list already shown changes nothing: the search stays.
        accounts()->findChild<SegmentedSwitch*>()->segment(QStringLiteral("clients"))->click();
        QCOMPARE(search->text(), query);
        QCOMPARE(tileNames(accounts(), "clientTile", "clientName"), names);
        // The other list: the field empties and every administrator shows, oneself without
        // buttons.
        accounts()->findChild<SegmentedSwitch*>()->segment(QStringLiteral("admins"))->click();
        QCOMPARE(search->text(), QString());
        QCOMPARE(search->placeholderText(), QStringLiteral("Rechercher un administrateur…"));
        // The signed-in administrator is the only one and is labelled as oneself; its tile carries
        // no delete button.
        QCOMPARE(tileNames(accounts(), "adminTile", "adminName"),
                 QStringList{QStringLiteral("Administrateur (vous)")});
        QVERIFY(!accounts()
                     ->findChild<QWidget*>(QStringLiteral("adminTile"))
                     ->findChild<QToolButton*>(QStringLiteral("deleteButton")));
    }

    void balanceChips_data() {
        QTest::addColumn<qint64>("credits");
        QTest::addColumn<QString>("expiry");  // "+N"/"-N" seconds from now, a text, or ""
        QTest::addColumn<QString>("chip");
        // An expired date shows 0 with the expired mark even though 40 credits stay stored. No
        // date with 0 credits shows plain 0. A future date shows the count. A text that is not a
        // date is not treated as expired, so its count shows.
        QTest::newRow("expired yesterday, balance kept") << 40LL << "-86400"
                                                         << "0 SMS (expiré)";
        QTest::newRow("no validity, nothing") << 0LL << ""
                                              << "0 SMS";
        QTest::newRow("one, valid") << 1LL << "+86400"
                                    << "1 SMS";
        QTest::newRow("unreadable validity") << 5LL << "bientôt"
                                             << "5 SMS";
    }
    void balanceChips() {
        QFETCH(qint64, credits);
        QFETCH(QString, expiry);
        QFETCH(QString, chip);
        client(QStringLiteral("Aina Rabe"), QStringLiteral("aina@vantiro.test"));
        // Relative offsets become an absolute ISO date in UTC at run time; "-86400" gives one day
        // before now. Other texts are stored unchanged.
        QString stored = expiry;
        if (expiry.startsWith(u'+') || expiry.startsWith(u'-'))
            stored =
                QDateTime::currentDateTimeUtc().addSecs(expiry.toLongLong()).toString(Qt::ISODate);
        // Writes straight to the database so states the API might not produce, such as an
        // unreadable date, can be set. An empty expiry becomes a null QString variant, which is
        // bound as SQL NULL.
        ctx->server->db().run(QStringLiteral("UPDATE accounts SET credits = ?, credits_expiry = ? "
                                             "WHERE email = 'aina@vantiro.test'"),
                              {credits, stored.isEmpty() ? QVariant(QMetaType(QMetaType::QString))
                                                         : QVariant(stored)});
        open();
        console->onNavigate(1);
        QTRY_COMPARE(accounts()->users().size(), 1);
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("balanceChip"))->text(), chip);
    }

    // Refused adjustments keep the dialog open with the notice; an accepted one goes to the server
    // with its sign and its note.
    void creditAdjustment() {
        client(QStringLiteral("Aina Rabe"), QStringLiteral("aina@vantiro.test"));
        open();
        console->onNavigate(1);
        QTRY_COMPARE(accounts()->users().size(), 1);
        // The start balance is read from the page, so the expected result is before + 25 whatever
        // a new account starts with.
        const qint64 before = accounts()->users()[0].credits;
        ctx->app->click(QStringLiteral("adjustButton"));
        QDialog* d = dialog(QStringLiteral("CreditsDialog"));
        auto* amount = d->findChild<QLineEdit*>(QStringLiteral("creditsAmount"));
        // Zero, empty, non-numeric, fractional and double-signed amounts are each refused. The
        // dialog must stay open every time, and the same notice is asked 5 times in all.
        for (const char* refused : {"0", "", "abc", "1.5", "+-3"}) {
            amount->setText(QLatin1String(refused));
            confirmDialog(d);
            QVERIFY2(d->isVisible(), refused);
        }
        QCOMPARE(ctx->app->noticesAsked.count(QStringLiteral("Saisissez un ajustement non nul")),
                 5);
        // Surrounding spaces and an explicit plus sign are accepted. The note must reach the
        // server trimmed to "Geste".
        amount->setText(QStringLiteral(" +25 "));
        d->findChild<QLineEdit*>(QStringLiteral("creditsNote"))->setText(QStringLiteral(" Geste "));
        confirmDialog(d);
        // The success notice carries before + 25. A start of 10, for example, gives "✓ Nouveau
        // solde : 35 SMS".
        const QString done = QStringLiteral("✓ Nouveau solde : %1 SMS").arg(before + 25);
        QTRY_VERIFY(ctx->app->noticesAsked.contains(done));
        // The database is fresh, so the only admin_adjust transaction is this one and one() reads
        // its note.
        QCOMPARE(ctx->server->db()
                     .one(QStringLiteral("SELECT note FROM transactions WHERE type = "
                                         "'admin_adjust'"))
                     ->text(0),
                 QStringLiteral("Geste"));
        // The list shows the new balance as well as the notice.
        QTRY_COMPARE(accounts()->users()[0].credits, before + 25);
    }

    // The edit dialog sends an empty phone as null and a password exactly as typed; the other
    // administrator is then demoted after its question, and a third one removed after its own.
    void administratorActions() {
        // The client is promoted through the admin role endpoint, giving the console a second
        // administrator besides the signed-in one.
        const QString other = client(QStringLiteral("Hery"), QStringLiteral("hery@vantiro.test"));
        const qint64 heryId = ctx->server->probe->get(QStringLiteral("/api/auth/me"), other)
                                  .json()["user"]
                                  .toObject()["id"]
                                  .toInteger();
        QCOMPARE(ctx->server->probe
                     ->call("PATCH", QStringLiteral("/api/admin/users/%1/role").arg(heryId),
                            R"({"role":"admin"})", ctx->server->adminToken())
                     .status,
                 200);
        open();
        console->onNavigate(1);
        QTRY_COMPARE(accounts()->admins().size(), 2);
        accounts()->setSegment(QStringLiteral("admins"));
        QWidget* hery = nullptr;
        // Tiles are matched by their accountId property, not by position.
        for (QWidget* tile : accounts()->findChildren<QWidget*>(QStringLiteral("adminTile")))
            if (tile->property("accountId").toLongLong() == heryId) hery = tile;
        QVERIFY(hery);
        QTest::mouseClick(hery->findChild<QToolButton*>(QStringLiteral("editButton")),
                          Qt::LeftButton);
        QDialog* d = dialog(QStringLiteral("EditAdminDialog"));
        // The cleared phone must reach the server as NULL, checked on the row. The password keeps
        // its inner and outer spaces, proven by signing in with exactly " pass 42 ".
        d->findChild<QLineEdit*>(QStringLiteral("editPhone"))->clear();
        d->findChild<QLineEdit*>(QStringLiteral("editPassword"))
            ->setText(QStringLiteral(" pass 42 "));
        confirmDialog(d);
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral("✓ Administrateur modifié")));
        QVERIFY(ctx->server->db()
                    .one(QStringLiteral("SELECT phone FROM accounts WHERE id = ?"), {heryId})
                    ->isNull(0));
        QVERIFY(
            !ctx->server->signIn(QStringLiteral("hery@vantiro.test"), QStringLiteral(" pass 42 "))
                 .isEmpty());

        // Yes is answered in advance and _demote is called directly. The recorded question's title
        // quotes the account name.
        Confirmation::setNextAnswer(true);
        for (const AdminAccount& admin : accounts()->admins())
            if (admin.id == heryId) accounts()->_demote(admin);
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral("Hery est redevenu client")));
        QCOMPARE(Confirmation::asked().last().title, QStringLiteral("Rétrograder « Hery » ?"));
        QTRY_COMPARE(accounts()->admins().size(), 1);
        // After the demotion the page stays on the admins list.
        QCOMPARE(accounts()->segment(), QStringLiteral("admins"));

        const QString third = client(QStringLiteral("Lova"), QStringLiteral("lova@vantiro.test"));
        const qint64 lovaId = ctx->server->probe->get(QStringLiteral("/api/auth/me"), third)
                                  .json()["user"]
                                  .toObject()["id"]
                                  .toInteger();
        QCOMPARE(ctx->server->probe
                     ->call("PATCH", QStringLiteral("/api/admin/users/%1/role").arg(lovaId),
                            R"({"role":"admin"})", ctx->server->adminToken())
                     .status,
                 200);
        // adminRefresh reloads the lists so the newly promoted account appears.
        ctx->app->click(QStringLiteral("adminRefresh"));
        QTRY_COMPARE(accounts()->admins().size(), 2);
        Confirmation::setNextAnswer(true);
        for (const AdminAccount& admin : accounts()->admins())
            if (admin.id == lovaId) accounts()->_deleteAdmin(admin);
        QTRY_COMPARE(accounts()->admins().size(), 1);
        // The account row is gone from the database, not only from the list.
        QVERIFY(!ctx->server->db().one(QStringLiteral("SELECT 1 FROM accounts WHERE id = ?"),
                                       {lovaId}));
    }

    void senderTilesAndDecisions() {
        const QString a = client(QStringLiteral("Aina"), QStringLiteral("aina@vantiro.test"));
        const qint64 pending = requestSender(a, QStringLiteral("Aina Shop"));
        const qint64 refused = requestSender(a, QStringLiteral("Aina Promo"));
        // The rejection with a reason is made through ctx->call after signing in as administrator,
        // before the console exists.
        ctx->signInAsAdmin();
        ctx->call("POST", QStringLiteral("/admin/senders/%1/reject").arg(refused),
                  {{"reason", "Marque"}});
        console = new AdminHomeScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(console);
        console->onNavigate(2);
        // The page opens on the pending filter, so only the untouched request shows, with an
        // approve button and no status icon.
        QTRY_COMPARE(senders()->senders().size(), 1);
        QWidget* tile = senders()->findChild<QWidget*>(QStringLiteral("senderTile"));
        QVERIFY(tile->findChild<QPushButton*>(QStringLiteral("approveButton")));
        QVERIFY(!tile->findChild<QLabel*>(QStringLiteral("statusIcon")));

        senders()->setStatus(QStringLiteral("all"));
        QTRY_COMPARE(senders()->senders().size(), 2);
        const auto tiles = senders()->findChildren<QWidget*>(QStringLiteral("senderTile"));
        // Tile order is not assumed; the rejected tile is picked by its senderId property.
        QWidget* rejected =
            tiles[0]->property("senderId").toLongLong() == refused ? tiles[0] : tiles[1];
        QCOMPARE(rejected->findChild<QLabel*>(QStringLiteral("senderReason"))->text(),
                 QStringLiteral("Raison : Marque"));
        // A rejected request shows the status value "other" on its icon and has no approve button.
        QCOMPARE(rejected->findChild<QLabel*>(QStringLiteral("statusIcon"))->property("status"),
                 QVariant("other"));
        QVERIFY(!rejected->findChild<QPushButton*>(QStringLiteral("approveButton")));

        // Rejection with an empty reason.
        senders()->setStatus(QStringLiteral("pending"));
        QTRY_COMPARE(senders()->senders().size(), 1);
        // Confirming with no reason typed is accepted. The request leaves the pending list, and
        // its database status becomes rejected.
        ctx->app->click(QStringLiteral("rejectButton"));
        QDialog* d = dialog(QStringLiteral("RejectDialog"));
        QCOMPARE(d->windowTitle(), QStringLiteral("Rejeter « Aina Shop »"));
        confirmDialog(d);
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral("Nom d’expéditeur rejeté")));
        QTRY_COMPARE(senders()->senders().size(), 0);
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("sendersListEmpty"))->text(),
                 QStringLiteral("Aucune demande pour ce statut."));
        QCOMPARE(ctx->server->db()
                     .one(QStringLiteral("SELECT status FROM sender_names WHERE id = ?"), {pending})
                     ->text(0),
                 QStringLiteral("rejected"));
    }

    void addSenderDialog_data() {
        // Valid names have 3 to 11 letters, digits or spaces. Two characters, an accented letter
        // or a hyphen are refused. A leading space is trimmed, so " Soa Shop 2" passes and is
        // stored as "Soa Shop 2", 10 characters.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("two characters") << "Ab" << false;
        QTest::newRow("an accent") << "Café" << false;
        QTest::newRow("a hyphen") << "Soa-Shop" << false;
        QTest::newRow("words and digits, a space before") << " Soa Shop 2" << true;
    }
    void addSenderDialog() {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        client(QStringLiteral("Aina"), QStringLiteral("aina@vantiro.test"));
        open();
        console->onNavigate(2);
        QTRY_VERIFY(!senders()->isLoading());
        ctx->app->click(QStringLiteral("addSenderButton"));
        QDialog* d = dialog(QStringLiteral("AddSenderDialog"));
        // With one client registered, the combo preselects it, shown as name — email.
        QCOMPARE(d->findChild<QComboBox*>(QStringLiteral("addClient"))->currentText(),
                 QStringLiteral("Aina — aina@vantiro.test"));
        d->findChild<QLineEdit*>(QStringLiteral("addName"))->setText(name);
        confirmDialog(d);
        // A refused name leaves the dialog open, and the last notice states the rule.
        if (!accepted) {
            QVERIFY(d->isVisible());
            QCOMPARE(
                ctx->app->noticesAsked.last(),
                QStringLiteral("Nom invalide : 3 à 11 caractères (lettres, chiffres, espaces)"));
            return;
        }
        QTRY_VERIFY(
            ctx->app->noticesAsked.contains(QStringLiteral("✓ « Soa Shop 2 » ajouté à Aina")));
        // After the add the page shows the approved filter, where the new name is listed at once.
        QCOMPARE(senders()->status(), QStringLiteral("approved"));
        QTRY_COMPARE(senders()->senders().size(), 1);
        QCOMPARE(senders()->senders()[0].name, QStringLiteral("Soa Shop 2"));
    }

    void addSenderWithoutClients() {
        // With no client registered, the add button only raises a notice and never builds the
        // dialog.
        open();
        console->onNavigate(2);
        ctx->app->click(QStringLiteral("addSenderButton"));
        QTRY_VERIFY(ctx->app->noticesAsked.contains(
            QStringLiteral("Aucun client — créez d’abord un compte client.")));
        QVERIFY(!ctx->app->window.findChild<QDialog*>(QStringLiteral("AddSenderDialog")));
    }

    // "admin:new-sender" reloads the pending list only; "admin:stats" every list.
    void senderEvents() {
        open();
        console->onNavigate(2);
        // The first load must end first, so the baseline count excludes it.
        QTRY_VERIFY(!senders()->_reloads().isRunning());
        int started = senders()->_reloads().started();
        // _dispatch delivers the event as the realtime channel would. On the pending filter, the
        // new-sender event starts exactly one reload.
        ctx->app->realtime._dispatch(RealtimeEvent::adminNewSender, QJsonObject{});
        QTRY_COMPARE(senders()->_reloads().started(), started + 1);
        senders()->setStatus(QStringLiteral("approved"));
        QTRY_VERIFY(!senders()->_reloads().isRunning());
        started = senders()->_reloads().started();
        ctx->app->realtime._dispatch(RealtimeEvent::adminNewSender, QJsonObject{});
        // On the approved filter the same event must start nothing. A short fixed wait gives a
        // wrong reload time to start before the count is compared.
        QTest::qWait(50);
        QCOMPARE(senders()->_reloads().started(), started);
        // The stats event reloads whatever filter is shown, and again without the loading state.
        ctx->app->realtime._dispatch(RealtimeEvent::adminStats, QJsonObject{});
        QTRY_COMPARE(senders()->_reloads().started(), started + 1);
        QVERIFY(!senders()->isLoading());
    }

    void orangeMoneySenders_data() {
        // Only the sender address decides: both word orders are accepted, but not the first word
        // alone nor a phone number.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("orangeMoney");
        QTest::newRow("OrangeMoney") << "OrangeMoney" << true;
        QTest::newRow("Money Orange") << "Money Orange" << true;
        QTest::newRow("a phone number") << "+261320000000" << false;
        QTest::newRow("Orange alone") << "Orange" << false;
    }
    void orangeMoneySenders() {
        QFETCH(QString, address);
        QFETCH(bool, orangeMoney);
        // The body and time fields hold dummy values; only the address varies.
        QCOMPARE(AdminTopupsScreen::_isOrangeMoneySms({address, QStringLiteral("x"), 0}),
                 orangeMoney);
    }

    // The payment check against a scripted inbox: the notices and their durations, the SMS shown
    // before the approval.
    void paymentCheck_data() {
        // An empty notice means the found-SMS dialog must open instead. duration is the expected
        // notice time in ms: 4000 for a blank id or no SMS access, 6000 for an id not found.
        QTest::addColumn<QString>("transId");
        QTest::addColumn<bool>("permission");
        QTest::addColumn<QString>("notice");  // "" when the found-SMS dialog opens
        QTest::addColumn<qint64>("duration");
        // The inbox holds 4 messages, but the text counts only the 3 whose sender passes the
        // address check. The phone-number message does hold the sought id, yet it is skipped.
        const QString inbox3 = QStringLiteral(
            "Trans Id « PP260804.1241.B82579 » introuvable dans les 3 SMS Orange Money récents. "
            "Vérifiez manuellement ou rejetez la demande.");
        // A blank id counts as none and is reported before any inbox access.
        QTest::newRow("no Trans Id")
            << "   " << true << "Le client n’a pas fourni de Trans Id pour cette demande" << 4000LL;
        QTest::newRow("no access") << "PP260804.1241.B82579" << false
                                   << "Accès aux SMS refusé — autorisez la lecture des SMS dans "
                                      "les paramètres"
                                   << 4000LL;
        QTest::newRow("not in the 3 Orange Money SMS")
            << " PP260804.1241.B82579 " << true << inbox3 << 6000LL;
        // A percent sign followed by a digit must appear literally in the notice, not be taken as
        // an arg() placeholder.
        QTest::newRow("a percent sign in the Trans Id")
            << "PP%1" << true
            << QStringLiteral(
                   "Trans Id « PP%1 » introuvable dans les 3 SMS Orange Money récents. "
                   "Vérifiez manuellement ou rejetez la demande.")
            << 6000LL;
        // The id is matched ignoring case and as part of a longer word. The inbox holds it in
        // lower case with extra characters on each side; the dialog shows it as searched.
        QTest::newRow("found, lower-cased, inside a longer id")
            << "CI251203.0915.A1B2C3" << true << "" << 0LL;
    }
    void paymentCheck() {
        QFETCH(QString, transId);
        QFETCH(bool, permission);
        QFETCH(QString, notice);
        QFETCH(qint64, duration);
        // The channel is named by SmsReader::channelName. grantInbox supplies the messages, and
        // the answers map overrides single calls below.
        ScriptedChannel platform(QLatin1String(SmsReader::channelName));
        // Every message has the same fixed local time, so the sender line can be compared exactly.
        const qint64 at = QDateTime(QDate(2026, 12, 3), QTime(9, 15)).toMSecsSinceEpoch();
        platform.grantInbox({
            {"OrangeMoney", "Votre transfert de 5000 Ar. Trans Id: PP111111.1111.AAAAAA", at},
            {"+261340000000", "Trans Id PP260804.1241.B82579", at},
            {"Money Orange", "Recu 22500 Ar de 0341234567. Trans id: xci251203.0915.a1b2c3z", at},
            {"ORANGEMONEY", "Recu 40000 Ar. Trans Id: PP999999.9999.ZZZZZZ", at},
        });
        if (!permission) {
            // Both the permission check and the permission request answer false, so no prompt can
            // grant access.
            platform.answers[QStringLiteral("hasSmsPermission")] = ScriptedChannel::value(false);
            platform.answers[QStringLiteral("requestSmsPermission")] =
                ScriptedChannel::value(false);
        }
        open();
        console->onNavigate(3);
        // _verifyPayment is called directly with a hand-built request whose id 999 is not on the
        // server.
        AdminTopupRequest topup;
        topup.id = 999;
        topup.omTransferId = transId;
        topups()->_verifyPayment(topup);
        if (!notice.isEmpty()) {
            QTRY_VERIFY(ctx->app->noticesAsked.contains(notice));
            // noticeDuration gives how long the app asked that notice to stay.
            QCOMPARE(ctx->app->noticeDuration(notice), duration);
            QVERIFY(!dialogOpen(QStringLiteral("FoundSmsDialog")));
            return;
        }
        QDialog* d = dialog(QStringLiteral("FoundSmsDialog"));
        QCOMPARE(d->findChild<QLabel*>(QStringLiteral("foundTransId"))->text(),
                 QStringLiteral("Trans Id recherché : CI251203.0915.A1B2C3"));
        QVERIFY(
            d->findChild<QLabel*>(QStringLiteral("foundBody"))->text().startsWith("Recu 22500"));
        QCOMPARE(d->findChild<QLabel*>(QStringLiteral("foundFrom"))->text(),
                 QStringLiteral("Money Orange • 03/12/2026 09:15"));
        // "Annuler" sends nothing.
        QTest::keyClick(d, Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen(QStringLiteral("FoundSmsDialog")));
        // The short wait lets a wrongly sent approval produce its notice before the test checks
        // that it did not.
        QTest::qWait(50);
        QVERIFY(
            !ctx->app->noticesAsked.contains(QStringLiteral("✓ Paiement validé — client crédité")));
    }

    // The approval question names the client as registered, whatever the name holds; the
    // client's texts show as typed in every list of the console.
    void approvalQuestion_data() {
        QTest::addColumn<QString>("name");
        // A name containing %1 would change if the question were built with arg() after inserting
        // it. Markup would render as bold in a rich-text label.
        QTest::newRow("plain") << "Aina";
        QTest::newRow("a placeholder") << "Promo%1";
        QTest::newRow("markup") << "<b>Aina</b>";
    }
    void approvalQuestion() {
        QFETCH(QString, name);
        const QString a = client(name, QStringLiteral("aina@vantiro.test"));
        requestSender(a, QStringLiteral("Aina Shop"));
        // Pack 1 is expected to be 100 SMS for 5 000 Ar, as the question text shows.
        const QJsonObject declared{{"credit_pack_id", 1},
                                   {"om_transfer_id", "PP260804.1241.B82579"}};
        QCOMPARE(
            ctx->server->probe
                ->post(QStringLiteral("/api/topup/request"), QJsonDocument(declared).toJson(), a)
                .status,
            200);
        open();
        // Every page must hold the client's data first, so each list has rendered the name before
        // labels are scanned.
        QTRY_COMPARE(accounts()->users().size(), 1);
        QTRY_COMPARE(senders()->senders().size(), 1);
        QTRY_COMPARE(topups()->topups().size(), 1);
        // No label anywhere in the window may be one that labelsReadingMarkup reports for this
        // name.
        QCOMPARE(AppHarness::labelsReadingMarkup(ctx->app->window, name), QStringList());
        console->onNavigate(3);
        QTest::mouseClick(topups()->findChild<QPushButton*>(QStringLiteral("approveButton")),
                          Qt::LeftButton);
        QDialog* d = dialog(QStringLiteral("ConfirmDialog"));
        QVERIFY(d);
        auto* text = d->findChild<QLabel*>(QStringLiteral("confirmText"));
        QCOMPARE(text->text(),
                 QStringLiteral("Créditer ") + name +
                     QStringLiteral(" de 100 SMS (5\u202F000 Ar) ? Les crédits seront ajoutés "
                                    "immédiatement."));
        QCOMPARE(AppHarness::labelsReadingMarkup(*d, name), QStringList());
        // Escape declines the question, and the request stays in the list.
        QTest::keyClick(d, Qt::Key_Escape);
        QTRY_VERIFY(!dialogOpen(QStringLiteral("ConfirmDialog")));
        QCOMPARE(topups()->topups().size(), 1);
    }

    // A declared payment approved by hand, another after its SMS was found: the server credits
    // the client each time, and the list follows.
    void topupDecisions() {
        const QString a = client(QStringLiteral("Aina"), QStringLiteral("aina@vantiro.test"));
        // declare files a top-up request as the client and gives the HTTP status. balance reads
        // the client's credits through /api/auth/me.
        const auto declare = [&](const QString& transId) {
            return ctx->server->probe
                ->post(
                    QStringLiteral("/api/topup/request"),
                    QJsonDocument(QJsonObject{{"credit_pack_id", 1}, {"om_transfer_id", transId}})
                        .toJson(),
                    a)
                .status;
        };
        QCOMPARE(declare(QStringLiteral("PP260804.1241.B82579")), 200);
        const auto balance = [&] {
            return ctx->server->probe->get(QStringLiteral("/api/auth/me"), a)
                .json()["user"]
                .toObject()["credits"]
                .toInteger();
        };
        const qint64 before = balance();
        open();
        console->onNavigate(3);
        QTRY_COMPARE(topups()->topups().size(), 1);
        // The band shows the client's phone, here the registration default, and the declared id.
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("transferBand"))->text(),
                 QStringLiteral("📱 0341234567 • 🧾 PP260804.1241.B82579"));
        // Yes is answered in advance. The recorded question names the client and the pack.
        Confirmation::setNextAnswer(true);
        ctx->app->click(QStringLiteral("approveButton"));
        QTRY_VERIFY(
            ctx->app->noticesAsked.contains(QStringLiteral("✓ Paiement validé — client crédité")));
        QCOMPARE(
            Confirmation::asked().last().text,
            QStringLiteral("Créditer Aina de 100 SMS (5\u202F000 Ar) ? Les crédits seront ajoutés "
                           "immédiatement."));
        // The balance moves by exactly the pack's 100 SMS.
        QCOMPARE(balance(), before + 100);
        QTRY_COMPARE(topups()->topups().size(), 0);

        // The second payment is checked against an inbox holding its id and confirmed from the
        // found-SMS dialog, bringing the balance to before + 200.
        ScriptedChannel platform(QLatin1String(SmsReader::channelName));
        platform.grantInbox({{"OrangeMoney", "Recu 5000 Ar. Trans Id: PP260804.1241.C00001", 0}});
        QCOMPARE(declare(QStringLiteral("PP260804.1241.C00001")), 200);
        // adminRefresh brings the newly declared request into the open list.
        ctx->app->click(QStringLiteral("adminRefresh"));
        QTRY_COMPARE(topups()->topups().size(), 1);
        ctx->app->click(QStringLiteral("verifyButton"));
        confirmDialog(dialog(QStringLiteral("FoundSmsDialog")));
        QTRY_COMPARE(balance(), before + 200);
        QTRY_COMPARE(topups()->topups().size(), 0);
        // Both requests now sit under approved, with the approved icon and no approve button.
        topups()->setStatus(QStringLiteral("approved"));
        QTRY_COMPARE(topups()->topups().size(), 2);
        QCOMPARE(topups()->findChild<QLabel*>(QStringLiteral("statusIcon"))->property("status"),
                 QVariant("approved"));
        QVERIFY(!topups()->findChild<QPushButton*>(QStringLiteral("approveButton")));
    }

    // On a computer the check always ends with the refusal: no inbox to read.
    void paymentCheckOnAComputer() {
        open();
        AdminTopupRequest topup;
        // No channel is scripted and no page is selected; the request goes straight to the top-ups
        // page.
        topup.omTransferId = QStringLiteral("PP260804.1241.B82579");
        topups()->_verifyPayment(topup);
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral(
            "Accès aux SMS refusé — autorisez la lecture des SMS dans les paramètres")));
    }
};

// QTEST_MAIN creates the application and runs the private slots, calling init and cleanup around
// each test and each data row. The moc include is needed because the Q_OBJECT class is defined in
// this source file.
QTEST_MAIN(TestAdminConsole)
#include "tst_admin_console.moc"
