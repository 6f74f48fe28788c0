/*
 * Tests behaviour that every server route shares: request validation, the router's access checks,
 * body size limits, bounds on connections, time and memory, the realtime WebSocket handshake and
 * frame rules, opaque internal errors, and installer downloads. Most tests use the fixture created
 * in init. Tests that need other limits assign fx a fixture built with their own settings or
 * options, or build a local ServerFixture. Low-level checks use RawClient, which writes raw bytes
 * over TCP and collects every byte of the reply, and RawRealtime, which speaks only the realtime
 * open and auth messages. Replies arrive asynchronously, so tests wait with the QTRY_ macros,
 * which run the event loop while they poll.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include "http/router.h"
#include "protocol/websocket.h"
#include "raw_http.h"
#include "server_fixture.h"
#include "websocket_frames.h"

namespace {

// A raw connection that sends what the test says and keeps what comes back.
struct RawClient {
    // Socket owned by the client. It is closed when the RawClient is destroyed, which tests use to
    // free server-side resources.
    QTcpSocket socket;
    // Every byte received so far, appended across reads and cleared only by the tests.
    QByteArray answer;
    // Binding first to a non-null address makes the connection come from that local address. A
    // failed connect is not an error here: tests check it through open().
    explicit RawClient(quint16 port, const QHostAddress& from = {}) {
        if (!from.isNull()) socket.bind(from);
        // The lambda captures this, so a RawClient must stay where it was built, for example
        // behind unique_ptr.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { answer += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
    }
    // Reports whether the TCP connection is still up. Tests poll it to see the server close the
    // connection.
    bool open() const { return socket.state() == QAbstractSocket::ConnectedState; }
};

// A realtime client on the raw WebSocket: it knows the Engine.IO / Socket.IO handshake and the
// "auth" event, nothing more.
struct RawRealtime {
    QWebSocket socket;
    // Text frames in arrival order. The first one is the Engine.IO open packet, which is why tests
    // wait for one frame before signing in.
    QStringList frames;
    explicit RawRealtime(quint16 port) {
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString& frame) { frames.append(frame); });
        socket.open(QUrl(
            QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4&transport=websocket").arg(port)));
    }
    // True once any received frame carries the auth:ok acknowledgement.
    bool signedIn() const {
        return std::any_of(frames.begin(), frames.end(),
                           [](const QString& f) { return f.contains(QLatin1String("auth:ok")); });
    }
    // "40" is the Socket.IO connect to the default namespace. The second message is a Socket.IO
    // event named auth carrying the session token.
    void signIn(const QString& token) {
        socket.sendTextMessage(QStringLiteral("40"));
        socket.sendTextMessage(QStringLiteral(R"(42["auth",{"token":"%1"}])").arg(token));
    }
};

}  // namespace

// What every route shares: the router's access checks, refusals of malformed requests, the
// body limit, the opaque 500, the installer downloads, and sign-ins that wait off the thread.
// How a test's frame reaches the realtime connection.
enum class FrameDelivery { AfterTheAnswer, CutInTwo, WithTheRequest };
// Registers the enum with the meta-type system so it can be a column in QTest data rows.
Q_DECLARE_METATYPE(FrameDelivery)

class TestHttp : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> fx;

private Q_SLOTS:
    // Each test gets a fresh server with default settings.
    void init() { fx = std::make_unique<ServerFixture>(); }
    void cleanup() { fx.reset(); }

    // A null token (none) sends no credentials at all, while an empty string sends an empty
    // bearer.
    void malformedRequests_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token");  // "@" = a valid client token
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");  // a text the message must contain
        const QString none;
        QTest::newRow("body is a JSON array") << QByteArray("POST") << "/api/auth/register"
                                              << QByteArray("[1,2]") << none << 400 << "objet JSON";
        QTest::newRow("body is not JSON") << QByteArray("POST") << "/api/auth/login"
                                          << QByteArray("email=a") << none << 400 << "objet JSON";
        QTest::newRow("no token") << QByteArray("GET") << "/api/auth/me" << QByteArray() << none
                                  << 401 << "Session expirée, veuillez vous reconnecter";
        QTest::newRow("unknown token")
            << QByteArray("GET") << "/api/auth/me" << QByteArray() << "bm90LWEtdG9rZW4" << 401
            << "Session expirée, veuillez vous reconnecter";
        QTest::newRow("empty bearer")
            << QByteArray("PUT") << "/api/auth/profile" << QByteArray(R"({"name":"X"})") << ""
            << 401 << "Session expirée";
        // About 1.1 MB of avatar data exceeds the 1 MB limit. A valid token is given so that size
        // is the only fault left.
        QTest::newRow("oversized body")
            << QByteArray("PUT") << "/api/auth/profile"
            << QByteArray("{\"name\":\"X\",\"avatar\":\"data:image/png;base64,") +
                   QByteArray(1100 * 1024, 'A') + "\"}"
            << "@" << 413 << "La requête est trop volumineuse (1 Mo au plus)";
        // The bulk send route allows more, so its test body must pass 6 MiB before it is refused.
        QTest::newRow("oversized bulk body")
            << QByteArray("POST") << "/api/sms/send"
            << QByteArray("{\"text\":\"") + QByteArray(6 * 1024 * 1024, 'a') + "\"}"
            << "@" << 413 << "La requête est trop volumineuse (6 Mo au plus)";
        QTest::newRow("unknown route") << QByteArray("GET") << "/api/nothing-here" << QByteArray()
                                       << none << 404 << "introuvable";
        QTest::newRow("wrong method")
            << QByteArray("DELETE") << "/api/auth/me" << QByteArray() << none << 405 << "Méthode";
    }
    void malformedRequests() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Registers a client only for the rows that need a valid token.
        if (token == QLatin1String("@"))
            token = fx->registerClient(QStringLiteral("client@vantiro.test"));
        const auto reply = fx->probe->call(method, path, body, token);
        QCOMPARE(reply.status, status);
        // Every refusal, including 404 and 405, must come back as JSON.
        QVERIFY(reply.contentType.startsWith("application/json"));
        QVERIFY2(reply.error().contains(error), qPrintable(reply.error()));
    }

    // Every route the server has, read from its own router: a signed-in route answers 401 without
    // a token, an administrators' route 403 to a client. A route added without its check fails
    // here.
    void everyRouteChecksItsCaller() {
        fx->registerClient(QStringLiteral("walker@vantiro.test"));
        const auto routes = fx->server->router().routes();
        // A floor on the route count catches a router that reports too few routes, which would
        // make the test pass vacuously.
        QVERIFY(routes.size() >= 8);
        int signedIn = 0;
        for (const Router::RouteInfo& route : routes) {
            // Turns the method enum into its name through QMetaEnum. toUpper below gives the form
            // sent on the wire.
            const QByteArray method =
                QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(route.method));
            QString path = route.pattern;
            // Each :name parameter becomes 1, so a pattern with an id parameter is called with id
            // 1.
            static const QRegularExpression param(QStringLiteral(":[a-z_]+"));
            path.replace(param, QStringLiteral("1"));
            const QByteArray body =
                method == "GET" || method == "DELETE" ? QByteArray() : QByteArray("{}");
            // Names the route in failure messages.
            const QString where = QString::fromLatin1(method) + u' ' + route.pattern;
            // Open to anyone (a route that names its caller answers an unknown token as nobody's).
            if (route.access == Access::open || route.access == Access::openWithCaller) {
                QVERIFY2(fx->probe->call(method.toUpper(), path, body, QStringLiteral("bm9uZQ"))
                                 .status != 401,
                         qPrintable(where));
                continue;
            }
            ++signedIn;
            // Any route that needs a session must refuse a request with no token.
            QCOMPARE_EQ(fx->probe->call(method.toUpper(), path, body).status, 401);
            // A session of its own per route: one of them is the sign-out.
            const QString client =
                fx->signIn(QStringLiteral("walker@vantiro.test"), QStringLiteral("secret1"));
            const int asClient = fx->probe->call(method.toUpper(), path, body, client).status;
            // Administrator routes must refuse a client with 403. Every other signed-in route must
            // let the client through, so any status except 401 and 403 passes, for example a 404
            // for id 1.
            if (route.access == Access::admin)
                QVERIFY2(asClient == 403, qPrintable(where));
            else
                QVERIFY2(asClient != 401 && asClient != 403, qPrintable(where));
        }
        // At least three routes must have needed a session, so the loop really tested the checks.
        QVERIFY(signedIn >= 3);
    }

    // Password checks run on worker threads: while a burst of sign-ins is being checked, the
    // server still answers other requests. (Unknown e-mails cost a full check too.)
    void signInsDoNotHoldUpOtherRequests() {
        // Its own network manager sends the sign-ins concurrently with the probe's health request.
        QNetworkAccessManager network;
        const QUrl login(QStringLiteral("http://127.0.0.1:%1/api/auth/login").arg(fx->port));
        QList<QNetworkReply*> signIns;
        // Twelve unknown e-mails, each costing a full password check.
        for (int i = 0; i < 12; ++i) {
            QNetworkRequest request(login);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            signIns.append(network.post(
                request,
                QStringLiteral(R"({"email":"nobody%1@vantiro.test","password":"guess-guess"})")
                    .arg(i)
                    .toUtf8()));
        }
        // Gives the sign-ins time to reach the server before the health request.
        QTest::qWait(20);  // the sign-ins have reached the server
        const auto health = fx->probe->get(QStringLiteral("/api/health"));
        QCOMPARE(health.status, 200);
        // If every sign-in had already finished by the time the health check answered, the health
        // check waited behind them.
        const auto stillRunning = std::count_if(signIns.begin(), signIns.end(),
                                                [](QNetworkReply* r) { return !r->isFinished(); });
        QVERIFY2(stillRunning > 0, "the health check waited for every sign-in");
        // Up to 30 s for the full burst of password checks to finish.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(signIns.begin(), signIns.end(),
                                             [](QNetworkReply* r) { return r->isFinished(); }),
                                 30000);
        for (QNetworkReply* reply : signIns) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
            // Replies belong to the manager until deleted. deleteLater frees each one.
            reply->deleteLater();
        }
    }

    void endlessBodyIsCutAndTheServerStaysUp() {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, fx->port);
        QVERIFY(client.waitForConnected(5000));
        // Declares a body of 100,000,000 bytes, far above any route's limit.
        client.write(
            "POST /api/auth/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 100000000\r\n\r\n");
        // At most 256 chunks of 256 KiB, 64 MiB in all, so the loop ends even if the server never
        // cuts the connection.
        const QByteArray chunk(256 * 1024, 'x');
        QByteArray answer;
        connect(&client, &QTcpSocket::readyRead, this, [&] { answer += client.readAll(); });
        // Keep sending until the server cuts the connection (at most 64 MiB).
        for (int i = 0; i < 256 && client.state() == QAbstractSocket::ConnectedState; ++i) {
            client.write(chunk);
            QTest::qWait(5);
        }
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
        // The 413 must have been sent before the connection was closed.
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(80).constData());
        // After cutting that connection, the server still serves new requests.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/health")).status, 200);
    }

    // The realtime endpoint takes Engine.IO 4 over WebSocket only, and refuses anything else as
    // the reference Socket.IO server does.
    void realtimeHandshakes_data() {
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("code");  // the reference server's error code when refused
        QTest::newRow("EIO 4 over WebSocket")
            << QByteArray("EIO=4&transport=websocket") << true << 101 << -1;
        QTest::newRow("EIO 3") << QByteArray("EIO=3&transport=websocket") << true << 400 << 5;
        QTest::newRow("no EIO") << QByteArray("transport=websocket") << true << 400 << 5;
        QTest::newRow("polling") << QByteArray("EIO=4&transport=polling") << true << 400 << 0;
        QTest::newRow("no transport") << QByteArray("EIO=4") << true << 400 << 0;
        QTest::newRow("no upgrade") << QByteArray("EIO=4&transport=websocket") << false << 400 << 3;
        QTest::newRow("bad WebSocket key")
            << QByteArray("EIO=4&transport=websocket") << true << 400 << 3;
        QTest::newRow("after another request on the connection")
            << QByteArray("EIO=4&transport=websocket") << true << 400 << 3;
    }
    // Writes a hand-built handshake head and reads the status code. For refusals, it also reads
    // the JSON code from the body.
    void realtimeHandshakes() {
        QFETCH(QByteArray, query);
        QFETCH(bool, upgrade);
        QFETCH(int, status);
        QFETCH(int, code);
        RawClient client(fx->port);
        // The data tag selects the two special cases below.
        const QByteArray tag = QTest::currentDataTag();
        // A first request is answered on the same connection (its JSON ends with "}"). The upgrade
        // sent after it must then be refused.
        if (tag.startsWith("after another request")) {
            client.socket.write("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            QTRY_VERIFY_WITH_TIMEOUT(client.answer.endsWith("}"), 5000);
            // Clearing the buffer makes the status parsed below belong to the second response.
            client.answer.clear();
        }
        QByteArray head = "GET /socket.io/?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (upgrade)
            head +=
                "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: " +
                QByteArray(tag.startsWith("bad WebSocket key") ? "c2hvcnQ="
                                                               : "dGhlIHNhbXBsZSBub25jZQ==") +
                "\r\n";
        client.socket.write(head + "\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(client.answer.contains("\r\n\r\n"), 5000);
        // In "HTTP/1.1 101 …" the three status digits sit at offsets 9 to 11.
        QCOMPARE(client.answer.mid(9, 3).toInt(), status);
        // The accepted upgrade (code -1) has no JSON body to check.
        if (code >= 0) {
            QTRY_VERIFY_WITH_TIMEOUT(client.answer.endsWith("}"), 5000);
            const QJsonObject body =
                QJsonDocument::fromJson(client.answer.mid(client.answer.indexOf("\r\n\r\n") + 4))
                    .object();
            QCOMPARE(body["code"].toInt(), code);
        }
    }

    // The WebSocket rules on the realtime connections: a ping is answered, a close is echoed and
    // ends the connection, and a frame the rules refuse closes it with the rule's code.
    void realtimeWireRules_data() {
        using namespace protocol::websocket;
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<FrameDelivery>("delivery");
        QTest::addColumn<QString>("expected");  // what the server answers, after its open packet
        QTest::addColumn<bool>("ends");
        const auto after = FrameDelivery::AfterTheAnswer;
        // The expected answers are the standard WebSocket close codes: 1002 protocol error, 1003
        // unsupported data, 1007 invalid payload data and 1009 message too big.
        QTest::newRow("ping") << clientFrame(Opcode::Ping, "p", 1) << after << "pong:p" << false;
        QTest::newRow("ping cut in two writes") << clientFrame(Opcode::Ping, "split", 2)
                                                << FrameDelivery::CutInTwo << "pong:split" << false;
        QTest::newRow("ping in the same write as the opening request")
            << clientFrame(Opcode::Ping, "early", 8) << FrameDelivery::WithTheRequest
            << "pong:early" << false;
        QTest::newRow("close") << clientFrame(Opcode::Close, closePayload(1000, "fin"), 3) << after
                               << "close:1000" << true;
        QTest::newRow("unmasked frame")
            << test::craftedFrame(Opcode::Text, "40") << after << "close:1002" << true;
        QTest::newRow("binary message")
            << clientFrame(Opcode::Binary, "x", 4) << after << "close:1003" << true;
        QTest::newRow("text not UTF-8")
            << clientFrame(Opcode::Text, "\xff", 5) << after << "close:1007" << true;
        // 2000 bytes is over the 1000-byte maxPayload set by the test function.
        QTest::newRow("over the payload limit")
            << clientFrame(Opcode::Text, QByteArray(2000, 'x'), 6) << after << "close:1009" << true;
    }
    void realtimeWireRules() {
        using namespace protocol::websocket;
        QFETCH(QByteArray, sent);
        QFETCH(FrameDelivery, delivery);
        QFETCH(QString, expected);
        QFETCH(bool, ends);
        RealtimeHub::Options realtime;
        // Lowered so the 2000-byte row exceeds the limit.
        realtime.maxPayload = 1000;
        // Assigning fx destroys the fixture from init and starts a server with these realtime
        // options.
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(), realtime);
        RawClient client(fx->port);
        const QByteArray opening = openingRequest(
            "127.0.0.1", "/socket.io/?EIO=4&transport=websocket", "dGhlIHNhbXBsZSBub25jZQ==");
        // With WithTheRequest, the frame travels in the same write as the opening request. The
        // server must keep the bytes that follow the head and treat them as a frame.
        client.socket.write(delivery == FrameDelivery::WithTheRequest ? opening + sent : opening);
        QTRY_VERIFY_WITH_TIMEOUT(client.answer.contains("\r\n\r\n"), 5000);
        const qsizetype headEnd = client.answer.indexOf("\r\n\r\n");
        // checkOpeningAnswer returns no value when the 101 answer is valid for this key.
        QCOMPARE(checkOpeningAnswer(client.answer.left(headEnd), "dGhlIHNhbXBsZSBub25jZQ=="),
                 std::nullopt);
        // Three bytes, a flush and a 50 ms wait make the frame arrive in two parts, so the server
        // must buffer an incomplete frame.
        if (delivery == FrameDelivery::CutInTwo) {
            client.socket.write(sent.left(3));
            client.socket.flush();
            QTest::qWait(50);
            client.socket.write(sent.mid(3));
        } else if (delivery == FrameDelivery::AfterTheAnswer) {
            client.socket.write(sent);
        }
        QStringList seen;
        // Re-parses everything received after the head on each poll and rebuilds seen from
        // scratch. Parsing stops at the first incomplete frame, and the poll succeeds once two
        // whole frames are there.
        const auto read = [&] {
            FrameReader reader;
            reader.append(client.answer.mid(headEnd + 4));
            seen.clear();
            for (auto next = reader.next(); std::holds_alternative<FrameReader::Message>(next);
                 next = reader.next()) {
                const auto& m = std::get<FrameReader::Message>(next);
                if (m.kind == FrameReader::Kind::Pong)
                    seen << QStringLiteral("pong:") + QString::fromUtf8(m.data);
                else if (m.kind == FrameReader::Kind::Close)
                    seen << QStringLiteral("close:%1").arg(m.closeCode);
                else
                    seen << QStringLiteral("text");
            }
            return seen.size() >= 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(read(), 5000);
        // The open packet is the server's first frame. The frame under test answers second.
        QCOMPARE(seen.first(), QStringLiteral("text"));  // the open packet
        QCOMPARE(seen.at(1), expected);
        if (ends) {
            // When the server starts the close, the client completes the closing handshake with
            // 1000. In the close row, the server's close is already the echo of the client's.
            if (expected != QLatin1String("close:1000"))  // the client answers the server's close
                client.socket.write(clientFrame(Opcode::Close, closePayload(1000), 7));
            QTRY_VERIFY_WITH_TIMEOUT(!client.open(), 5000);
        } else {
            // A connection that must stay open is checked again after 100 ms, so a late close
            // would show.
            QTest::qWait(100);
            QVERIFY(client.open());
        }
        // The hub's own count must agree: zero after a close, one otherwise.
        QTRY_COMPARE_WITH_TIMEOUT(fx->server->hub().connectionCount(), ends ? 0 : 1, 5000);
    }

    // A socket the server closes in the normal course (the client said goodbye, or never signed
    // in) gets a close frame: the client sees a normal close, not a dropped connection.
    void normalClosesSendACloseFrame_data() {
        QTest::addColumn<QString>("goodbye");  // what the client sends; empty: nothing
        QTest::newRow("Engine.IO close") << "1";
        QTest::newRow("Socket.IO disconnect") << "41";
        QTest::newRow("never signed in") << "";
    }
    // A client connects at the Socket.IO level without signing in, and then either says goodbye or
    // stays silent until the auth timeout.
    void normalClosesSendACloseFrame() {
        QFETCH(QString, goodbye);
        RealtimeHub::Options realtime;
        // Lowered so the never-signed-in row is closed well within the 5 s wait.
        realtime.authTimeout = 300;
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(), realtime);
        RawRealtime client(fx->port);
        QTRY_COMPARE_WITH_TIMEOUT(client.frames.size(), 1, 5000);  // the open packet
        // "40" connects to the default namespace but sends no auth event.
        client.socket.sendTextMessage(QStringLiteral("40"));
        if (!goodbye.isEmpty()) client.socket.sendTextMessage(goodbye);
        QTRY_COMPARE_WITH_TIMEOUT(client.socket.state(), QAbstractSocket::UnconnectedState, 5000);
        // A normal 1000 close code rather than an abnormal drop.
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodeNormal);
    }

    // An account keeps a bounded number of realtime sockets: a new one closes its oldest.
    void socketsPerAccountAreBounded() {
        RealtimeHub::Options realtime;
        realtime.maxSocketsPerAccount = 3;
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(), realtime);
        const QString token = fx->registerClient(QStringLiteral("many@vantiro.test"));
        std::vector<std::unique_ptr<RawRealtime>> clients;
        // Each client is signed in before the next one opens, so their age order is their creation
        // order.
        for (int i = 0; i < 4; ++i) {
            clients.push_back(std::make_unique<RawRealtime>(fx->port));
            RawRealtime& client = *clients.back();
            QTRY_COMPARE_WITH_TIMEOUT(client.frames.size(), 1, 5000);
            client.signIn(token);
            QTRY_VERIFY_WITH_TIMEOUT(client.signedIn(), 5000);
        }
        // The fourth sign-in closes the oldest socket, with code 1008, policy violation.
        QTRY_COMPARE_WITH_TIMEOUT(clients[0]->socket.state(), QAbstractSocket::UnconnectedState,
                                  5000);
        QCOMPARE(clients[0]->socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        // Gives a wrong extra close time to happen before the remaining three are checked.
        QTest::qWait(100);
        for (int i = 1; i < 4; ++i)
            QCOMPARE(clients[i]->socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(fx->server->hub().authenticatedCount(), 3);
    }

    // Connections are counted per address: past the count a new one is answered 503 and closed;
    // another address is served.
    void connectionsPerAddressAreBounded() {
        ServerSettings settings = ServerFixture::defaults();
        settings.maxConnectionsPerAddress = 3;
        fx = std::make_unique<ServerFixture>(settings);
        std::vector<std::unique_ptr<RawClient>> idle;
        for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<RawClient>(fx->port));
        RawClient extra(fx->port);
        QTRY_VERIFY_WITH_TIMEOUT(extra.answer.startsWith("HTTP/1.1 503"), 5000);
        QVERIFY(extra.answer.contains("Serveur occupé, réessayez dans un instant"));
        QTRY_VERIFY_WITH_TIMEOUT(!extra.open(), 5000);
        QCOMPARE(rawRequest(fx->port, "GET", "/api/health", {}, QHostAddress("127.0.0.2")).status,
                 200);
        // Closing the idle sockets frees the count. QTRY waits because the server notices the
        // closes asynchronously.
        idle.clear();
        QTRY_COMPARE_WITH_TIMEOUT(rawRequest(fx->port, "GET", "/api/health").status, 200, 5000);
    }

    // A request must come in time: a head that stops halfway, or a body that stops halfway, is
    // cut; a connection that waits between two requests stays.
    void slowRequestsAreCut_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("cut");
        QTest::newRow("half a head")
            << QByteArray("POST /api/auth/login HTTP/1.1\r\nHost: x\r\n") << true;
        QTest::newRow("half a body")
            << QByteArray(
                   "POST /api/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"em")
            << true;
        // A connection that sends no byte at all is cut by the head timeout.
        QTest::newRow("nothing yet") << QByteArray() << true;
        QTest::newRow("a whole request, then nothing")
            << QByteArray("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n") << false;
    }
    void slowRequestsAreCut() {
        QFETCH(QByteArray, sent);
        QFETCH(bool, cut);
        ConnectionLimits limits;
        // Short limits, so a cut happens well within the 5 s waits.
        limits.headTimeoutMs = 300;
        limits.bodyTimeoutMs = 300;
        PlatformServer::Options options;
        options.connections = limits;
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(), options);
        RawClient client(fx->port);
        // For the empty row, nothing is written.
        client.socket.write(sent);
        if (cut) {
            QTRY_VERIFY_WITH_TIMEOUT(!client.open(), 5000);
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(client.answer.startsWith("HTTP/1.1 200"), 5000);
        // The connection idles after a complete request for three times the limits. It must not be
        // cut, and a second request on it must be served.
        QTest::qWait(900);  // three times the limits
        QVERIFY(client.open());
        client.answer.clear();
        client.socket.write("GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n");
        QTRY_VERIFY_WITH_TIMEOUT(client.answer.startsWith("HTTP/1.1 200"), 5000);
    }

    // Large bodies being received hold the server's memory: past the bound a new one is answered
    // 503 at its head, and once memory is free again the next is taken.
    void bodiesInFlightAreBounded() {
        ConnectionLimits limits;
        // A 1 MiB bound. Two declared 700,000-byte bodies (1,400,000 bytes) exceed it, while one
        // fits.
        limits.maxBodyMemory = 1024 * 1024;
        PlatformServer::Options options;
        options.connections = limits;
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(), options);
        const QByteArray head =
            "POST /api/contacts/import HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 700000\r\n\r\n";
        auto first = std::make_unique<RawClient>(fx->port);
        // The first connection declares its full length but sends only 1000 bytes, so its
        // reservation stays held.
        first->socket.write(head + QByteArray(1000, ' '));
        // Lets the server admit the first body before the second one arrives.
        QTest::qWait(100);
        RawClient second(fx->port);
        second.socket.write(head + QByteArray(1000, ' '));
        QTRY_VERIFY_WITH_TIMEOUT(second.answer.startsWith("HTTP/1.1 503"), 5000);
        QVERIFY(second.answer.contains("Serveur occupé, réessayez dans un instant"));
        QVERIFY(first->open());
        // Closing the socket must release the first body's reservation.
        first.reset();  // its body never comes: what it held is free again
        QTest::qWait(100);
        RawClient third(fx->port);
        third.socket.write(head + QByteArray(700000, ' '));
        QTRY_VERIFY_WITH_TIMEOUT(third.answer.contains("\r\n\r\n"), 5000);
        // The third body is admitted and read, then refused only because it carries no token.
        QCOMPARE(third.answer.mid(9, 3).toInt(), 401);  // taken (and refused for its missing token)
    }

    void storageFailureIsAnOpaque500() {
        const QString token = fx->registerClient(QStringLiteral("x@vantiro.test"));
        // Dropping the sessions table makes the token lookup fail inside the database.
        fx->db().run(QStringLiteral("DROP TABLE sessions"));
        const auto reply = fx->probe->get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(reply.status, 500);
        // The exact body is compared, so no detail of the database error may reach the client.
        QCOMPARE(reply.body, QByteArray(R"({"error":"Erreur interne du serveur"})"));
    }

    // The PostgreSQL server drops the connection: the request answers 503 with nothing written,
    // and the server is back on its own a moment later.
    void databaseAwayAnswers503() {
        // Only runs against a PostgreSQL backend.
        if (!test_database::postgres()) QSKIP("a PostgreSQL server");
        const QString token = fx->registerClient(QStringLiteral("away@vantiro.test"));
        // Ends every server process connected to the test's database, including the fixture's own
        // connection.
        test_database::maintain(QStringLiteral("SELECT pg_terminate_backend(pid) FROM "
                                               "pg_stat_activity WHERE datname = '%1'")
                                    .arg(fx->db().url().name));
        const auto reply = fx->probe->get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(reply.status, 503);
        QCOMPARE(reply.json()["error"].toString(),
                 QStringLiteral("Service indisponible, réessayez"));
        // The server must reconnect on its own within 5 s.
        QTRY_COMPARE_WITH_TIMEOUT(fx->probe->get(QStringLiteral("/api/auth/me"), token).status, 200,
                                  5000);
    }

    void downloads_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("installer") << "/download/Vantiro-Setup.exe" << 200;
        QTest::newRow("parent directory") << "/download/../x" << 404;
        QTest::newRow("encoded parent") << "/download/..%2Fsecret.txt" << 404;
        QTest::newRow("sub-path") << "/download/a/b" << 404;
        QTest::newRow("dot-dot name") << "/download/.." << 404;
        QTest::newRow("hidden file") << "/download/.hidden" << 404;
        QTest::newRow("absent") << "/download/Nope.exe" << 404;
    }
    // Serves a temporary tree in which secret.txt sits outside the installer directory and a
    // nested file and a hidden file sit inside it. Only the plain top-level installer may be
    // served.
    void downloads() {
        QFETCH(QString, path);
        QFETCH(int, status);
        QTemporaryDir root;
        // Creates the subdirectory that holds the nested file used by the sub-path row.
        QDir(root.path()).mkpath(QStringLiteral("installers/a"));
        auto write = [&](const QString& name, const QByteArray& content) {
            QFile f(root.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write(QStringLiteral("installers/Vantiro-Setup.exe"), "MZ-installer");
        write(QStringLiteral("installers/a/b"), "nested");
        write(QStringLiteral("installers/.hidden"), "hidden");
        write(QStringLiteral("secret.txt"), "secret");
        ServerSettings settings = ServerFixture::defaults();
        settings.installerDir = root.filePath(QStringLiteral("installers"));
        // A local fixture with its own installer directory. The fx from init stays unused.
        ServerFixture server(settings);
        const auto reply = server.probe->call("GET", path);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(reply.body, QByteArray("MZ-installer"));
            QCOMPARE(reply.contentType, QByteArray("application/octet-stream"));
            // The installer is sent as a download, not displayed.
            QVERIFY(reply.header("Content-Disposition").startsWith("attachment"));
        }
    }

    // What /api/downloads names for each platform: the installers of the offered version that the
    // directory holds, nothing else.
    void downloadsNameTheInstallersPresent_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("installerDir");  // "-" = none set
        QTest::addColumn<QJsonObject>("installers");
        const QJsonObject none;
        // The version in the name matches the appVersion set below. The 1.0.1 row must therefore
        // be ignored.
        const QString deb = QStringLiteral("vantiro_1.0.2_amd64.deb");
        const QString exe = QStringLiteral("Vantiro-Setup.exe");
        QTest::newRow("no installer directory") << QStringList{exe, deb} << "-" << none;
        QTest::newRow("empty directory") << QStringList{} << "" << none;
        QTest::newRow("Windows only") << QStringList{exe} << "" << QJsonObject{{"windows", exe}};
        QTest::newRow("Debian only") << QStringList{deb} << "" << QJsonObject{{"debian", deb}};
        QTest::newRow("both") << QStringList{exe, deb} << ""
                              << QJsonObject{{"windows", exe}, {"debian", deb}};
        QTest::newRow("another version's package")
            << QStringList{QStringLiteral("vantiro_1.0.1_amd64.deb")} << "" << none;
        // A directory carrying the package's name must not be offered.
        QTest::newRow("a directory under the name") << QStringList{deb + "/"} << "" << none;
    }
    // Creates the listed files, empty, in a temporary directory and checks exactly what
    // /api/downloads names.
    void downloadsNameTheInstallersPresent() {
        QFETCH(QStringList, files);
        QFETCH(QString, installerDir);
        QFETCH(QJsonObject, installers);
        QTemporaryDir dir;
        for (const QString& name : files) {
            // A name ending in / is created as a directory, not a file.
            if (name.endsWith(u'/')) {
                QVERIFY(QDir(dir.path()).mkpath(name));
                continue;
            }
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        ServerSettings settings = ServerFixture::defaults();
        // "-" leaves the installer directory unset. Every other row points at the temporary
        // directory.
        settings.installerDir = installerDir == QLatin1String("-") ? QString() : dir.path();
        settings.appVersion = QStringLiteral("1.0.2");
        ServerFixture server(settings);
        // app_version is always expected. The installers key is expected only when at least one
        // installer is named.
        QJsonObject expected{{QStringLiteral("app_version"), QStringLiteral("1.0.2")}};
        if (!installers.isEmpty()) expected.insert(QStringLiteral("installers"), installers);
        const auto answer = server.probe->get(QStringLiteral("/api/downloads"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json(), expected);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
