#include <QtTest>

#include "core/server_context.h"
#include "gateway_double.h"
#include "messages/delivery.h"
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

    void start(int rate = 0, Clock* clock = nullptr) {
        ServerSettings settings = ServerFixture::defaults();
        settings.smsRate = rate;
        fx = std::make_unique<ServerFixture>(settings,
                                             PlatformServer::Options{{}, {}, clock, gateway.get()});
        owner = fx->registerClient(QStringLiteral("owner@vantiro.test"));
        other = fx->registerClient(QStringLiteral("other@vantiro.test"));
        fx->db().run(
            QStringLiteral("UPDATE accounts SET credits = 100 WHERE email = 'owner@vantiro.test'"));
    }
    void listen(const QString& id, const QString& token) {
        signInReferenceClient(clients, fx->port, id, token);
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
    qint64 idOf(const QString& token) { return fx->me(token)["id"].toInteger(); }
    qint64 credits(const QString& token) { return fx->me(token)["credits"].toInteger(); }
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
        const qint64 ownerId = fx->me(owner)["id"].toInteger();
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
        const QJsonObject after = fx->me(owner);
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
        QCOMPARE(fx->me(owner)["credits"].toInt(), 100);
        const auto refund = fx->db().one(QStringLiteral(
            "SELECT type, credits, note FROM transactions ORDER BY id DESC LIMIT 1"));
        QCOMPARE(refund->text(0), QStringLiteral("refund"));
        QCOMPARE(refund->integer(1), 2);
        QCOMPARE(refund->text(2), QStringLiteral("Remboursement : Numéro inconnu"));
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
        // An uncertain message is settled: it is no longer in flight.
        const QJsonObject dashboard =
            fx->probe->get(QStringLiteral("/api/dashboard"), owner).json();
        QCOMPARE(dashboard["delivered"].toInt(), 40 - hung);
        QCOMPARE(dashboard["in_flight"].toInt(), 0);
        QCOMPARE(dashboard["total_sent"].toInt(), 40);
    }

    // With other instances on the database, a message handed over without an answer becomes
    // "uncertain" only when the instance that handed it over is gone.
    void onlyAGoneInstancesMessagesBecomeUncertain() {
        start();
        gateway->answer = GatewayDouble::Answer::none;
        send({"+261340000001", "+261340000002", "+261340000003"});
        QTRY_COMPARE(gateway->submissions.size(), 3);
        QList<qint64> ids;
        for (const OutboundSms& sms : gateway->submissions) ids.append(sms.messageId);
        constexpr qint64 alive = 424242;
        constexpr qint64 gone = 434343;
        fx->db().run(QStringLiteral("UPDATE messages SET handed_by = ? WHERE id = ?"),
                     {alive, ids[0]});
        fx->db().run(QStringLiteral("UPDATE messages SET handed_by = ? WHERE id IN (?, ?)"),
                     {gone, ids[1], ids[2]});
        PlatformServer& server = *fx->server;
        Delivery delivery(server.database(), server.clock(), server.hub(), server.context().ledger,
                          server.context().campaigns);
        delivery.markInterruptedUncertain([&](qint64 instance) { return instance == alive; });
        QCOMPARE(statusOf(ids[0]), QStringLiteral("pending"));
        QCOMPARE(statusOf(ids[1]), QStringLiteral("uncertain"));
        QCOMPARE(statusOf(ids[2]), QStringLiteral("uncertain"));
        QCOMPARE(
            fx->probe->get(QStringLiteral("/api/dashboard"), owner).json()["in_flight"].toInt(), 1);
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

    // An answer about another hand-over changes nothing: a removed account's message id is never
    // given again, and an outcome or a receipt counts only with the token of its own hand-over.
    void answersAboutAnotherHandOverChangeNothing() {
        start();
        gateway->answer = GatewayDouble::Answer::none;
        const QString admin = fx->adminToken();
        const QString doomed = fx->registerClient(QStringLiteral("doomed@vantiro.test"));
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/sms/send"),
                            R"({"to":["0341111111"],"text":"Bonjour"})", doomed)
                     .status,
                 200);
        QTRY_COMPARE(gateway->submissions.size(), 1);
        const OutboundSms old = gateway->submissions[0];
        QCOMPARE(
            fx->probe
                ->call("DELETE", QStringLiteral("/api/admin/users/%1").arg(idOf(doomed)), {}, admin)
                .status,
            200);
        const qint64 fresh = send({"0342222222"})[0].toObject()["id"].toInteger();
        QVERIFY2(fresh > old.messageId, qPrintable(QString::number(fresh)));
        QTRY_COMPARE(gateway->submissions.size(), 2);
        const OutboundSms current = gateway->submissions[1];
        QVERIFY(current.token != old.token);

        // The removed account's answers, then an answer naming the new message with the old
        // token: none of them touches the new message or its account's balance.
        gateway->settle(old, SubmitOutcome::Result::refused, 0, QStringLiteral("Numéro inconnu"));
        OutboundSms forged = current;
        forged.token = old.token;
        gateway->settle(forged, SubmitOutcome::Result::refused, 0,
                        QStringLiteral("Numéro inconnu"));
        gateway->acceptParts(forged, {"X1"});
        gateway->receipt("X1", PartReceipt::Outcome::failed, QStringLiteral("UNDELIV"));
        QTest::qWait(100);
        QCOMPARE(statusOf(fresh), QStringLiteral("pending"));
        QCOMPARE(credits(owner), 99);
        // Its own answers count.
        gateway->acceptParts(current, {"X2"});
        gateway->receipt("X2", PartReceipt::Outcome::delivered, QStringLiteral("DELIVRD"));
        QTRY_COMPARE(statusOf(fresh), QStringLiteral("delivered"));
    }

    // Receipts settle a message of three parts whatever their order, also those that come before
    // the operator's answer to their part; a receipt is answered only once it is stored.
    void receiptsSettleMessages_data() {
        QTest::addColumn<QStringList>("early");  // receipts before the parts are known
        QTest::addColumn<QStringList>("late");   // receipts after
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("operatorStatus");
        QTest::newRow("delivered by the last part")
            << QStringList() << QStringList{"a:DELIVRD", "b:DELIVRD", "c:DELIVRD"} << "delivered"
            << "DELIVRD";
        QTest::newRow("failed by the first failing part")
            << QStringList() << QStringList{"b:EXPIRED", "a:UNDELIV", "c:DELIVRD"} << "failed"
            << "EXPIRED";
        QTest::newRow("intermediate words change nothing")
            << QStringList() << QStringList{"c:ACCEPTD", "c:ENROUTE", "c:UNKNOWN"} << "sent"
            << "";
        QTest::newRow("receipts before the acceptance wait for it")
            << QStringList{"c:DELIVRD"} << QStringList() << "delivered"
            << "DELIVRD";
        QTest::newRow("a failure before the acceptance")
            << QStringList{"a:DELETED"} << QStringList{"c:DELIVRD"} << "failed"
            << "DELETED";
        QTest::newRow("an unknown id changes nothing")
            << QStringList{"zz:DELIVRD"} << QStringList{"yy:UNDELIV"} << "sent"
            << "";
    }
    void receiptsSettleMessages() {
        QFETCH(QStringList, early);
        QFETCH(QStringList, late);
        QFETCH(QString, status);
        QFETCH(QString, operatorStatus);
        start();
        gateway->answer = GatewayDouble::Answer::none;
        const qint64 id = send({"0341111111"}, QString(320, u'a'))[0].toObject()["id"].toInteger();
        QTRY_COMPARE(gateway->submissions.size(), 1);
        quint64 ack = 0;
        const auto receipt = [&](const QString& text) {
            const auto bits = text.split(u':');
            const PartReceipt::Outcome outcome =
                bits[1] == QLatin1String("DELIVRD") ? PartReceipt::Outcome::delivered
                : bits[1] == QLatin1String("UNDELIV") || bits[1] == QLatin1String("EXPIRED") ||
                        bits[1] == QLatin1String("DELETED")
                    ? PartReceipt::Outcome::failed
                    : PartReceipt::Outcome::none;
            gateway->receipt(bits[0].toLatin1(), outcome, bits[1], ++ack);
        };
        // Each ack comes back once its receipt is written: the message already shows it.
        QStringList statusAtAck;
        gateway->onAcknowledge = [&](const QList<quint64>&) { statusAtAck.append(statusOf(id)); };
        for (const QString& r : early) receipt(r);
        QTRY_COMPARE(gateway->acks.size(), early.size());
        QCOMPARE(statusOf(id), QStringLiteral("pending"));
        gateway->acceptParts(gateway->submissions[0], {"a", "b", "c"});
        for (const QString& r : late) receipt(r);
        QTRY_COMPARE(gateway->acks.size(), early.size() + late.size());
        QTRY_COMPARE(statusOf(id), status);
        QCOMPARE(fx->db()
                     .one(QStringLiteral("SELECT COALESCE(orange_status, '') FROM messages WHERE "
                                         "id = ?"),
                          {id})
                     ->text(0),
                 operatorStatus);
        if (!late.isEmpty()) QCOMPARE(statusAtAck.last(), status);
        // What settles a message stops following its parts.
        QCOMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM message_parts")),
                 status == QLatin1String("sent") ? 3 : 0);
    }

    // What the operator took is paid; what it never got goes back: a message whose second part
    // of three was refused is failed and refunded two credits.
    void partsNeverWrittenAreRefunded() {
        start();
        gateway->answer = GatewayDouble::Answer::none;
        const qint64 id = send({"0341111111"}, QString(320, u'a'))[0].toObject()["id"].toInteger();
        QTRY_COMPARE(gateway->submissions.size(), 1);
        QCOMPARE(credits(owner), 97);
        gateway->settle(gateway->submissions[0], SubmitOutcome::Result::partial, 1,
                        QStringLiteral("Refusé par l'opérateur (ESME_RSUBMITFAIL)"));
        QTRY_COMPARE(statusOf(id), QStringLiteral("failed"));
        QTRY_COMPARE(credits(owner), 99);
        const auto refund = fx->db().one(QStringLiteral(
            "SELECT type, credits, note FROM transactions ORDER BY id DESC LIMIT 1"));
        QCOMPARE(refund->text(0), QStringLiteral("refund"));
        QCOMPARE(refund->integer(1), 2);
        QCOMPARE(refund->text(2), QStringLiteral("Remboursement : parties non envoyées"));
    }

    // A message the operator did not take (it asked to slow down) waits again and goes again,
    // under a new token; an answer to its first hand-over no longer counts.
    void aReturnedMessageGoesAgain() {
        start();
        gateway->answer = GatewayDouble::Answer::none;
        const qint64 id = send({"0341111111"})[0].toObject()["id"].toInteger();
        QTRY_COMPARE(gateway->submissions.size(), 1);
        const OutboundSms first = gateway->submissions[0];
        gateway->settle(first, SubmitOutcome::Result::returned);
        QTRY_COMPARE(gateway->submissions.size(), 2);
        QCOMPARE(gateway->submissions[1].messageId, id);
        QVERIFY(gateway->submissions[1].token != first.token);
        QCOMPARE(statusOf(id), QStringLiteral("pending"));
        gateway->settle(first, SubmitOutcome::Result::refused, 0, QStringLiteral("Trop tard"));
        gateway->respond(gateway->submissions[1], GatewayDouble::Answer::accept);
        QTRY_COMPARE(statusOf(id), QStringLiteral("sent"));
        QCOMPARE(credits(owner), 99);
    }

    // A receipt that never came stops being awaited after the receipt wait: the message stays
    // "sent" in the history and leaves the in-flight figure.
    void receiptsAreNotAwaitedForEver() {
        ManualClock clock;
        start(0, &clock);
        const qint64 id = send({"0341111111"})[0].toObject()["id"].toInteger();
        QTRY_COMPARE(statusOf(id), QStringLiteral("sent"));
        QCOMPARE(
            fx->probe->get(QStringLiteral("/api/dashboard"), owner).json()["in_flight"].toInt(), 1);
        clock.advance(71 * 3600);
        fx->restart();
        QCOMPARE(
            fx->probe->get(QStringLiteral("/api/dashboard"), owner).json()["in_flight"].toInt(), 1);
        clock.advance(2 * 3600);
        fx->restart();
        const QJsonObject dashboard =
            fx->probe->get(QStringLiteral("/api/dashboard"), owner).json();
        QCOMPARE(dashboard["in_flight"].toInt(), 0);
        QCOMPARE(dashboard["total_sent"].toInt(), 1);
        QCOMPARE(statusOf(id), QStringLiteral("sent"));
        QCOMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM message_parts")), 0);
    }

    // The demonstration account's history is settled: none of it reaches a gateway, at its
    // seeding or after a restart.
    void demoHistoryNeverReachesTheGateway() {
        ServerSettings settings = ServerFixture::defaults();
        settings.demoEmail = QStringLiteral("demo@vantiro.test");
        settings.demoPassword = QStringLiteral("demo-secret");
        fx = std::make_unique<ServerFixture>(
            settings, PlatformServer::Options{{}, {}, nullptr, gateway.get()});
        fx->restart();
        QVERIFY(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM messages")) >= 30);
        QCOMPARE(fx->db().integer(
                     QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = 'pending'")),
                 0);
        QTest::qWait(200);
        QCOMPARE(gateway->submissions.size(), 0);
        const QString demo = fx->signIn(settings.demoEmail, settings.demoPassword);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/dashboard"), demo).json()["in_flight"].toInt(),
                 0);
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
