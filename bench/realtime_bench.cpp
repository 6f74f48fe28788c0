// Realtime benchmarks (run by ./dev bench, not by the tests):
//  client: events per second our Socket.IO client decodes and dispatches to one handler while
//          the reference server floods "message:status", next to the reference Node client: by
//          the clock (both bound by the server's rate) and per processor second of the client.
//  hub:    time for the server's hub to write one event to each of N authenticated sockets, and
//          until the reference clients (one Node process per processor) have all received it;
//          the server process's resident memory;
//          it raises its own file limit to the hard limit (10 000 sockets take as many files).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include "core/event_dispatcher.h"
#include "node_peer.h"
#include "server_fixture.h"
#include "server_process.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "services/settings.h"
#include "services/socketio_client.h"
#include "test_environment.h"
#include "wait.h"

#include <limits>
#include <memory>
#include <vector>

namespace {

// Processor time of this process (every thread), in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int clientBench(int total) {
    NodePeer server;
    if (const QString e =
            server.start(QStringLiteral("reference_server.js"), {QStringLiteral("0")});
        !e.isEmpty()) {
        qCritical("%s", qPrintable(e));
        return 1;
    }
    if (!test::waitUntil([&] { return server.find(QStringLiteral("listening")).has_value(); },
                         15000))
        return 1;
    const QString url =
        QStringLiteral("http://127.0.0.1:%1")
            .arg(server.find(QStringLiteral("listening"))->value(QStringLiteral("port")).toInt());

    TemporarySettings settings;
    openSettings().setValue(QStringLiteral("server_socket_url"), url);
    ApiClient api;
    MemorySecretStore secrets;
    SessionService session(api, secrets);
    RealtimeService realtime(session);
    struct Counter {
        int n = 0;
        QElapsedTimer first;
        qint64 lastNs = 0;
        double firstCpu = 0;
        void onEvent(RealtimeEvent, const QJsonObject&) {
            if (n++ == 0) {
                first.start();
                firstCpu = cpuSeconds();
            }
            lastNs = first.nsecsElapsed();
        }
    } counter;
    realtime.addEventHandler(RealtimeHandler::of(&counter, &Counter::onEvent));
    realtime.connect();
    if (!test::waitUntil([&] { return server.find(QStringLiteral("received")).has_value(); },
                         15000))
        return 1;  // "auth" arrived

    const QJsonObject payload{
        {"id", 12345}, {"status", "delivered"}, {"delivered_at", "2026-12-15T08:30:00Z"}};
    server.send(
        {{"op", "flood"}, {"name", "message:status"}, {"payload", payload}, {"count", total}});
    if (!test::waitUntil([&] { return counter.n >= total; }, 300000)) return 1;
    const double ours = total / (counter.lastNs / 1e9);
    const double oursCpu = total / (cpuSeconds() - counter.firstCpu);
    realtime.disconnect();

    NodePeer anchor;
    anchor.start(QStringLiteral("reference_client.js"),
                 {QStringLiteral("--count-only"), url, QStringLiteral("message:status"),
                  QString::number(total)});
    if (!test::waitUntil([&] { return anchor.find(QStringLiteral("connect")).has_value(); }, 15000))
        return 1;
    server.send(
        {{"op", "flood"}, {"name", "message:status"}, {"payload", payload}, {"count", total}});
    if (!test::waitUntil([&] { return anchor.find(QStringLiteral("counted")).has_value(); },
                         300000))
        return 1;
    const QJsonObject counted = *anchor.find(QStringLiteral("counted"));
    const double node = total / counted.value(QStringLiteral("seconds")).toDouble();
    const double nodeCpu = total / counted.value(QStringLiteral("cpuSeconds")).toDouble();

    // Both clients read as fast as the one reference server writes, so the rates by the clock
    // meet at the server's; the processor time each client spent on the flood is its own cost.
    std::printf(
        "realtime client  %d events: ours %.0f events/s, reference Node client %.0f events/s "
        "(ratio %.2f, both bound by the server's rate)\n",
        total, ours, node, ours / node);
    std::printf(
        "realtime client  %d events per processor second: ours %.0f, reference Node client %.0f "
        "(ratio %.2f, goal >= 2)\n",
        total, oursCpu, nodeCpu, oursCpu / nodeCpu);
    return 0;
}

// Lets this process (the server) and the Node process it starts open as many files as the hard
// limit allows: one per socket on either side.
void raiseFileLimit() {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
}

int hubBench(int sockets) {
    raiseFileLimit();
    // One account's sockets, all from the loopback address: the limits made for many clients
    // are raised to let them in.
    ServerSettings settings = ServerFixture::defaults();
    settings.maxConnections = sockets + 64;
    settings.maxConnectionsPerAddress = sockets + 64;
    RealtimeHub::Options realtime;
    realtime.maxSocketsPerAccount = sockets;
    ServerFixture fx(settings, realtime);
    const QString token = fx.registerClient(QStringLiteral("bench@vantiro.test"));
    const qint64 id = fx.probe->get(QStringLiteral("/api/auth/me"), token)
                          .json()["user"]
                          .toObject()["id"]
                          .toInteger();
    const qint64 before = bench::residentKiB();

    // The reference clients in as many Node processes as there are processors: one process
    // reading 10 000 sockets takes longer to read one event on each than the hub takes to write it.
    const int processes = qMax(1, QThread::idealThreadCount());
    std::vector<std::unique_ptr<NodePeer>> clients;
    for (int i = 0; i < processes; ++i) {
        auto& peer = clients.emplace_back(std::make_unique<NodePeer>());
        if (const QString e = peer->start(QStringLiteral("reference_client.js")); !e.isEmpty()) {
            qCritical("%s", qPrintable(e));
            return 1;
        }
        if (!test::waitUntil([&] { return peer->find(QStringLiteral("ready")).has_value(); },
                             15000))
            return 1;
        peer->send({{"op", "many"},
                    {"count", sockets / processes + (i < sockets % processes ? 1 : 0)},
                    {"url", QStringLiteral("http://127.0.0.1:%1").arg(fx.port)},
                    {"token", token}});
        if (!test::waitUntil([&] { return peer->find(QStringLiteral("many-ready")).has_value(); },
                             120000)) {
            qCritical("the %d sockets did not all authenticate", sockets);
            return 1;
        }
    }
    const auto received = [&] {
        qsizetype rounds = std::numeric_limits<qsizetype>::max();
        for (const auto& peer : clients)
            rounds = qMin(rounds, peer->count(QStringLiteral("many-received")));
        return rounds;
    };
    const qint64 with = bench::residentKiB();

    QList<double> rounds;
    QList<double> handed;   // until the hub has given the frame to every socket
    QList<double> written;  // until every socket has written it to the system's buffers
    for (int round = 0; round < 5; ++round) {
        const qsizetype seen = received();
        QElapsedTimer timer;
        timer.start();
        fx.server->hub().emitToAccount(id, QStringLiteral("message:status"),
                                       QJsonObject{{"id", round}, {"status", "delivered"}});
        handed.append(timer.nsecsElapsed() / 1e6);
        std::optional<double> allWritten;
        if (!test::waitUntil(
                [&] {
                    if (!allWritten && fx.server->hub().bytesToWrite() == 0)
                        allWritten = timer.nsecsElapsed() / 1e6;
                    return received() > seen;
                },
                60000))
            return 1;
        written.append(allWritten.value_or(timer.nsecsElapsed() / 1e6));
        rounds.append(timer.nsecsElapsed() / 1e6);
    }
    std::sort(rounds.begin(), rounds.end());
    std::printf(
        "realtime hub     one event to %d sockets: written to every socket in %.1f ms (goal < "
        "200 ms; handed to them in %.1f ms); received by the reference clients (%d Node "
        "processes) in %.1f ms median (min %.1f, max %.1f)\n",
        sockets, bench::median(written), bench::median(handed), processes,
        rounds[rounds.size() / 2], rounds.first(), rounds.last());
    std::printf(
        "realtime hub     server process resident memory: %lld KiB before, %lld KiB with %d "
        "sockets (%.1f KiB each; goal <= 15)\n",
        before, with, sockets, double(with - before) / sockets);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const QString which = argc > 1 ? QString::fromLatin1(argv[1]) : QStringLiteral("all");
    // The hub runs in the server's event loop; the client in the application's (GLib's).
    if (which == QLatin1String("hub")) useQtEventDispatcher();
    QCoreApplication app(argc, argv);
    int rc = 0;
    if (which == QLatin1String("all") || which == QLatin1String("client"))
        rc |= clientBench(100000);
    if (which == QLatin1String("all") || which == QLatin1String("hub"))
        rc |= hubBench(argc > 2 ? QString::fromLatin1(argv[2]).toInt() : 10000);
    return rc;
}
