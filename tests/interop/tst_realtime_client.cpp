/*
 * Drives the client side of realtime against a Node-hosted reference Socket.IO server, while a
 * scripted HTTP server answers REST calls such as login. init builds a fresh CoreServices,
 * reference server and REST server for each test, and cleanup destroys them. Tests observe results
 * in two places: the reference server's logged lines, such as connections and received "auth"
 * payloads, and, on the client, the listener counter and Recorder handlers. handlerRules skips the
 * network and calls _dispatch directly to check how handlers are registered, removed and called.
 */
#include <QtTest>

#include "core_services.h"
#include "node_peer.h"
#include "scripted_http_server.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "services/settings.h"
#include "services/socketio_client.h"
#include "test_environment.h"
#include "wait.h"

using namespace std::chrono_literals;

namespace {
// User JSON returned by the scripted login; its 20 credits and its expiry are the baseline that
// creditsUpdate rows expect to remain when an update is not applied.
const QByteArray kUser =
    R"({"id":5,"name":"Aina","credits":20,"credits_expiry":"2027-01-01T00:00:00Z"})";

// Records what a handler saw.
struct Recorder {
    // Kept in arrival order, so tests can compare entry i with the i-th emitted event.
    QList<std::pair<RealtimeEvent, QJsonObject>> seen;
    void onEvent(RealtimeEvent event, const QJsonObject& payload) { seen.append({event, payload}); }
};
}  // namespace

// Our Socket.IO client and RealtimeService against the reference Socket.IO server.
class TestRealtimeClient : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreServices> core;
    // Node process running the reference server; its lines hold the JSON records it logs, which
    // find and count search.
    std::unique_ptr<NodePeer> server;
    std::unique_ptr<ScriptedHttpServer> rest;
    // Counts calls of the listener added in init; most tests compare it before and after an action
    // rather than rely on a fixed total.
    int notifications = 0;
    // Port the reference server reported in its "listening" record;
    // reconnectsAndAuthenticatesAgain reuses it to restart on the same address.
    int port = 0;

    // By default 0 is passed to the script, and the actual port is read back from the "listening"
    // record, only after the wait has seen that record, since find has no value before then.
    void startServer(int fixedPort = 0) {
        server = std::make_unique<NodePeer>();
        const QString error =
            server->start(QStringLiteral("reference_server.js"), {QString::number(fixedPort)});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(server->find(QStringLiteral("listening")).has_value(), 15000);
        port = server->find(QStringLiteral("listening"))->value(QStringLiteral("port")).toInt();
    }
    // Collects the first argument of each "auth" event the server received, in order; QList::value
    // returns an empty object when fewer than index+1 have arrived, which the waits use as "not
    // yet".
    QJsonObject authPayload(int index = 0) {
        QList<QJsonObject> auths;
        for (const auto& line : server->lines)
            if (line.value(QStringLiteral("event")) == QLatin1String("received") &&
                line.value(QStringLiteral("name")) == QLatin1String("auth"))
                auths.append(line.value(QStringLiteral("args")).toArray().at(0).toObject());
        return auths.value(index);
    }
    // Delivery to the client is asynchronous, so callers must wait for its effect before
    // asserting.
    void emitFromServer(const QString& name, const QJsonArray& args) {
        server->send({{"op", "emit"}, {"name", name}, {"args", args}});
    }
    // The login reply is scripted before login runs, so the session holds token "tok-7", which
    // later auth payloads must carry.
    void signIn() {
        rest->scriptJson("/api/auth/login", 200, R"({"token":"tok-7","user":)" + kUser + "}");
        test::wait(core->session.login(QStringLiteral("a@b.mg"), QStringLiteral("secret")));
    }
    // Waits for exactly one connection and then for the auth emit, so later emits reach a socket
    // that has already sent auth.
    void connectRealtime() {
        core->realtime.connect();
        QTRY_COMPARE_WITH_TIMEOUT(server->count(QStringLiteral("connection")), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!authPayload().isEmpty(), 10000);
    }

private Q_SLOTS:
    // Order matters: the reference server must be listening before its port goes into the socket
    // URL setting, and the cached server config is cleared afterwards so the new URL is read. The
    // factory shortens reconnection delays to 100–300 ms so reconnect tests finish within their
    // timeouts.
    void init() {
        core = std::make_unique<CoreServices>();
        startServer();
        rest = std::make_unique<ScriptedHttpServer>();
        // REST on the scripted server; realtime on the reference server.
        test::wait(ServerConfig::setServer(rest->address()));
        openSettings().setValue(QStringLiteral("server_socket_url"),
                                QStringLiteral("http://127.0.0.1:%1").arg(port));
        ServerConfig::clearCache();
        // Every socket RealtimeService creates uses these short delays instead of the defaults
        // checked in endpointAndBackoff.
        core->realtime.socketFactory = [](const QString& url) {
            SocketIoClient::Options options;
            options.reconnectionDelay = 100ms;
            options.reconnectionDelayMax = 300ms;
            return new SocketIoClient(url, options);
        };
        notifications = 0;
        core->realtime.addListener([this] { ++notifications; });
    }
    // core is reset first, so its socket is torn down while both servers still exist.
    void cleanup() {
        core.reset();
        rest.reset();
        server.reset();
    }

    // endpointFor maps http to ws and https to wss and appends the Socket.IO path with EIO=4 and
    // the websocket transport. For backoff, attempt 0 gives the default 1000 ms; attempt 1 has a
    // 2000 ms base, which the random value 0.15 raises by 7.5% to 2150 ms and 0.25 lowers by 12.5%
    // to 1750 ms. Attempts 5 and 40 are capped at 5000 ms.
    void endpointAndBackoff() {
        QCOMPARE(SocketIoClient::endpointFor(QStringLiteral("http://10.0.0.5:4000")).toString(),
                 QStringLiteral("ws://10.0.0.5:4000/socket.io/?EIO=4&transport=websocket"));
        QCOMPARE(SocketIoClient::endpointFor(QStringLiteral("https://api.vantiro.mg")).toString(),
                 QStringLiteral("wss://api.vantiro.mg/socket.io/?EIO=4&transport=websocket"));
        const SocketIoClient::Options defaults;
        QCOMPARE(SocketIoClient::backoff(defaults, 0, 0.0), 1000ms);   // even tenth: minus 0
        QCOMPARE(SocketIoClient::backoff(defaults, 1, 0.15), 2150ms);  // odd tenth: plus 7.5 %
        QCOMPARE(SocketIoClient::backoff(defaults, 1, 0.25), 1750ms);  // even tenth: minus 12.5 %
        QCOMPARE(SocketIoClient::backoff(defaults, 5, 0.0), 5000ms);   // capped
        QCOMPARE(SocketIoClient::backoff(defaults, 40, 0.99), 5000ms);
    }

    // Signing in first makes the auth payload carry the session token along with the platform.
    void connectsAndAuthenticates() {
        signIn();
        connectRealtime();
        QCOMPARE(authPayload(), (QJsonObject{{"token", "tok-7"}, {"platform", "windows"}}));
        QVERIFY(notifications >= 1);  // the connection came up
    }

    // With no signIn the session has no token, so the auth payload holds a JSON null for it
    // instead of leaving the field out.
    void authWithoutSessionSendsNull() {
        connectRealtime();
        QCOMPARE(authPayload(), (QJsonObject{{"token", QJsonValue()}, {"platform", "windows"}}));
    }

    // A second connect while the first is still in progress must not open another socket; the
    // pause gives a duplicate connection time to reach the server.
    void twoConnectsMakeOneConnection() {
        core->realtime.connect();
        core->realtime.connect();
        QTRY_COMPARE_WITH_TIMEOUT(server->count(QStringLiteral("connection")), 1, 10000);
        QTest::qWait(300);  // a second connection would have arrived by now
        QCOMPARE(server->count(QStringLiteral("connection")), 1);
    }

    // With no socket, disconnect still fires the listener once and leaves hasSocket false.
    void disconnectWhenNotConnectedOnlyNotifies() {
        core->realtime.disconnect();
        QCOMPARE(notifications, 1);
        QVERIFY(!core->realtime.hasSocket());
    }

    // Each known name is emitted with an object payload, followed by three non-object payloads for
    // message:status and one unknown name. The unknown event is dropped, while the three bad
    // payloads still reach handlers as empty objects.
    void eventsReachHandlers() {
        Recorder recorder;
        core->realtime.addEventHandler(RealtimeHandler::of(&recorder, &Recorder::onEvent));
        connectRealtime();
        const QStringList names{"message:new",       "message:status",   "sender:status",
                                "sender:updated",    "sender:deleted",   "topup:status",
                                "admin:stats",       "admin:new-sender", "admin:new-topup",
                                "campaign:progress", "scheduled:update"};
        for (const QString& name : names)
            emitFromServer(name, {QJsonObject{{"name", name}, {"id", 3}}});
        emitFromServer(QStringLiteral("message:status"), {QJsonArray{1, 2}});     // a list
        emitFromServer(QStringLiteral("message:status"), {QStringLiteral("x")});  // a text
        emitFromServer(QStringLiteral("message:status"), {});                     // nothing
        emitFromServer(QStringLiteral("unknown:event"), {QJsonObject{}});
        // 11 known names plus the 3 malformed message:status emits give 14 entries; unknown:event
        // adds none.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.seen.size(), names.size() + 3, 10000);
        const QList<RealtimeEvent> expected{
            RealtimeEvent::messageNew,     RealtimeEvent::messageStatus,
            RealtimeEvent::senderStatus,   RealtimeEvent::senderUpdated,
            RealtimeEvent::senderDeleted,  RealtimeEvent::topupStatus,
            RealtimeEvent::adminStats,     RealtimeEvent::adminNewSender,
            RealtimeEvent::adminNewTopup,  RealtimeEvent::campaignProgress,
            RealtimeEvent::scheduledUpdate};
        for (int i = 0; i < expected.size(); ++i) {
            QCOMPARE(toString(recorder.seen[i].first), toString(expected[i]));
            QCOMPARE(recorder.seen[i].second, (QJsonObject{{"name", names[i]}, {"id", 3}}));
        }
        // Entries after the known events are the three malformed message:status payloads, each
        // delivered as an empty object.
        for (int i = expected.size(); i < recorder.seen.size(); ++i)
            QVERIFY(recorder.seen[i].second.isEmpty());
        // toString renders an event as "RealtimeEvent." followed by the value's name.
        QCOMPARE(toString(RealtimeEvent::messageNew), QStringLiteral("RealtimeEvent.messageNew"));
        QCOMPARE(toString(RealtimeEvent::adminNewTopup),
                 QStringLiteral("RealtimeEvent.adminNewTopup"));
    }

    // Each row gives a credits:update payload, the credits and expiry the session user should hold
    // afterwards (starting from 20 and the login expiry), and whether handlers see the event.
    // Fractional credits are truncated (120.7 becomes 120), and a null expiry keeps the old one;
    // credits as text, missing credits, a numeric expiry or an array leave the user unchanged and
    // are not dispatched.
    void creditsUpdate_data() {
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<qint64>("credits");
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<bool>("dispatched");
        QTest::newRow("fraction dropped, expiry kept")
            << QJsonValue(QJsonObject{{"credits", 120.7}}) << qint64(120) << "2027-01-01T00:00:00Z"
            << true;
        QTest::newRow("null expiry keeps it")
            << QJsonValue(QJsonObject{{"credits", 90}, {"credits_expiry", QJsonValue()}})
            << qint64(90) << "2027-01-01T00:00:00Z" << true;
        QTest::newRow("new expiry")
            << QJsonValue(QJsonObject{{"credits", 5}, {"credits_expiry", "2028-02-02T00:00:00Z"}})
            << qint64(5) << "2028-02-02T00:00:00Z" << true;
        QTest::newRow("credits as text") << QJsonValue(QJsonObject{{"credits", "120"}})
                                         << qint64(20) << "2027-01-01T00:00:00Z" << false;
        QTest::newRow("no credits")
            << QJsonValue(QJsonObject{{"credits_expiry", "2028-02-02T00:00:00Z"}}) << qint64(20)
            << "2027-01-01T00:00:00Z" << false;
        QTest::newRow("expiry as number")
            << QJsonValue(QJsonObject{{"credits", 7}, {"credits_expiry", 1}}) << qint64(20)
            << "2027-01-01T00:00:00Z" << false;
        QTest::newRow("not an object")
            << QJsonValue(QJsonArray{120}) << qint64(20) << "2027-01-01T00:00:00Z" << false;
    }
    // admin:stats is emitted right after credits:update as a marker. Once the marker arrives, the
    // earlier event has been handled, so a missing dispatch can be asserted. Recorder then holds 2
    // entries when credits:update was dispatched, otherwise 1.
    void creditsUpdate() {
        QFETCH(QJsonValue, payload);
        QFETCH(qint64, credits);
        QFETCH(QString, expiry);
        QFETCH(bool, dispatched);
        signIn();
        Recorder recorder;
        core->realtime.addEventHandler(RealtimeHandler::of(&recorder, &Recorder::onEvent));
        connectRealtime();
        emitFromServer(QStringLiteral("credits:update"), {payload});
        emitFromServer(QStringLiteral("admin:stats"), {QJsonObject{}});  // a marker after it
        QTRY_VERIFY_WITH_TIMEOUT(
            !recorder.seen.isEmpty() && recorder.seen.last().first == RealtimeEvent::adminStats,
            10000);
        QCOMPARE(core->session.user()->credits, credits);
        QCOMPARE(core->session.user()->creditsExpiry.value_or(QString()), expiry);
        QCOMPARE(recorder.seen.size(), dispatched ? 2 : 1);
        if (dispatched)
            QCOMPARE(toString(recorder.seen.first().first), toString(RealtimeEvent::creditsUpdate));
    }

    // Stopping the server must produce a notification for the drop. Restarting on the same port
    // lets the client's reconnection find it; the new NodePeer has its own log, so authPayload()
    // sees only the fresh auth, which must again carry the session token.
    void reconnectsAndAuthenticatesAgain() {
        signIn();
        connectRealtime();
        const int before = notifications;
        const int fixedPort = port;
        server->stop();
        QTRY_VERIFY_WITH_TIMEOUT(notifications > before, 10000);  // the drop was notified
        startServer(fixedPort);
        QTRY_VERIFY_WITH_TIMEOUT(!authPayload().isEmpty(), 15000);
        QCOMPARE(authPayload(), (QJsonObject{{"token", "tok-7"}, {"platform", "windows"}}));
    }

    // disconnectAll closes the socket from the server's side, which must fire the listener; a
    // client disconnect afterwards must still clear the socket.
    void serverDisconnectNotifies() {
        connectRealtime();
        const int before = notifications;
        server->send({{"op", "disconnectAll"}});
        QTRY_VERIFY_WITH_TIMEOUT(notifications > before, 10000);
        core->realtime.disconnect();
        QVERIFY(!core->realtime.hasSocket());
    }

    // No network here: _dispatch is called directly. Adding the same object and method twice keeps
    // a single handler, so the count is 2, and each dispatch also fires the listener once.
    void handlerRules() {
        Recorder a;
        Recorder b;
        core->realtime.addEventHandler(RealtimeHandler::of(&a, &Recorder::onEvent));
        core->realtime.addEventHandler(
            RealtimeHandler::of(&a, &Recorder::onEvent));  // the same handler
        core->realtime.addEventHandler(RealtimeHandler::of(&b, &Recorder::onEvent));
        QCOMPARE(core->realtime.handlerCount(), 2);
        core->realtime._dispatch(RealtimeEvent::messageNew, QJsonObject{{"id", 1}});
        QCOMPARE(a.seen.size(), 1);
        QCOMPARE(b.seen.size(), 1);
        QCOMPARE(notifications, 1);

        // Removal matches by object and method, so a freshly built handler for a removes the one
        // added earlier.
        core->realtime.removeEventHandler(RealtimeHandler::of(&a, &Recorder::onEvent));
        core->realtime._dispatch(RealtimeEvent::messageNew, QJsonObject{});
        QCOMPARE(a.seen.size(), 1);
        QCOMPARE(b.seen.size(), 2);

        // Removal from inside a handler takes effect at the next event.
        int selfRemovingCalls = 0;
        int laterCalls = 0;
        // Built directly from an owner pointer, a name and a lambda rather than through
        // RealtimeHandler::of.
        RealtimeHandler later{&laterCalls, "later",
                              [&laterCalls](RealtimeEvent, const QJsonObject&) { ++laterCalls; }};
        RealtimeHandler remover{&selfRemovingCalls, "remover",
                                [&](RealtimeEvent, const QJsonObject&) {
                                    ++selfRemovingCalls;
                                    core->realtime.removeEventHandler(later);
                                }};
        core->realtime.addEventHandler(remover);
        core->realtime.addEventHandler(later);
        // Dispatch works from a snapshot of handlers taken before any of them runs, so later still
        // runs in the same event in which remover removes it.
        core->realtime._dispatch(RealtimeEvent::adminStats, QJsonObject{});
        QCOMPARE(laterCalls, 1);  // still in this event's snapshot
        core->realtime._dispatch(RealtimeEvent::adminStats, QJsonObject{});
        QCOMPARE(laterCalls, 1);
        QCOMPARE(selfRemovingCalls, 2);

        // No handler at all: the change notification still fires.
        core->realtime.removeEventHandler(RealtimeHandler::of(&b, &Recorder::onEvent));
        core->realtime.removeEventHandler(remover);
        const int before = notifications;
        core->realtime._dispatch(RealtimeEvent::topupStatus, QJsonObject{});
        QCOMPARE(notifications, before + 1);
    }
};

QTEST_GUILESS_MAIN(TestRealtimeClient)
#include "tst_realtime_client.moc"
