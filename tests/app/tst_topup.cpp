/*
 * Drives the top-up screen through real widgets. SignedInApp signs in as a client against an
 * in-process server, whose Topups, Ledger and RealtimeHub tests change directly, while a probe
 * client posts admin decisions with the admin token. open() creates the screen, shows it and waits
 * for loaded. refresh() clicks the title-bar button and waits again, and declareThroughTheDialog
 * presses the main button, types the Trans Id, presses Return and waits for requestEnded. Widget
 * helpers look up children by object name and keep only the visible ones, and serverRequests
 * fetches the server's own list to compare with what the screen shows.
 */
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "accounts/ledger.h"
#include "application/sms_app.h"
#include "screens/topup_screen.h"
#include "scripted_http_server.h"
#include "signed_in_app.h"
#include "topups/topups.h"
#include "ui/badges.h"
#include "ui/notices.h"
#include "utils/formatters.h"
#include "widgets/gradient_button.h"

using namespace std::chrono_literals;

namespace {

// Runs the event loop until the spy has seen `count` signals; false when they do not come.
bool arrived(QSignalSpy& spy, int count = 1) {
    // spy.wait returns after any one new signal, so reaching `count` may take several waits of up
    // to 10 s each.
    while (spy.count() < count)
        if (!spy.wait(10000)) return false;
    return true;
}

}  // namespace

// The top-up screen through real widgets against the in-process server: the Trans Id dialog and
// its check, the lists and their cuts, the chosen pack across reloads, and a whole declaration
// up to its approval.
class TestTopup : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // The shown screen belongs to the app's widget tree; cleanup only forgets the pointer before
    // ctx is reset.
    TopupScreen* screen = nullptr;

    // The in-process server's pack offer, changed directly by tests to retire packs before a load.
    Topups& topups() { return ctx->server->server->topups(); }
    // Opens the screen and waits for its first load.
    void open() {
        screen = new TopupScreen(ctx->app->session);
        QSignalSpy loaded(screen, &TopupScreen::loaded);
        ctx->show(screen);
        QVERIFY(arrived(loaded));
    }
    // The refresh button of the title bar, then the load it starts.
    void refresh() {
        QSignalSpy loaded(screen, &TopupScreen::loaded);
        ctx->app->click(QStringLiteral("refreshButton"));
        QVERIFY(arrived(loaded));
    }
    template <typename T = QWidget>
    QList<T*> shown(const QString& name) {
        QList<T*> list;
        for (T* widget : screen->findChildren<T*>(name))
            if (widget->isVisibleTo(screen)) list.append(widget);
        return list;
    }
    // Recursive lookup under parent; an empty string when no such label exists.
    QString text(QWidget* parent, const char* name) {
        auto* l = parent->findChild<QLabel*>(QString::fromLatin1(name));
        return l ? l->text() : QString();
    }
    // A hidden box reads as empty, which is how tests check that a message was cleared.
    QString box(const char* name) {
        auto* l = screen->findChild<QLabel*>(QString::fromLatin1(name));
        return l && l->isVisibleTo(screen) ? l->text() : QString();
    }
    // Null once the dialog is hidden, so tests can tell that it closed.
    QDialog* dialog() {
        auto* found = ctx->app->window.findChild<QDialog*>(QStringLiteral("TopupRequestDialog"));
        return found && found->isVisible() ? found : nullptr;
    }
    void clickCard(QWidget* card) {
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
    }
    void pressRequest() {
        auto* button = ctx->app->require<GradientButton>(QStringLiteral("requestTopupButton"));
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    // Declares through the dialog: the main button, the Trans Id typed, Enter.
    void declareThroughTheDialog(const QString& transferId) {
        QSignalSpy ended(screen, &TopupScreen::requestEnded);
        pressRequest();
        QVERIFY(dialog());
        QTest::keyClicks(dialog()->findChild<QLineEdit*>(QStringLiteral("transIdField")),
                         transferId);
        QTest::keyClick(dialog()->findChild<QLineEdit*>(QStringLiteral("transIdField")),
                        Qt::Key_Return);
        QVERIFY(arrived(ended));
    }
    // The server lists requests newest first, so index 0 is the latest declaration.
    QJsonArray serverRequests() {
        return ctx->call("GET", QStringLiteral("/topup/requests"))
            .json()["topup_requests"]
            .toArray();
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() {
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
    }
    void cleanup() {
        screen = nullptr;
        ctx.reset();
    }

    void transIdCheck_data() {
        QTest::addColumn<QString>("typed");
        // Rows with an empty "sent" expect a refusal in the dialog itself.
        QTest::addColumn<QString>("sent");  // "" when the dialog keeps it
        QTest::newRow("the hint's example") << "PP260804.1241.B82579"
                                            << "PP260804.1241.B82579";
        // Lower case is accepted and sent as typed, while surrounding spaces are trimmed before
        // sending.
        QTest::newRow("lower case") << "pp260804.1241.b82579"
                                    << "pp260804.1241.b82579";
        QTest::newRow("spaces around") << "  PP260804.1241.B82579 "
                                       << "PP260804.1241.B82579";
        QTest::newRow("dashes") << "PP260804-1241-B82579"
                                << "";
        QTest::newRow("a leading letter missing") << "P260804.1241.B82579"
                                                  << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void transIdCheck() {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        open();
        QSignalSpy ended(screen, &TopupScreen::requestEnded);
        pressRequest();
        QDialog* asking = dialog();
        QVERIFY(asking);
        auto* field = asking->findChild<QLineEdit*>(QStringLiteral("transIdField"));
        // The field has focus as soon as the dialog opens, so typed keys land in it.
        QCOMPARE(asking->focusWidget(), field);
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        if (sent.isEmpty()) {
            // Refused with the notice; the dialog stays until Escape, and nothing is sent.
            QCOMPARE(NoticeHost::of(asking)->currentText(),
                     QStringLiteral("Trans Id invalide (ex : PP260804.1241.B82579)"));
            QVERIFY(asking->isVisible());
            QCOMPARE(ended.count(), 0);
            // Escape closes the dialog, and only then does the request end.
            QTest::keyClick(field, Qt::Key_Escape);
            QVERIFY(arrived(ended));
            QVERIFY(!dialog());
            QCOMPARE(serverRequests().size(), 0);
            QCOMPARE(box("topupSuccess"), QString());
            return;
        }
        QVERIFY(arrived(ended));
        QCOMPARE(
            box("topupSuccess"),
            QStringLiteral("Demande envoyée — en attente de vérification par l’administration."));
        QCOMPARE(serverRequests().size(), 1);
        QCOMPARE(serverRequests().at(0)["om_transfer_id"].toString(), sent);
    }

    // A whole declaration, a refusal, then the approval through the administrators' route: the
    // balance, the request and the history after a refresh.
    void declarationUpToItsApproval() {
        // Waits until the hub has authenticated the realtime connection, so the credit push after
        // the approval can reach the session.
        QSignalSpy listening(&ctx->server->server->hub(), &RealtimeHub::authenticated);
        ctx->app->realtime.connect();
        QVERIFY(arrived(listening));
        open();
        QCOMPARE(text(screen, "topupBalance"), QStringLiteral("20 SMS"));
        const QList<QFrame*> cards = shown<QFrame>(QStringLiteral("packCard"));
        QCOMPARE(cards.size(), 3);
        // The first pack is selected by default; a click moves the selection to the second card,
        // the 500-credit pack.
        QCOMPARE(cards[0]->property("selected").toBool(), true);  // the first by default
        clickCard(cards[1]);
        QCOMPARE(screen->_selectedPack()->credits, 500);
        QCOMPARE(shown<QFrame>(QStringLiteral("packCard"))[1]->property("selected").toBool(), true);

        // The spy is made before declaring because a successful declaration is followed by a
        // reload.
        QSignalSpy loaded(screen, &TopupScreen::loaded);
        declareThroughTheDialog(QStringLiteral("PP260804.1241.B82579"));
        QVERIFY(arrived(loaded));
        QCOMPARE(
            box("topupSuccess"),
            QStringLiteral("Demande envoyée — en attente de vérification par l’administration."));
        QList<QFrame*> requests = shown<QFrame>(QStringLiteral("requestCard"));
        QCOMPARE(requests.size(), 1);
        // The card shows the pack's price in Ar and its credits, here the 500-credit pack at
        // 22500.
        QCOMPARE(text(requests[0], "cardTitle"), formatAr(22500) + QStringLiteral(" → 500 SMS"));
        QCOMPARE(text(requests[0], "cardSubtitle"),
                 QStringLiteral("En attente • 🧾 PP260804.1241.B82579"));

        // The same Trans Id again: the server's refusal in the error box, the success gone.
        declareThroughTheDialog(QStringLiteral("pp260804.1241.b82579"));
        QCOMPARE(box("topupError"), QStringLiteral("Ce Trans Id a déjà été utilisé"));
        QCOMPARE(box("topupSuccess"), QString());
        QVERIFY(!screen->_submitting);

        // Approved: the balance arrives by the realtime connection, the rest with a refresh.
        QEventLoop credited;
        // Quits the local loop once the session shows 20 + 500 = 520 credits, which arrive by the
        // realtime connection.
        const auto listener = ctx->app->session.addListener([&] {
            if (ctx->app->session.user() && ctx->app->session.user()->credits == 520)
                credited.quit();
        });
        const qint64 id = serverRequests().at(0)["id"].toInteger();
        QCOMPARE(ctx->server->probe
                     ->post(QStringLiteral("/api/admin/topups/%1/approve").arg(id), "{}",
                            ctx->server->adminToken())
                     .status,
                 200);
        // The timer caps the wait at 10 s, and exec is skipped if the credits already arrived
        // while the approval was posted.
        QTimer::singleShot(10000, &credited, &QEventLoop::quit);
        if (ctx->app->session.user()->credits != 520) credited.exec();
        // Removed before `credited` goes out of scope, because the listener captures it by
        // reference.
        ctx->app->session.removeListener(listener);
        QCOMPARE(ctx->app->session.user()->credits, 520);
        refresh();
        QCOMPARE(text(screen, "topupBalance"), QStringLiteral("520 SMS"));
        requests = shown<QFrame>(QStringLiteral("requestCard"));
        QCOMPARE(text(requests[0], "cardSubtitle"),
                 QStringLiteral("Approuvé • 🧾 PP260804.1241.B82579"));
        QCOMPARE(requests[0]->findChild<IconBadge*>()->icon(), QStringLiteral("check_circle"));
        const QList<QFrame*> movements = shown<QFrame>(QStringLiteral("transactionCard"));
        // Movements are newest first: the approved top-up above the welcome credits.
        QCOMPARE(text(movements[0], "cardTitle"), QStringLiteral("Rechargement"));
        QCOMPARE(text(movements[0], "cardSubtitle"),
                 QStringLiteral("Forfait 500 SMS — Trans Id PP260804.1241.B82579"));
        QCOMPARE(text(movements[0], "transactionCredits"), QStringLiteral("+500 SMS"));
        QCOMPARE(text(movements[1], "cardSubtitle"), QStringLiteral("Crédits de bienvenue"));
        // The choice made before the reloads stays.
        QCOMPARE(screen->_selectedPack()->credits, 500);
    }

    // Six requests and twelve movements: the first five and the first ten, in the server's order.
    void listsAreCut() {
        const QString admin = ctx->server->adminToken();
        for (int i = 0; i < 6; ++i) {
            const auto reply =
                ctx->call("POST", QStringLiteral("/topup/request"),
                          {{"credit_pack_id", topups().packs().offered()[0].id},
                           {"om_transfer_id", QStringLiteral("AB00000%1.0000.000000").arg(i)}});
            QCOMPARE(reply.status, 200);
            // The newest request is the one just posted, so index 0 gives its id.
            const qint64 id = serverRequests().at(0)["id"].toInteger();
            if (i < 5)
                ctx->server->probe->post(QStringLiteral("/api/admin/topups/%1/%2")
                                             .arg(id)
                                             .arg(QLatin1String(i % 2 ? "approve" : "reject")),
                                         "{}", admin);
        }
        Ledger& ledger = ctx->server->server->context().ledger;
        for (int i = 0; i < 9; ++i)
            ledger.change(ctx->accountId, -1, Ledger::Kind::debit,
                          QStringLiteral("Envoi %1").arg(i));
        open();  // 1 welcome + 2 approvals + 9 sends
        const QList<QFrame*> requests = shown<QFrame>(QStringLiteral("requestCard"));
        QCOMPARE(requests.size(), 5);
        const QJsonArray all = serverRequests();
        // The cards keep the server's order, compared status by status.
        for (int i = 0; i < requests.size(); ++i)
            QCOMPARE(requests[i]->property("status").toString(), all.at(i)["status"].toString());
        QCOMPARE(text(requests[0], "cardSubtitle"),
                 QStringLiteral("En attente • 🧾 AB000005.0000.000000"));
        // The second card is the fifth declaration, rejected, so it has the cancel icon.
        QCOMPARE(requests[1]->findChild<IconBadge*>()->icon(), QStringLiteral("cancel_circle"));
        const QList<QFrame*> movements = shown<QFrame>(QStringLiteral("transactionCard"));
        QCOMPARE(movements.size(), 10);
        // Newest first: the last debit, Envoi 8, is on top. After the nine debits the tenth card
        // is the later approval, and the earlier approval and the welcome credits are cut.
        QCOMPARE(text(movements[0], "cardSubtitle"), QStringLiteral("Envoi 8"));
        QCOMPARE(text(movements[9], "cardTitle"), QStringLiteral("Rechargement"));
    }

    void transactionSignAndColour_data() {
        // The kind is stored as an int and cast back to Ledger::Kind in the test.
        QTest::addColumn<int>("kind");  // Ledger::Kind
        QTest::addColumn<qint64>("credits");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("amount");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<QString>("icon");
        // Zero counts as a gain: plus sign and green. Only the negative row is orange, and refunds
        // share the adjustment icon.
        QTest::newRow("zero") << int(Ledger::Kind::adminAdjust) << qint64(0) << "Ajustement admin"
                              << "+0 SMS" << QColor(0x38, 0x8E, 0x3C) << "tune";
        QTest::newRow("negative") << int(Ledger::Kind::debit) << qint64(-3) << "Envoi SMS"
                                  << "-3 SMS" << QColor(0xFF, 0x79, 0x00) << "send";
        QTest::newRow("positive") << int(Ledger::Kind::topup) << qint64(7) << "Rechargement"
                                  << "+7 SMS" << QColor(0x38, 0x8E, 0x3C) << "add_circle";
        QTest::newRow("refund") << int(Ledger::Kind::refund) << qint64(2) << "Remboursement"
                                << "+2 SMS" << QColor(0x38, 0x8E, 0x3C) << "tune";
    }
    void transactionSignAndColour() {
        QFETCH(int, kind);
        QFETCH(qint64, credits);
        QFETCH(QString, title);
        QFETCH(QString, amount);
        QFETCH(QColor, colour);
        QFETCH(QString, icon);
        // Added straight to the ledger before opening, so it is the newest movement and the first
        // card.
        ctx->server->server->context().ledger.change(ctx->accountId, credits, Ledger::Kind(kind),
                                                     QStringLiteral("mouvement"));
        open();
        QFrame* card = shown<QFrame>(QStringLiteral("transactionCard")).first();
        QCOMPARE(text(card, "cardTitle"), title);
        auto* figure = card->findChild<QLabel*>(QStringLiteral("transactionCredits"));
        QCOMPARE(figure->text(), amount);
        // The colour is read from the label's WindowText palette entry.
        QCOMPARE(figure->palette().color(QPalette::WindowText), colour);
        QCOMPARE(card->findChild<IconBadge*>()->icon(), icon);
    }

    void reloadKeepsTheChosenPackWhileOffered_data() {
        QTest::addColumn<int>("retired");  // index of the pack retired before the reload
        QTest::addColumn<int>("chosenAfter");
        // Retiring another pack keeps the second pack chosen; retiring the chosen pack falls back
        // to the first one still offered.
        QTest::newRow("another pack retired") << 2 << 1;
        QTest::newRow("the chosen pack retired") << 1 << 0;
    }
    void reloadKeepsTheChosenPackWhileOffered() {
        QFETCH(int, retired);
        QFETCH(int, chosenAfter);
        // Taken before anything is retired, so the row indices refer to the original offer.
        const auto packs = topups().packs().offered();
        open();
        clickCard(shown<QFrame>(QStringLiteral("packCard"))[1]);
        QCOMPARE(screen->_selectedPackId, packs[1].id);
        topups().packs().retire(packs[retired].id);
        refresh();
        QCOMPARE(screen->_selectedPackId, packs[chosenAfter].id);
        // Exactly one card may be selected after the reload.
        int selected = 0;
        for (QFrame* card : shown<QFrame>(QStringLiteral("packCard")))
            selected += card->property("selected").toBool();
        QCOMPARE(selected, 1);
    }

    void withoutPacksTheButtonDoesNothing() {
        for (const auto& pack : topups().packs().offered()) topups().packs().retire(pack.id);
        open();
        QCOMPARE(box("noPacks"),
                 QStringLiteral("Aucun forfait disponible pour le moment. Revenez plus tard."));
        QVERIFY(shown<QFrame>(QStringLiteral("packCard")).isEmpty());
        // With no pack offered, the main button has no action, so pressing it opens no dialog and
        // writes no error.
        QVERIFY(
            !ctx->app->require<GradientButton>(QStringLiteral("requestTopupButton"))->hasAction());
        pressRequest();
        QVERIFY(!dialog());
        QCOMPARE(box("topupError"), QString());
    }

    // Answers no real server gives: a declaration answered without "message", loads that fail.
    void edgeAnswers() {
        // A scripted server replaces the in-process one, and the session is applied directly with
        // 7 credits, since no sign-in request reaches this server.
        ScriptedHttpServer scripted;
        test::wait(ServerConfig::setServer(scripted.address()));
        ctx->app->session._applySession(
            QJsonDocument::fromJson(R"({"token":"t","user":{"id":1,"name":"A","credits":7}})")
                .object());
        scripted.scriptJson("/api/topup/packs", 200,
                            R"({"credit_packs":[{"id":4,"credits":100,"amount_ar":5000}]})");
        scripted.scriptJson("/api/topup/history", 200,
                            R"({"transactions":[{"id":1,"type":"bonus","credits":2}]})");
        // A null request list hides the requests section instead of failing the load.
        scripted.scriptJson("/api/topup/requests", 200, R"({"topup_requests":null})");
        // An answer without "message" makes the screen fall back to the short success text checked
        // below.
        scripted.scriptJson("/api/topup/request", 200, "{}");
        open();
        QCOMPARE(text(screen, "topupBalance"), QStringLiteral("7 SMS"));
        QCOMPARE(text(shown<QFrame>(QStringLiteral("transactionCard"))[0], "cardTitle"),
                 QStringLiteral("bonus"));
        QVERIFY(
            !screen->findChild<QWidget*>(QStringLiteral("requestsSection"))->isVisibleTo(screen));

        QSignalSpy loaded(screen, &TopupScreen::loaded);
        // The leading space is trimmed in the body sent, which is compared byte for byte.
        declareThroughTheDialog(QStringLiteral(" PP260804.1241.B82579"));
        QCOMPARE(box("topupSuccess"), QStringLiteral("Demande envoyée"));
        QCOMPARE(scripted.requestsTo("/api/topup/request").first().body,
                 QByteArray(R"({"credit_pack_id":4,"om_transfer_id":"PP260804.1241.B82579"})"));
        QVERIFY(arrived(loaded));

        // A load that fails, a transport failure of the declaration: nothing said, nothing lost.
        scripted.scriptJson("/api/topup/history", 500, R"(<html>oops</html>)");
        refresh();
        QCOMPARE(screen->_packs.size(), 1);
        QCOMPARE(screen->_transactions.size(), 1);
        QVERIFY(!screen->_loading);
        QCOMPARE(box("topupSuccess"), QStringLiteral("Demande envoyée"));
        // An unreadable pack, the rest of the load answering: the packs shown stay.
        scripted.scriptJson("/api/topup/history", 200,
                            R"({"transactions":[{"id":1,"type":"bonus","credits":2}]})");
        // The pack id is a string here; the screen keeps the one pack it already had.
        scripted.scriptJson("/api/topup/packs", 200, R"({"credit_packs":[{"id":"4"}]})");
        refresh();
        QCOMPARE(screen->_packs.size(), 1);
        ScriptedHttpServer::Answer silent;
        silent.headerDelay = -1ms;
        scripted.script("/api/topup/request", silent);
        // A short API timeout ends the silent declaration quickly; a transport failure shows no
        // error and gives the button its action back.
        ctx->app->api.timeout = 200ms;
        declareThroughTheDialog(QStringLiteral("PP260804.1241.B82579"));
        QCOMPARE(box("topupError"), QString());
        QVERIFY(!screen->_submitting);
        QVERIFY(
            ctx->app->require<GradientButton>(QStringLiteral("requestTopupButton"))->hasAction());
    }

    // Back pops the top-up screen and shows the widget pushed before it.
    void backReturnsToThePusher() {
        auto* below = new QWidget;
        below->setObjectName(QStringLiteral("Below"));
        ctx->show(below);
        open();
        QCOMPARE(ctx->app->topName(), QStringLiteral("TopupScreen"));
        ctx->app->click(QStringLiteral("backButton"));
        QCOMPARE(ctx->app->topName(), QStringLiteral("Below"));
    }
};

QTEST_MAIN(TestTopup)
#include "tst_topup.moc"
