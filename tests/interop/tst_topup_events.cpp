/*
 * Checks end to end which Socket.IO events the server pushes to three authenticated reference
 * clients while one client declares two top-ups and an administrator approves one and rejects the
 * other. Each test gets a fresh ServerFixture and a NodePeer process running reference_client.js.
 * The peer is driven by JSON commands through send, and next waits for a received line with a
 * given event name and socket id; its count argument picks a later occurrence. HTTP calls go
 * through fx->probe with each user's token. A final marker pushed through the hub to every room
 * lets the recorded lines stand for all that each socket received.
 */
#include <QtTest>

#include "node_peer.h"
#include "server_fixture.h"

// What a declaration and its decision push, as reference Socket.IO clients receive it: the
// administrators hear of the request, the client of its decision and its new balance, and
// nobody else hears anything.
class TestTopupEvents : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> fx;
    // One peer process hosts all three named sockets, and every line it receives stays in its
    // lines list, which the test reads back at the end.
    std::unique_ptr<NodePeer> clients;

    // Connects the socket named id to this fixture's port, then authenticates it with token.
    // auth:ok is awaited before returning, so events the test triggers afterwards meet an
    // authenticated socket. A failing QVERIFY here returns from open only, with the failure
    // already recorded.
    void open(const QString& id, const QString& token) {
        clients->send({{"op", "connect"},
                       {"id", id},
                       {"url", QStringLiteral("http://127.0.0.1:%1").arg(fx->port)}});
        QVERIFY(clients->next(QStringLiteral("connect"), {{"id", id}}));
        clients->send({{"op", "emit"},
                       {"id", id},
                       {"name", "auth"},
                       {"payload", QJsonObject{{"token", token}, {"platform", "windows"}}}});
        QVERIFY(clients->next(QStringLiteral("auth:ok"), {{"id", id}}));
    }
    // Gives the payload of the n-th event of that name on socket id, or an undefined value when
    // none arrives, so the comparison that follows fails instead of dereferencing an empty result.
    QJsonValue payload(const QString& event, const QString& id, qsizetype n = 1) {
        const auto line = clients->next(event, {{"id", id}}, n);
        return line ? line->value(QStringLiteral("payload")) : QJsonValue();
    }
    // The user's account id as /api/auth/me reports it, used to address that account's room on the
    // hub directly.
    qint64 idOf(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/auth/me"), token)
            .json()["user"]
            .toObject()["id"]
            .toInteger();
    }

private Q_SLOTS:
    // Runs before each test, so server state and received lines never carry over from one test to
    // the next. The ready line gets the longer wait, 15000, because the process has to start
    // first.
    void init() {
        fx = std::make_unique<ServerFixture>();
        clients = std::make_unique<NodePeer>();
        const QString error = clients->start(QStringLiteral("reference_client.js"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(clients->next(QStringLiteral("ready"), {}, 1, 15000));
    }
    // The peer goes before the fixture, so its sockets close while the server still exists.
    void cleanup() {
        clients.reset();
        fx.reset();
    }

    void eventsReachTheirRoomsOnly() {
        const QString client = fx->registerClient(QStringLiteral("client@vantiro.test"));
        const QString other = fx->registerClient(QStringLiteral("other@vantiro.test"));
        const QString admin = fx->adminToken();
        open(QStringLiteral("client"), client);
        open(QStringLiteral("other"), other);
        open(QStringLiteral("admin"), admin);
        const qint64 pack = fx->probe->get(QStringLiteral("/api/topup/packs"), client)
                                .json()["credit_packs"][0]["id"]
                                .toInteger();

        // A declaration: the administrators get the request as their list gives it.
        auto declare = [&](const char* transferId) {
            return fx->probe->post(
                QStringLiteral("/api/topup/request"),
                QJsonDocument(QJsonObject{{"credit_pack_id", pack}, {"om_transfer_id", transferId}})
                    .toJson(),
                client);
        };
        // Only one declaration is pending at this point, so entry 0 of the pending list is that
        // request.
        QCOMPARE(declare("PP260804.1241.B82579").status, 200);
        const QJsonObject queued =
            fx->probe->get(QStringLiteral("/api/admin/topups?status=pending"), admin)
                .json()["topups"][0]
                .toObject();
        QCOMPARE(payload(QStringLiteral("admin:new-topup"), QStringLiteral("admin")).toObject(),
                 queued);
        // Each change is followed by a stats push to the administrators; the counts 2, 3 and 4
        // below wait for the later ones.
        QVERIFY(clients->next(QStringLiteral("admin:stats"), {{"id", "admin"}}));

        // Its approval: the client gets the decision and the new balance.
        const qint64 id = queued["id"].toInteger();
        QCOMPARE(
            fx->probe->post(QStringLiteral("/api/admin/topups/%1/approve").arg(id), "{}", admin)
                .status,
            200);
        QCOMPARE(payload(QStringLiteral("topup:status"), QStringLiteral("client")).toObject(),
                 (QJsonObject{{"id", id}, {"status", "approved"}}));
        const QJsonObject user =
            fx->probe->get(QStringLiteral("/api/auth/me"), client).json()["user"].toObject();
        // credits_expiry is read back rather than predicted, so only the credit count of 120 is
        // fixed by the test.
        QCOMPARE(payload(QStringLiteral("credits:update"), QStringLiteral("client")).toObject(),
                 (QJsonObject{{"credits", 120}, {"credits_expiry", user["credits_expiry"]}}));
        QVERIFY(clients->next(QStringLiteral("admin:stats"), {{"id", "admin"}}, 2));

        // A rejection: the client gets the reason.
        QCOMPARE(declare("PP260804.1241.C00000").status, 200);
        // The second admin:new-topup carries the id of the request to reject.
        const qint64 rejected =
            payload(QStringLiteral("admin:new-topup"), QStringLiteral("admin"), 2)["id"]
                .toInteger();
        // (Counters go out at most once a second: each change here waits for the one before.)
        QVERIFY(clients->next(QStringLiteral("admin:stats"), {{"id", "admin"}}, 3));
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/admin/topups/%1/reject").arg(rejected),
                            R"({"reason":"Paiement non reçu"})", admin)
                     .status,
                 200);
        // A rejection also carries its reason; this is the second topup:status the client
        // receives.
        QCOMPARE(payload(QStringLiteral("topup:status"), QStringLiteral("client"), 2).toObject(),
                 (QJsonObject{{"id", rejected},
                              {"status", "rejected"},
                              {"reason", QStringLiteral("Paiement non reçu")}}));
        QVERIFY(clients->next(QStringLiteral("admin:stats"), {{"id", "admin"}}, 4));

        // A last event to each room: what came before it on that socket is all it will get.
        RealtimeHub& hub = fx->server->hub();
        // The markers bypass HTTP: one to each account room and one to the administrators.
        hub.emitToAccount(idOf(client), QStringLiteral("test:end"), QJsonObject{});
        hub.emitToAccount(idOf(other), QStringLiteral("test:end"), QJsonObject{});
        hub.emitToAdmins(QStringLiteral("test:end"), QJsonObject{});
        for (const char* id : {"client", "other", "admin"})
            QVERIFY(clients->next(QStringLiteral("test:end"), {{"id", id}}));
        // Events each socket heard, in arrival order, with the connect and auth replies left out;
        // index 0 is the client, 1 the other client and 2 the administrator.
        QStringList heard[3];
        const char* ids[3] = {"client", "other", "admin"};
        for (const QJsonObject& line : clients->lines)
            for (int i = 0; i < 3; ++i)
                if (line[QStringLiteral("id")].toString() == QLatin1String(ids[i]) &&
                    !line[QStringLiteral("event")].toString().startsWith(QLatin1String("auth")) &&
                    line[QStringLiteral("event")].toString() != QLatin1String("connect"))
                    heard[i].append(line[QStringLiteral("event")].toString());
        // The client gets exactly its two decisions and one balance update, and nothing meant for
        // administrators.
        QCOMPARE(heard[0],
                 (QStringList{"topup:status", "credits:update", "topup:status", "test:end"}));
        QCOMPARE(heard[1], QStringList{"test:end"});
        // The administrator gets both requests and no event of the topup or credits families.
        QCOMPARE(heard[2].count(QStringLiteral("admin:new-topup")), 2);
        QCOMPARE(heard[2].filter(QRegularExpression(QStringLiteral("^(topup|credits):"))),
                 QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestTopupEvents)
#include "tst_topup_events.moc"
