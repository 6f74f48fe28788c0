#include <QtTest>

#include "gateway_double.h"
#include "node_peer.h"
#include "sender_names/sender_names.h"
#include "server_fixture.h"

// The outbound queue with a gateway double: statuses and their events to the owner only, the
// records the events carry, refusals refunded, unknown outcomes never sent again, nothing lost or
// sent twice across a restart, the rate.
class TestSmsQueue : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayDouble> gateway;
    std::unique_ptr<ServerFixture> fx;
    std::unique_ptr<NodePeer> clients;
    QString owner;
    QString other;

    void start(int rate = 0) {
        ServerSettings settings = ServerFixture::defaults();
        settings.smsRate = rate;
        fx = std::make_unique<ServerFixture>(
            settings, PlatformServer::Options{{}, {}, nullptr, gateway.get()});
        owner = fx->registerClient(QStringLiteral("owner@vantiro.test"));
        other = fx->registerClient(QStringLiteral("other@vantiro.test"));
        fx->db().run(
            QStringLiteral("UPDATE accounts SET credits = 100 WHERE email = 'owner@vantiro.test'"));
    }
    void listen(const QString& id, const QString& token) {
        if (!clients) {
            clients = std::make_unique<NodePeer>();
            const QString error = clients->start(QStringLiteral("reference_client.js"));
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("ready")).has_value(), 15000);
        }
        clients->send({{"op", "connect"},
                       {"id", id},
                       {"url", QStringLiteral("http://127.0.0.1:%1").arg(fx->port)}});
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("connect"), {{"id", id}}).has_value(),
                                 10000);
        clients->send({{"op", "emit"},
                       {"id", id},
                       {"name", "auth"},
                       {"payload", QJsonObject{{"token", token}}}});
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("auth:ok"), {{"id", id}}).has_value(),
                                 10000);
    }
    QJsonArray send(const QJsonArray& to, const QString& text = QStringLiteral("Bonjour")) {
        const auto reply =
            fx->probe->post(QStringLiteral("/api/sms/send"),
                            QJsonDocument(QJsonObject{{"to", to}, {"text", text}}).toJson(), owner);
        if (reply.status != 200) qWarning("send refused: %s", reply.body.constData());
        return fx->probe->get(QStringLiteral("/api/sms/history?limit=500"), owner)
            .json()["messages"]
            .toArray();
    }
    QString statusOf(qint64 id) {
        return fx->db()
            .one(QStringLiteral("SELECT status FROM messages WHERE id = ?"), {id})
            ->text(0);
    }
    // Status events for a message seen by the reference client `client`.
    QStringList statusesSeen(const QString& client, qint64 id) {
        QStringList seen;
        for (const QJsonObject& line : clients->lines)
            if (line["id"] == client && line["event"] == QLatin1String("message:status") &&
                line["payload"].toObject()["id"].toInteger() == id)
                seen.append(line["payload"].toObject()["status"].toString());
        return seen;
    }

private Q_SLOTS:
    void init() { gateway = std::make_unique<GatewayDouble>(); }
    void cleanup() {
        clients.reset();
        fx.reset();
        gateway.reset();
    }

    void statusesReachTheOwnerOnly() {
        start();
        gateway->deliver = [](const OutboundSms& sms) { return sms.to.endsWith(u'1'); };
        listen(QStringLiteral("owner"), owner);
        listen(QStringLiteral("other"), other);
        const QJsonArray messages = send({"0341111111", "0342222222"});
        const qint64 delivered = messages[1]["id"].toInteger();  // newest first
        const qint64 failed = messages[0]["id"].toInteger();
        QTRY_COMPARE_WITH_TIMEOUT(statusesSeen(QStringLiteral("owner"), delivered),
                                  (QStringList{"sent", "delivered"}), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusesSeen(QStringLiteral("owner"), failed),
                                  (QStringList{"sent", "failed"}), 10000);
        QCOMPARE(statusOf(delivered), QStringLiteral("delivered"));
        const auto row = fx->db().one(
            QStringLiteral("SELECT orange_status, updated_at FROM messages WHERE id = ?"),
            {failed});
        QCOMPARE(row->text(0), QStringLiteral("UNDELIV"));
        QVERIFY(!row->isNull(1));
        QCOMPARE(clients->count(QStringLiteral("message:new"), {{"id", "owner"}}), 2);
        QCOMPARE(clients->count(QStringLiteral("credits:update"), {{"id", "owner"}}), 1);
        for (const char* event : {"message:new", "message:status", "credits:update"})
            QCOMPARE(clients->count(QString::fromLatin1(event), {{"id", "other"}}), 0);
        QJsonObject payload;
        for (const QJsonObject& line : clients->lines)
            if (line["event"] == QLatin1String("message:status"))
                payload = line["payload"].toObject();
        QCOMPARE(payload.keys(), (QStringList{"id", "orange_status", "status", "updated_at"}));
        QCOMPARE(gateway->submissionsOf(delivered), 1);
    }

    // "message:new" carries each message as the history gives it (its own text, its sender
    // name); "credits:update" the balance as the account gives it.
    void eventsCarryTheRecords() {
        start();
        gateway->answer = GatewayDouble::Answer::none;  // the messages stay as they were queued
        const qint64 ownerId = fx->probe->get(QStringLiteral("/api/auth/me"), owner)
                                   .json()["user"]
                                   .toObject()["id"]
                                   .toInteger();
        SenderNames& senders = fx->server->context().senderNames;
        const qint64 requested = senders.request(ownerId, QStringLiteral("MaBoutique")).id;
        const qint64 sender = senders.approve(requested, std::nullopt).id;
        listen(QStringLiteral("owner"), owner);
        const QJsonObject body{{"to", QJsonArray{"0341111111", "0342222222"}},
                               {"text", "Bonjour {{nom}}, à demain"},
                               {"names", QJsonObject{{"0341111111", "Rakoto"}}},
                               {"sender_name_id", sender}};
        QCOMPARE(
            fx->probe->post(QStringLiteral("/api/sms/send"), QJsonDocument(body).toJson(), owner)
                .status,
            200);
        QTRY_COMPARE_WITH_TIMEOUT(clients->count(QStringLiteral("message:new"), {{"id", "owner"}}),
                                  2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            clients->count(QStringLiteral("credits:update"), {{"id", "owner"}}), 1, 10000);
        QHash<qint64, QJsonObject> history;
        for (const QJsonValue& m :
             fx->probe->get(QStringLiteral("/api/sms/history"), owner).json()["messages"].toArray())
            history.insert(m["id"].toInteger(), m.toObject());
        QCOMPARE(history.size(), 2);
        for (const QJsonObject& line : clients->lines) {
            if (line["event"] != QLatin1String("message:new")) continue;
            const QJsonObject payload = line["payload"].toObject();
            QCOMPARE(payload, history.value(payload["id"].toInteger()));
        }
        const QJsonObject after =
            fx->probe->get(QStringLiteral("/api/auth/me"), owner).json()["user"].toObject();
        QCOMPARE(after["credits"].toInt(), 98);
        QCOMPARE(clients->find(QStringLiteral("credits:update"), {{"id", "owner"}})
                     ->value(QStringLiteral("payload"))
                     .toObject(),
                 (QJsonObject{{"credits", after["credits"]},
                              {"credits_expiry", after["credits_expiry"]}}));
    }

    void refusalRefundsAndUnknownStaysUncertain() {
        start();
        listen(QStringLiteral("owner"), owner);
        gateway->answer = GatewayDouble::Answer::refuse;
        const qint64 refused =
            send({"0341111111"}, QString(200, u'a'))[0].toObject()["id"].toInteger();  // 2 parts
        QTRY_COMPARE(statusOf(refused), QStringLiteral("failed"));
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), owner)
                     .json()["user"]
                     .toObject()["credits"]
                     .toInt(),
                 100);
        const auto refund = fx->db().one(
            QStringLiteral("SELECT credits, note FROM transactions ORDER BY id DESC LIMIT 1"));
        QCOMPARE(refund->integer(0), 2);
        QCOMPARE(refund->text(1), QStringLiteral("Remboursement : Numéro inconnu"));
        QTRY_COMPARE_WITH_TIMEOUT(
            clients->count(QStringLiteral("credits:update"), {{"id", "owner"}}), 2, 10000);

        gateway->answer = GatewayDouble::Answer::unknown;
        const qint64 unknown = send({"0342222222"})[0].toObject()["id"].toInteger();
        QTRY_COMPARE(statusOf(unknown), QStringLiteral("uncertain"));
        QTest::qWait(100);
        QCOMPARE(gateway->submissionsOf(unknown), 1);  // never retried
    }

    // Messages waiting when the server stops are sent after it starts again; those handed over
    // without an answer become uncertain; every message reaches the gateway once.
    void restartLosesNothingAndSendsNothingTwice() {
        start(50);
        gateway->deliver = [](const OutboundSms&) { return true; };
        QJsonArray to;
        for (int i = 0; i < 40; ++i)
            to.append(QStringLiteral("+2613400000%1").arg(i, 2, 10, QLatin1Char('0')));
        send(to);
        QTRY_VERIFY(gateway->submissions.size() >= 5);
        gateway->answer = GatewayDouble::Answer::none;  // the next ones hang when the server stops
        const qsizetype answered = gateway->submissions.size();
        QTRY_VERIFY(gateway->submissions.size() > answered);
        gateway->answer = GatewayDouble::Answer::accept;
        const qsizetype hung = gateway->submissions.size() - answered;
        fx->restart();
        QTRY_COMPARE_WITH_TIMEOUT(fx->db().integer(QStringLiteral(
                                      "SELECT COUNT(*) FROM messages WHERE status = 'delivered'")),
                                  40 - hung, 10000);
        QCOMPARE(fx->db().integer(
                     QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = 'uncertain'")),
                 hung);
        QSet<qint64> ids;
        for (const OutboundSms& sms : gateway->submissions) ids.insert(sms.messageId);
        QCOMPARE(gateway->submissions.size(), 40);  // each message once
        QCOMPARE(ids.size(), 40);
        const QJsonObject dashboard =
            fx->probe->get(QStringLiteral("/api/dashboard"), owner).json();
        QCOMPARE(dashboard["delivered"].toInt(), 40 - hung);
        QCOMPARE(dashboard["in_flight"].toInt(), hung);
    }

    // At 20 a second the queue hands over at most one second's worth at once, however long it
    // stayed idle, then spaces the rest out: 60 messages are not all handed over within half a
    // second of the first, and all of them are in the end.
    void rateSpacesTheSubmissions() {
        start(20);
        QTest::qWait(3500);  // idle long enough to be owed more than 60 if the burst had no cap
        QJsonArray to;
        for (int i = 0; i < 60; ++i)
            to.append(QStringLiteral("+2613400020%1").arg(i, 2, 10, QLatin1Char('0')));
        send(to);
        QTRY_COMPARE_WITH_TIMEOUT(gateway->submissions.size(), 60, 30000);
        const qint64 first = gateway->submittedAt.first();
        const auto early = std::count_if(gateway->submittedAt.begin(), gateway->submittedAt.end(),
                                         [first](qint64 at) { return at - first <= 500; });
        // At most a second's worth (20) at once, then 20 a second: 30 in half a second, whatever
        // the machine's pauses.
        QVERIFY2(early <= 32, qPrintable(QStringLiteral("%1 within 500 ms").arg(early)));
        QSet<qint64> ids;
        for (const OutboundSms& sms : gateway->submissions) ids.insert(sms.messageId);
        QCOMPARE(ids.size(), 60);
    }

    void rateAndWindowAreKept() {
        start(0);
        gateway->answer = GatewayDouble::Answer::none;
        gateway->window = 3;
        QJsonArray to;
        for (int i = 0; i < 10; ++i) to.append(QStringLiteral("+26134000010%1").arg(i));
        send(to);
        QTRY_COMPARE(gateway->submissions.size(), 3);
        QTest::qWait(50);
        QCOMPARE(gateway->submissions.size(), 3);  // the window is full
        gateway->respond(gateway->submissions[0], GatewayDouble::Answer::accept);
        QTRY_COMPARE(gateway->submissions.size(), 4);
    }
};

QTEST_GUILESS_MAIN(TestSmsQueue)
#include "tst_sms_queue.moc"
