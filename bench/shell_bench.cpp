// Client shell benchmark (run by ./dev bench, not by the tests): a signed-in shell whose history
// holds 1 000 messages (they arrive as "message:new", as a campaign's do) receives 1 000
// "message:status" events pushed by the in-process server. Reported: the dashboard reloads the
// burst caused, and the time from the first push until the history shows the last status, next
// to the time the same 1 000 events take to reach a bare reference Socket.IO client (Node),
// measured in the same run against the same server.
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <cstdio>

#include "application/sms_app.h"
#include "node_peer.h"
#include "realtime/events.h"
#include "screens/dashboard_screen.h"
#include "screens/history_screen.h"
#include "screens/home_screen.h"
#include "signed_in_app.h"
#include "test_environment.h"
#include "utils/reload_gate.h"
#include "wait.h"

namespace {

constexpr int kMessages = 1000;
constexpr qint64 kFirstId = 5000;

QJsonObject newMessage(qint64 id) {
    return QJsonObject{{"id", id},
                       {"to_phone", QStringLiteral("+26134%1").arg(1000000 + id)},
                       {"text", QStringLiteral("Bonjour, votre commande %1 est prête.").arg(id)},
                       {"char_count", 36},
                       {"segments", 1},
                       {"status", "sent"},
                       {"orange_status", QJsonValue::Null},
                       {"sender_name", QJsonValue::Null},
                       {"created_at", "2026-12-15T08:00:00.000Z"},
                       {"updated_at", QJsonValue::Null}};
}

QJsonObject delivered(qint64 id) {
    return QJsonObject{{"id", id},
                       {"status", "delivered"},
                       {"orange_status", "DeliveredToTerminal"},
                       {"updated_at", "2026-12-15T08:00:05.000Z"}};
}

void pushStatuses(RealtimeHub& hub, qint64 accountId) {
    for (qint64 id = kFirstId; id < kFirstId + kMessages; ++id)
        hub.emitToAccount(accountId, events::messageStatus, delivered(id));
}

// Milliseconds until a bare reference client authenticated as the account has received the
// burst, or a negative value.
double referenceMs(SignedInApp& ctx) {
    NodePeer client;
    if (const QString e = client.start(QStringLiteral("reference_client.js")); !e.isEmpty()) {
        qCritical("%s", qPrintable(e));
        return -1;
    }
    if (!test::waitUntil([&] { return client.find(QStringLiteral("ready")).has_value(); }, 15000))
        return -1;
    client.send({{"op", "many"},
                 {"count", 1},
                 {"url", QStringLiteral("http://%1").arg(ctx.server->address())},
                 {"token", ctx.token}});
    if (!test::waitUntil([&] { return client.find(QStringLiteral("many-ready")).has_value(); },
                         15000))
        return -1;
    QElapsedTimer timer;
    timer.start();
    pushStatuses(ctx.server->server->hub(), ctx.accountId);
    // One socket: every event it receives is reported as one "many-received".
    if (!test::waitUntil([&] { return client.count(QStringLiteral("many-received")) >= kMessages; },
                         120000))
        return -1;
    const double ms = timer.nsecsElapsed() / 1e6;
    client.send({{"op", "exit"}});
    return ms;
}

int run() {
    TemporarySettings settings;
    SignedInApp ctx;
    ctx.signInAsClient();

    const double reference = referenceMs(ctx);
    if (reference < 0) {
        qCritical("the reference client did not receive the burst");
        return 1;
    }

    auto* shell = new HomeScreen(ctx.app->session, ctx.app->realtime);
    ctx.show(shell);
    shell->select(HomeScreen::Page::history);
    auto* dashboard = qobject_cast<DashboardScreen*>(shell->page(HomeScreen::Page::dashboard));
    auto* history = qobject_cast<HistoryScreen*>(shell->page(HomeScreen::Page::history));
    if (!dashboard || !history) return 1;
    ctx.connectRealtime();
    const auto settled = [&] {
        return !history->isLoading() && !dashboard->_reloads().isRunning();
    };
    if (!test::waitUntil(settled, 15000)) return 1;

    // The campaign's messages arrive first, as they do when it is sent.
    for (qint64 id = kFirstId; id < kFirstId + kMessages; ++id)
        ctx.server->server->hub().emitToAccount(ctx.accountId, events::messageNew, newMessage(id));
    if (!test::waitUntil([&] { return history->messages().size() >= kMessages; }, 60000)) {
        qCritical("the history did not receive the campaign's messages");
        return 1;
    }
    if (!test::waitUntil(settled, 15000)) return 1;
    const int reloadsBefore = dashboard->_reloads().started();

    QElapsedTimer timer;
    timer.start();
    pushStatuses(ctx.server->server->hub(), ctx.accountId);
    const qint64 last = kFirstId + kMessages - 1;
    const auto lastShown = [&] {
        const QList<Message>& messages = history->messages();
        return !messages.isEmpty() && messages.first().id == last &&
               messages.first().status == QLatin1String("delivered");
    };
    if (!test::waitUntil(lastShown, 120000)) {
        qCritical("the history did not show the last status");
        return 1;
    }
    const double ours = timer.nsecsElapsed() / 1e6;
    // Reloads still queued by the burst count too.
    test::waitUntil([] { return false; }, 1000);
    if (!test::waitUntil(settled, 15000)) return 1;
    const int reloads = dashboard->_reloads().started() - reloadsBefore;

    std::printf(
        "client shell     %d message:status events, history of %d: dashboard reloads %d (goal "
        "<= 3); last status shown after %.1f ms, the same events reach a bare reference "
        "Socket.IO client in %.1f ms (ratio %.2f)\n",
        kMessages, int(history->messages().size()), reloads, ours, reference, ours / reference);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArrayLiteral("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    prepareApplication();
    return run();
}
