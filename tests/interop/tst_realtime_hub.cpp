/*
 * Drives the server's realtime hub against a Node-hosted reference Socket.IO client that opens
 * named sockets on command. Each test gets a ServerFixture built around a manual clock and a fresh
 * client peer. Tests create accounts and tokens through the fixture's REST probe, open sockets
 * that send "auth", push events through the hub, and check which socket ids logged them. Most
 * absence checks come after another event sent later has been seen, so delivery has had time to
 * happen. One test speaks raw Engine.IO over QWebSocket to send malformed frames.
 */
#include <QWebSocket>
#include <QtTest>

#include "node_peer.h"
#include "server_fixture.h"

using namespace std::chrono_literals;

// The server's realtime hub against the reference Socket.IO client.
class TestRealtimeHub : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Built around the manual clock, so session expiry can be forced by advancing time instead of
    // waiting.
    std::unique_ptr<ServerFixture> fx;
    std::unique_ptr<NodePeer> clients;
    QString url;

    // Returns an empty string when the reply has no token.
    QString login(const QString& email, const QString& password) {
        const auto reply = fx->probe->post(
            QStringLiteral("/api/auth/login"),
            QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson());
        return reply.json().value(QStringLiteral("token")).toString();
    }
    // Account id behind a token, taken from /api/auth/me; used to address emitToAccount and to
    // check the auth:ok payload.
    qint64 idOf(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/auth/me"), token)
            .json()["user"]
            .toObject()["id"]
            .toInteger();
    }
    // Opens a reference client `id` and sends "auth" with `token` (null when empty).
    void openAuthenticated(const QString& id, const QString& token,
                           const QString& expect = QStringLiteral("auth:ok")) {
        clients->send({{"op", "connect"}, {"id", id}, {"url", url}});
        // auth is emitted only after the socket logs "connect", and the final wait for expect
        // confirms the hub has answered before the test goes on.
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("connect"), {{"id", id}}).has_value(),
                                 10000);
        clients->send(
            {{"op", "emit"},
             {"id", id},
             {"name", "auth"},
             {"payload", QJsonObject{{"token", token.isEmpty() ? QJsonValue() : QJsonValue(token)},
                                     {"platform", "windows"}}}});
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(expect, {{"id", id}}).has_value(), 10000);
    }

private Q_SLOTS:
    // The clock starts at the real current time, so tokens issued now are valid; the peer must
    // report "ready" before it can take connect commands.
    void init() {
        clock.set(QDateTime::currentDateTimeUtc());
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(),
                                             PlatformServer::Options{{}, {}, &clock});
        url = QStringLiteral("http://127.0.0.1:%1").arg(fx->port);
        clients = std::make_unique<NodePeer>();
        const QString error = clients->start(QStringLiteral("reference_client.js"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("ready")).has_value(), 15000);
    }
    void cleanup() {
        clients.reset();
        fx.reset();
    }

    // auth:ok must carry exactly the account id that /api/auth/me reports for the same token.
    void authAnswersWithTheUserId() {
        const QString token = fx->registerClient(QStringLiteral("a@vantiro.test"));
        openAuthenticated(QStringLiteral("a"), token);
        const auto ok = clients->find(QStringLiteral("auth:ok"), {{"id", "a"}});
        QCOMPARE(ok->value(QStringLiteral("payload")).toObject(),
                 (QJsonObject{{"user_id", idOf(token)}}));
    }

    // An unparseable token and a null token both get auth:error with the expected message. Neither
    // socket may then receive account or admin events; this is checked once "a" has received its
    // message:new.
    void badTokensGetAnErrorAndNothingElse() {
        const QString token = fx->registerClient(QStringLiteral("a@vantiro.test"));
        openAuthenticated(QStringLiteral("bad"), QStringLiteral("not-a-token"),
                          QStringLiteral("auth:error"));
        openAuthenticated(QStringLiteral("none"), QString(), QStringLiteral("auth:error"));
        QCOMPARE(clients->find(QStringLiteral("auth:error"), {{"id", "bad"}})
                     ->value(QStringLiteral("payload"))
                     .toObject(),
                 (QJsonObject{{"error", "Session expirée, veuillez vous reconnecter"}}));
        openAuthenticated(QStringLiteral("a"), token);
        fx->server->hub().emitToAdmins(QStringLiteral("admin:stats"), QJsonObject{});
        fx->server->hub().emitToAccount(idOf(token), QStringLiteral("message:new"),
                                        QJsonObject{{"id", 1}});
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("message:new"), {{"id", "a"}}).has_value(), 10000);
        for (const char* id : {"bad", "none"}) {
            QCOMPARE(clients->count(QStringLiteral("message:new"), {{"id", id}}), 0);
            QCOMPARE(clients->count(QStringLiteral("admin:stats"), {{"id", id}}), 0);
        }
    }

    // Both sockets of account a get its message:status with the same payload, b gets only its
    // credits:update, and only the admin socket gets admin:new-topup; the absence counts follow
    // the positive waits.
    void eventsReachOnlyTheirRoom() {
        const QString a = fx->registerClient(QStringLiteral("a@vantiro.test"));
        const QString b = fx->registerClient(QStringLiteral("b@vantiro.test"));
        const QString admin = login(QString::fromLatin1(ServerFixture::adminEmail),
                                    QString::fromLatin1(ServerFixture::adminPassword));
        openAuthenticated(QStringLiteral("a1"), a);
        openAuthenticated(QStringLiteral("a2"), a);  // a second window of the same account
        openAuthenticated(QStringLiteral("b"), b);
        openAuthenticated(QStringLiteral("admin"), admin);

        const QJsonObject payload{{"id", 42}, {"status", "delivered"}};
        fx->server->hub().emitToAccount(idOf(a), QStringLiteral("message:status"), payload);
        fx->server->hub().emitToAdmins(QStringLiteral("admin:new-topup"), QJsonObject{{"id", 9}});
        fx->server->hub().emitToAccount(idOf(b), QStringLiteral("credits:update"),
                                        QJsonObject{{"credits", 3}});
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("credits:update"), {{"id", "b"}}).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("admin:new-topup"), {{"id", "admin"}}).has_value(), 10000);
        for (const char* id : {"a1", "a2"}) {
            QTRY_VERIFY_WITH_TIMEOUT(
                clients->find(QStringLiteral("message:status"), {{"id", id}}).has_value(), 10000);
            QCOMPARE(clients->find(QStringLiteral("message:status"), {{"id", id}})
                         ->value(QStringLiteral("payload"))
                         .toObject(),
                     payload);
        }
        QCOMPARE(clients->count(QStringLiteral("message:status"), {{"id", "b"}}), 0);
        QCOMPARE(clients->count(QStringLiteral("message:status"), {{"id", "admin"}}), 0);
        for (const char* id : {"a1", "a2", "b"})
            QCOMPARE(clients->count(QStringLiteral("admin:new-topup"), {{"id", id}}), 0);
        QCOMPARE(clients->count(QStringLiteral("credits:update"), {{"id", "a1"}}), 0);
    }

    void expiredSessionIsClosedInsteadOfServed() {
        const QString token = fx->registerClient(QStringLiteral("late@vantiro.test"));
        const qint64 id = idOf(token);
        openAuthenticated(QStringLiteral("late"), token);
        // Advancing by sessionDays times 86400 seconds plus one puts the clock past the session's
        // lifetime; after the emit, the hub disconnects the socket and does not deliver
        // message:new.
        clock.advance(qint64(fx->settings().sessionDays) * 86400 + 1);  // the session has expired
        fx->server->hub().emitToAccount(id, QStringLiteral("message:new"), QJsonObject{});
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("disconnect"), {{"id", "late"}}).has_value(), 10000);
        QCOMPARE(clients->count(QStringLiteral("message:new"), {{"id", "late"}}), 0);
    }

    // A session ended on the server (sign-out, another session changing the password) closes the
    // sockets that signed in with it; the others stay.
    void endedSessionsCloseTheirSockets() {
        // Three sessions of one account, each with its own socket. Logging out first closes only
        // its socket; a password change made through second closes third while second stays. That
        // leaves one authenticated socket, which still receives events.
        const QString first = fx->registerClient(QStringLiteral("s@vantiro.test"));
        const QString second = login(QStringLiteral("s@vantiro.test"), QStringLiteral("secret1"));
        const QString third = login(QStringLiteral("s@vantiro.test"), QStringLiteral("secret1"));
        openAuthenticated(QStringLiteral("first"), first);
        openAuthenticated(QStringLiteral("second"), second);
        openAuthenticated(QStringLiteral("third"), third);
        QCOMPARE(fx->probe->post(QStringLiteral("/api/auth/logout"), {}, first).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("disconnect"), {{"id", "first"}}).has_value(), 10000);
        QCOMPARE(fx->probe
                     ->put(QStringLiteral("/api/auth/profile"),
                           R"({"name":"S","password":"nouveau1"})", second)
                     .status,
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("disconnect"), {{"id", "third"}}).has_value(), 10000);
        QCOMPARE(fx->server->hub().authenticatedCount(), 1);
        fx->server->hub().emitToAccount(idOf(second), QStringLiteral("message:new"), QJsonObject{});
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("message:new"), {{"id", "second"}}).has_value(), 10000);
    }

    // A client's new sender-name request, and its renaming while pending, reach the
    // administrators, as their list gives it.
    void senderRequestsReachTheAdministrators() {
        const QString client = fx->registerClient(QStringLiteral("shop@vantiro.test"));
        const QString admin =
            login(QStringLiteral("admin@vantiro.test"), QStringLiteral("admin-secret-42"));
        openAuthenticated(QStringLiteral("client"), client);
        openAuthenticated(QStringLiteral("admin"), admin);
        // Creating a sender answers 201 and pushes admin:new-sender to administrators with the
        // name, pending status, client email and user id.
        QCOMPARE(fx->probe->post(QStringLiteral("/api/senders"), R"({"name":"MaBoutique"})", client)
                     .status,
                 201);
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("admin:new-sender"), {{"id", "admin"}}).has_value(),
            10000);
        const QJsonObject request =
            clients->find(QStringLiteral("admin:new-sender"), {{"id", "admin"}})
                ->value("payload")
                .toObject();
        QCOMPARE(request["name"].toString(), QStringLiteral("MaBoutique"));
        QCOMPARE(request["status"].toString(), QStringLiteral("pending"));
        QCOMPARE(request["client_email"].toString(), QStringLiteral("shop@vantiro.test"));
        QCOMPARE(request["user_id"].toInteger(), idOf(client));
        // Renamed while pending, it reaches them again, under its new name.
        QCOMPARE(fx->probe
                     ->put(QStringLiteral("/api/senders/%1").arg(request["id"].toInteger()),
                           R"({"name":"MaBoutik"})", client)
                     .status,
                 200);
        // The renamed request arrives as a second admin:new-sender record on the admin socket; its
        // payload must equal the first one with only the name changed.
        const auto renamed =
            clients->next(QStringLiteral("admin:new-sender"), {{"id", "admin"}}, 2);
        QVERIFY(renamed.has_value());
        QJsonObject expected = request;
        expected[QStringLiteral("name")] = QStringLiteral("MaBoutik");
        QCOMPARE(renamed->value(QStringLiteral("payload")).toObject(), expected);
        // admin:stats also reaches the admin, and only after it is seen is the client socket
        // checked to have received neither admin event.
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("admin:stats"), {{"id", "admin"}}).has_value(), 10000);
        QCOMPARE(clients->count(QStringLiteral("admin:new-sender"), {{"id", "client"}}), 0);
        QCOMPARE(clients->count(QStringLiteral("admin:stats"), {{"id", "client"}}), 0);
    }

    // Each row is one text frame sent on an otherwise valid connection: an unknown Engine.IO
    // packet type, an event whose JSON is cut off, a binary-attachment event, an unknown Socket.IO
    // packet type, and a frame of 1,000,001 characters.
    void malformedFramesCloseOnlyTheirSocket_data() {
        QTest::addColumn<QString>("frame");
        QTest::newRow("unknown engine type") << "9";
        QTest::newRow("bad JSON") << "42[\"auth\",{";
        QTest::newRow("binary event") << "451-[\"x\",{\"_placeholder\":true,\"num\":0}]";
        QTest::newRow("unknown socket type") << "47";
        QTest::newRow("over the max payload") << QString(1000001, u'x');
    }
    // The handshake is done by hand: wait for the Engine.IO open packet starting with '0', send
    // the Socket.IO connect "40", then wait for the connect reply carrying a sid before sending
    // the bad frame. The raw socket must end up closed while the authenticated reference socket
    // keeps receiving events.
    void malformedFramesCloseOnlyTheirSocket() {
        QFETCH(QString, frame);
        const QString token = fx->registerClient(QStringLiteral("ok@vantiro.test"));
        openAuthenticated(QStringLiteral("ok"), token);

        QWebSocket raw;
        raw.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4&transport=websocket")
                          .arg(fx->port)));
        QStringList received;
        connect(&raw, &QWebSocket::textMessageReceived, this,
                [&received](const QString& m) { received.append(m); });
        QTRY_VERIFY_WITH_TIMEOUT(!received.isEmpty() && received.first().startsWith(u'0'), 10000);
        raw.sendTextMessage(QStringLiteral("40"));
        QTRY_VERIFY_WITH_TIMEOUT(
            received.size() >= 2 && received.at(1).startsWith(QLatin1String("40{\"sid\"")), 10000);
        raw.sendTextMessage(frame);
        QTRY_COMPARE_WITH_TIMEOUT(raw.state(), QAbstractSocket::UnconnectedState, 10000);

        fx->server->hub().emitToAccount(idOf(token), QStringLiteral("message:new"), QJsonObject{});
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("message:new"), {{"id", "ok"}}).has_value(), 10000);
    }

    // Replaces the fixture with one whose authTimeout is 300 and points the client at its new
    // port; a socket that never sends auth must then be disconnected by the hub.
    void unauthenticatedSocketIsClosedAfterTheTimeout() {
        RealtimeHub::Options options;
        options.authTimeout = 300;
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(), options);
        url = QStringLiteral("http://127.0.0.1:%1").arg(fx->port);
        clients->send({{"op", "connect"}, {"id", "silent"}, {"url", url}});
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("connect"), {{"id", "silent"}}).has_value(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            clients->find(QStringLiteral("disconnect"), {{"id", "silent"}}).has_value(), 10000);
    }

    // Opening the Engine.IO polling transport must be refused with HTTP 400.
    void pollingIsRefused() {
        const auto reply = fx->probe->get(QStringLiteral("/socket.io/?EIO=4&transport=polling"));
        QCOMPARE(reply.status, 400);
    }
};

QTEST_GUILESS_MAIN(TestRealtimeHub)
#include "tst_realtime_hub.moc"
