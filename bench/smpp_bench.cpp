// SMPP gateway benchmark (run by ./dev bench, not by the tests): 10 000 messages through one bind
// (window 50) to the scripted Node SMS centre, which answers every submit_sm at once:
//  gateway: the SmppGateway alone, fed as fast as its window takes messages;
//  server:  the whole server, from one POST /sms/send to 10 000 recipients until every row is
//           "sent";
// next to the same centre's ceiling, measured in the same run by the reference npm client
// (same window, same count), before and after ours; the better of its two runs counts.
// Then 10 000 messages from handsets (deliver_sm, answers to 10 000 messages sent just before)
// sent by the centre at once: per second until every one is stored (its deliver_sm_resp back at
// the centre), and until every "reply:new" reached the owner's reference Socket.IO client (goal
// 5 000 a second).
// Then a centre that takes 2 submit_sm a second and answers ESME_RTHROTTLED to the others:
// the share of 40 messages delivered through the server (goal 100 %), and how long they took
// next to the 20 s the centre's rate needs at least.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QtTest>

#include "gateway/smpp_config.h"
#include "gateway/smpp_gateway.h"
#include "node_peer.h"
#include "server_fixture.h"
#include "wait.h"

namespace {

constexpr int kMessages = 10000;
constexpr int kWindow = 50;
constexpr const char* kPassword = "bench-pw";

SmppConfig configFor(quint16 port) {
    SmppBindConfig bind;
    bind.name = QStringLiteral("bench");
    bind.host = QStringLiteral("127.0.0.1");
    bind.port = port;
    bind.systemId = QStringLiteral("vantiro");
    bind.passwordEnv = QStringLiteral("VANTIRO_BENCH_SMPP_PASSWORD");
    bind.password = QString::fromLatin1(kPassword);
    bind.window = kWindow;
    bind.rate = 1000000;
    SmppConfig config;
    config.binds.append(bind);
    return config;
}

QString text(int i) {
    return QStringLiteral("Bonjour, votre commande %1 est prête.").arg(i);
}

// Messages per second of the reference client, or 0.
double ceiling(quint16 port) {
    NodePeer client;
    if (const QString e = client.start(
            QStringLiteral("smpp_bench_client.js"),
            {QString::number(port), QString::number(kMessages), QString::number(kWindow)});
        !e.isEmpty()) {
        qCritical("%s", qPrintable(e));
        return 0;
    }
    if (!test::waitUntil([&] { return client.find(QStringLiteral("bench")).has_value(); }, 120000))
        return 0;
    const QJsonObject result = *client.find(QStringLiteral("bench"));
    return result[QStringLiteral("count")].toDouble() /
           result[QStringLiteral("seconds")].toDouble();
}

// Messages handed out from memory, as fast as the gateway takes them.
class MemorySource : public OutboundSource {
public:
    int next = 0;
    QList<OutboundSms> take(const QString&, int limit) override {
        QList<OutboundSms> taken;
        for (; limit > 0 && next < kMessages; --limit, ++next)
            taken.append(OutboundSms{next + 1, next + 1,
                                     QStringLiteral("+26134%1").arg(next, 7, 10, QLatin1Char('0')),
                                     text(next), QString(), 1});
        return taken;
    }
};

// Messages per second through the gateway alone, or 0.
double gatewayAlone(quint16 port) {
    SmppGateway gateway(configFor(port), QStringLiteral("Vantiro"));
    MemorySource source;
    gateway.setSource(&source);
    if (!test::waitUntil(
            [&] {
                return gateway.state()[QStringLiteral("binds")][0][QStringLiteral("state")] ==
                       QLatin1String("bound");
            },
            15000))
        return 0;
    int accepted = 0;
    int other = 0;
    QObject::connect(&gateway, &SmsGateway::submitted, [&](const SubmitOutcome& outcome) {
        (outcome.result == SubmitOutcome::Result::accepted ? accepted : other)++;
    });
    QElapsedTimer timer;
    timer.start();
    gateway.wake(QStringLiteral("bench"));
    if (!test::waitUntil([&] { return accepted + other >= kMessages; }, 120000)) return 0;
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (other > 0) qWarning("gateway: %d messages not accepted", other);
    return accepted / seconds;
}

// Messages per second through the whole server, or 0.
double throughTheServer(quint16 port) {
    ServerSettings settings = ServerFixture::defaults();
    settings.smsGateway = QStringLiteral("smpp");
    settings.smsRate = 0;
    settings.smpp = configFor(port);
    ServerFixture fx(settings);
    const QString token = fx.registerClient(QStringLiteral("bench@vantiro.test"));
    fx.db().run(QStringLiteral("UPDATE accounts SET credits = 100000"));
    if (!test::waitUntil(
            [&] {
                return fx.server->context()
                           .gateway.state()[QStringLiteral("binds")][0][QStringLiteral("state")] ==
                       QLatin1String("bound");
            },
            15000))
        return 0;
    QJsonArray to;
    for (int i = 0; i < kMessages; ++i)
        to.append(QStringLiteral("+26134%1").arg(i, 7, 10, QLatin1Char('0')));
    const QByteArray body =
        QJsonDocument(QJsonObject{{"to", to}, {"text", text(0)}}).toJson(QJsonDocument::Compact);
    QElapsedTimer timer;
    timer.start();
    if (fx.probe->post(QStringLiteral("/api/sms/send"), body, token).status != 200) return 0;
    auto sent = [&] {
        return fx.db()
            .one(QStringLiteral("SELECT count(*) FROM messages WHERE status = 'sent'"))
            ->integer(0);
    };
    if (!test::waitUntil([&] { return sent() >= kMessages; }, 120000)) return 0;
    return kMessages / (timer.nsecsElapsed() / 1e9);
}

// Replies per second through the server: stored, and dispatched to the owner; zeros on failure.
std::pair<double, double> inboundThroughTheServer(NodePeer& smsc, quint16 port) {
    ServerSettings settings = ServerFixture::defaults();
    settings.smsGateway = QStringLiteral("smpp");
    settings.smsRate = 0;
    settings.smpp = configFor(port);
    ServerFixture fx(settings);
    const QString token = fx.registerClient(QStringLiteral("replies@vantiro.test"));
    fx.db().run(QStringLiteral("UPDATE accounts SET credits = 100000"));
    if (!test::waitUntil(
            [&] {
                return fx.server->context()
                           .gateway.state()[QStringLiteral("binds")][0][QStringLiteral("state")] ==
                       QLatin1String("bound");
            },
            15000))
        return {0, 0};
    // The numbers the centre's handsets answer from (smsc.js mo_flood: 26132 and 7 digits).
    QJsonArray to;
    for (int i = 0; i < kMessages; ++i)
        to.append(QStringLiteral("+26132%1").arg(i, 7, 10, QLatin1Char('0')));
    if (fx.probe
            ->post(QStringLiteral("/api/sms/send"),
                   QJsonDocument(QJsonObject{{"to", to}, {"text", text(0)}}).toJson(), token)
            .status != 200)
        return {0, 0};
    if (!test::waitUntil(
            [&] {
                return fx.db().integer(QStringLiteral(
                           "SELECT count(*) FROM messages WHERE status = 'sent'")) >= kMessages;
            },
            120000))
        return {0, 0};
    NodePeer owner;
    if (!owner.start(QStringLiteral("reference_client.js")).isEmpty() ||
        !test::waitUntil([&] { return owner.find(QStringLiteral("ready")).has_value(); }, 15000))
        return {0, 0};
    owner.send({{"op", "connect"},
                {"id", "owner"},
                {"url", QStringLiteral("http://127.0.0.1:%1").arg(fx.port)}});
    test::waitUntil([&] { return owner.find(QStringLiteral("connect")).has_value(); }, 10000);
    owner.send({{"op", "emit"},
                {"id", "owner"},
                {"name", "auth"},
                {"payload", QJsonObject{{"token", token}}}});
    if (!test::waitUntil([&] { return owner.find(QStringLiteral("auth:ok")).has_value(); }, 10000))
        return {0, 0};
    QElapsedTimer timer;
    timer.start();
    smsc.send({{"op", "mo_flood"}, {"count", kMessages}});
    if (!test::waitUntil([&] { return smsc.find(QStringLiteral("mo_flood_done")).has_value(); },
                         120000))
        return {0, 0};
    const double stored = kMessages / (timer.nsecsElapsed() / 1e9);
    if (smsc.find(QStringLiteral("mo_flood_done"))->value("failed").toInt() != 0) return {0, 0};
    if (!test::waitUntil([&] { return owner.count(QLatin1String("reply:new")) >= kMessages; },
                         120000))
        return {stored, 0};
    const double dispatched = kMessages / (timer.nsecsElapsed() / 1e9);
    if (fx.db().integer(QStringLiteral(
            "SELECT count(*) FROM replies WHERE account_id IS NOT NULL")) != kMessages)
        return {0, 0};
    return {stored, dispatched};
}

// Through the server to a centre that takes `perSecond` a second: messages delivered and seconds.
std::pair<int, double> throttledDrain(int messages, int perSecond) {
    NodePeer smsc;
    const QString options =
        QString::fromUtf8(QJsonDocument(QJsonObject{{"users", QJsonObject{{"vantiro", kPassword}}},
                                                    {"quiet", true},
                                                    {"throttle_per_s", perSecond},
                                                    {"auto_receipt_ms", 50}})
                              .toJson(QJsonDocument::Compact));
    if (!smsc.start(QStringLiteral("smsc.js"), {options}).isEmpty() ||
        !test::waitUntil([&] { return smsc.find(QStringLiteral("listening")).has_value(); }, 15000))
        return {0, 0};
    const quint16 port = quint16(smsc.find(QStringLiteral("listening"))->value("port").toInt());
    ServerSettings settings = ServerFixture::defaults();
    settings.smsGateway = QStringLiteral("smpp");
    settings.smsRate = 0;
    settings.smpp = configFor(port);
    settings.smpp.binds[0].rate = 50;
    ServerFixture fx(settings);
    const QString token = fx.registerClient(QStringLiteral("throttled@vantiro.test"));
    fx.db().run(QStringLiteral("UPDATE accounts SET credits = 1000"));
    QJsonArray to;
    for (int i = 0; i < messages; ++i)
        to.append(QStringLiteral("+26134%1").arg(i, 7, 10, QLatin1Char('0')));
    QElapsedTimer timer;
    timer.start();
    if (fx.probe
            ->post(QStringLiteral("/api/sms/send"),
                   QJsonDocument(QJsonObject{{"to", to}, {"text", text(0)}}).toJson(), token)
            .status != 200)
        return {0, 0};
    auto delivered = [&] {
        return int(fx.db().integer(
            QStringLiteral("SELECT count(*) FROM messages WHERE status = 'delivered'")));
    };
    test::waitUntil([&] { return delivered() >= messages; }, 120000);
    return {delivered(), timer.nsecsElapsed() / 1e9};
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    NodePeer smsc;
    const QString options = QString::fromUtf8(
        QJsonDocument(QJsonObject{{"users", QJsonObject{{"vantiro", kPassword}}}, {"quiet", true}})
            .toJson(QJsonDocument::Compact));
    if (const QString e = smsc.start(QStringLiteral("smsc.js"), {options}); !e.isEmpty()) {
        qCritical("%s", qPrintable(e));
        return 1;
    }
    if (!test::waitUntil([&] { return smsc.find(QStringLiteral("listening")).has_value(); }, 15000))
        return 1;
    const quint16 port = quint16(smsc.find(QStringLiteral("listening"))->value("port").toInt());

    const double before = ceiling(port);
    const double gateway = gatewayAlone(port);
    const double server = throughTheServer(port);
    const double after = ceiling(port);
    const double reference = std::max(before, after);
    if (reference <= 0 || gateway <= 0 || server <= 0) {
        qCritical("smpp bench: a run did not finish");
        return 1;
    }
    std::printf("smpp: %d messages, one bind, window %d, the Node SMS centre answering at once\n",
                kMessages, kWindow);
    std::printf("  reference npm client (the centre's ceiling): %8.0f msg/s  (runs: %.0f, %.0f)\n",
                reference, before, after);
    std::printf("  SmppGateway alone:                           %8.0f msg/s  = %.2fx\n", gateway,
                gateway / reference);
    std::printf("  through the server (send -> rows \"sent\"):    %8.0f msg/s  = %.2fx\n", server,
                server / reference);
    const auto [stored, dispatched] = inboundThroughTheServer(smsc, port);
    std::printf("smpp, %d messages from handsets sent by the centre at once:\n", kMessages);
    std::printf("  stored (deliver_sm_resp back):               %8.0f msg/s  (goal 5 000)\n",
                stored);
    std::printf("  stored and dispatched (\"reply:new\" received): %6.0f msg/s  (goal 5 000)\n",
                dispatched);
    constexpr int kThrottled = 40;
    const auto [delivered, seconds] = throttledDrain(kThrottled, 2);
    std::printf("smpp, a centre that takes 2 submit_sm a second (ESME_RTHROTTLED beyond):\n");
    std::printf(
        "  delivered %d / %d = %.0f %% (goal 100 %%) in %.1f s (the centre's floor: %.0f s)\n",
        delivered, kThrottled, 100.0 * delivered / kThrottled, seconds, kThrottled / 2.0);
    return delivered == kThrottled && dispatched > 0 ? 0 : 1;
}
