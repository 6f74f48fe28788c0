#include <QtTest>

#include "server_fixture.h"
#include "smsc_peer.h"

// Messages from handsets through the SMPP gateway of the real server, sent by a scripted SMS
// centre on the reference SMPP implementation (npm smpp), which also encodes them: each alphabet
// and concatenated parts read as sent, every one answered once stored, a redelivery stored once,
// the opt-out words, a reply too late to be anyone's, and the events reaching their owner's
// reference Socket.IO client only.
class TestSmppReplies : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<Smsc> smsc;
    std::unique_ptr<ServerFixture> fx;
    std::unique_ptr<NodePeer> clients;
    QString owner;
    QString other;
    int nextMo = 0;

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
        QTRY_VERIFY_WITH_TIMEOUT(clients->find("connect", {{"id", id}}).has_value(), 10000);
        clients->send({{"op", "emit"},
                       {"id", id},
                       {"name", "auth"},
                       {"payload", QJsonObject{{"token", token}}}});
        QTRY_VERIFY_WITH_TIMEOUT(clients->find("auth:ok", {{"id", id}}).has_value(), 10000);
    }
    // The payloads of `event` the client `id` received.
    QList<QJsonObject> seen(const QString& id, const QString& event) const {
        QList<QJsonObject> out;
        for (const QJsonObject& line : clients->lines)
            if (line["id"] == id && line["event"] == event) out.append(line["payload"].toObject());
        return out;
    }

    // Sends from `token` to `to` and waits until the centre took it.
    void sendTo(const QString& token, const QString& to) {
        const qsizetype before = smsc->submits().size();
        const auto reply = fx->probe->post(
            QStringLiteral("/api/sms/send"),
            QJsonDocument(QJsonObject{{"to", QJsonArray{to}}, {"text", "Votre rendez-vous ?"}})
                .toJson(),
            token);
        if (reply.status != 200) qWarning("send refused: %s", reply.body.constData());
        QTRY_COMPARE_WITH_TIMEOUT(smsc->submits().size(), before + 1, 10000);
    }
    qint64 lastMessage() {
        return fx->db().integer(QStringLiteral("SELECT MAX(id) FROM messages"));
    }
    // A message from a handset; answers its id in the centre's reports.
    int mo(const QJsonObject& fields) {
        QJsonObject command = fields;
        command.insert("op", "mo");
        command.insert("id", ++nextMo);
        smsc->peer.send(command);
        return nextMo;
    }
    QJsonArray replies(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/sms/replies"), token)
            .json()["replies"]
            .toArray();
    }
    QStringList optOuts(const QString& token) {
        QStringList phones;
        for (const QJsonValue& entry :
             fx->probe->get(QStringLiteral("/api/opt-outs"), token).json()["opt_outs"].toArray())
            phones.append(entry["phone"].toString());
        return phones;
    }

private Q_SLOTS:
    void initTestCase() { qputenv(Smsc::passwordEnv, Smsc::password); }

    void init() {
        clock = std::make_unique<ManualClock>();
        smsc = std::make_unique<Smsc>();
        smsc->start();
        ServerSettings settings = ServerFixture::defaults();
        settings.smsGateway = QStringLiteral("smpp");
        settings.smsRate = 0;
        settings.smpp =
            writeSmppConfig(dir.filePath(QStringLiteral("smpp.json")), {smsc->bind("orange")});
        fx = std::make_unique<ServerFixture>(settings,
                                             PlatformServer::Options{{}, {}, clock.get(), nullptr});
        owner = fx->registerClient(QStringLiteral("owner@vantiro.test"));
        other = fx->registerClient(QStringLiteral("other@vantiro.test"));
        fx->db().run(QStringLiteral("UPDATE accounts SET credits = 100"));
        QTRY_VERIFY_WITH_TIMEOUT(smsc->peer.find("bind", {{"ok", true}}).has_value(), 10000);
    }
    void cleanup() {
        clients.reset();
        fx.reset();
        smsc.reset();
    }

    // Each alphabet and concatenated parts, from a number written either way, to any address
    // (none included), read as sent and answered part by part once stored (a NUL, which no
    // storage keeps alike, as U+FFFD); the owner's client hears the reply.
    void repliesReadAsSent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("dataCoding");
        QTest::addColumn<int>("parts");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("ton");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("stored");  // "": the text as sent
        const QString number = QStringLiteral("261341234567");
        QTest::newRow("GSM 7-bit, extension characters")
            << QStringLiteral("Oui à 10h, c'est noté ! {ok} 5€ @ Ñ") << 0 << 1 << number << 1
            << "Vantiro"
            << "";
        QTest::newRow("GSM, national number")
            << QStringLiteral("Merci") << 0 << 1 << QStringLiteral("0341234567") << 2 << "Vantiro"
            << "";
        QTest::newRow("Latin-1") << QStringLiteral("Très bien, à jeudi ; où ?") << 3 << 1 << number
                                 << 1 << "Vantiro"
                                 << "";
        QTest::newRow("UCS-2") << QStringLiteral("Misaotra 😀 Привет ✓") << 8 << 1 << number << 1
                               << "Vantiro"
                               << "";
        QTest::newRow("GSM, two parts")
            << QString(150, u'a') + QStringLiteral(" et la suite du texte €") << 0 << 2 << number
            << 1 << "Vantiro"
            << "";
        QTest::newRow("UCS-2, two parts") << QString(60, u'ж') + QStringLiteral(" puis la fin ✓")
                                          << 8 << 2 << number << 1 << "Vantiro"
                                          << "";
        QTest::newRow("no destination") << QStringLiteral("Merci") << 0 << 1 << number << 1 << ""
                                        << "";
        QTest::newRow("UCS-2 holding a NUL")
            << QStringLiteral("Oui") + QChar(0) + QStringLiteral(" merci") << 8 << 1 << number << 1
            << "Vantiro" << QStringLiteral("Oui\uFFFD merci");
        QTest::newRow("Latin-1 holding a NUL")
            << QChar(0) + QStringLiteral("à jeudi") << 3 << 1 << number << 1 << "Vantiro"
            << QStringLiteral("\uFFFDà jeudi");
    }
    void repliesReadAsSent() {
        QFETCH(QString, text);
        QFETCH(int, dataCoding);
        QFETCH(int, parts);
        QFETCH(QString, from);
        QFETCH(int, ton);
        QFETCH(QString, to);
        QFETCH(QString, stored);
        listen(QStringLiteral("owner"), owner);
        sendTo(owner, QStringLiteral("+261341234567"));
        const qint64 message = lastMessage();
        const int id = mo({{"from", from},
                           {"source_ton", ton},
                           {"to", to},
                           {"text", text},
                           {"data_coding", dataCoding},
                           {"parts", parts}});
        QTRY_COMPARE_WITH_TIMEOUT(smsc->peer.count("mo_resp", {{"id", id}}), parts, 10000);
        QCOMPARE(smsc->peer.count("mo_resp", {{"id", id}, {"status", 0}}), parts);
        const QJsonArray list = replies(owner);
        QCOMPARE(list.size(), 1);
        const QJsonObject reply = list[0].toObject();
        QCOMPARE(reply["text"].toString(), stored.isEmpty() ? text : stored);
        QCOMPARE(reply["from_phone"].toString(), QStringLiteral("+261341234567"));
        QCOMPARE(reply["message_id"].toInteger(), message);
        QTRY_COMPARE_WITH_TIMEOUT(seen("owner", "reply:new").size(), 1, 10000);
        QCOMPARE(seen("owner", "reply:new")[0], reply);
    }

    // A link that fails right after our answers leaves the centre without them: it sends the
    // message again on the next bind, answered both times, stored once (a concatenated one too).
    void aRedeliveryIsStoredOnce() {
        sendTo(owner, QStringLiteral("+261341234567"));
        const int whole = mo({{"from", "261341234567"}, {"text", "Oui"}, {"redeliver", true}});
        QTRY_COMPARE_WITH_TIMEOUT(
            smsc->peer.count("mo_resp", {{"id", whole}, {"status", 0}, {"round", 2}}), 1, 10000);
        const int parted = mo({{"from", "261341234567"},
                               {"text", QString(200, u'b')},
                               {"parts", 2},
                               {"redeliver", true}});
        QTRY_COMPARE_WITH_TIMEOUT(
            smsc->peer.count("mo_resp", {{"id", parted}, {"status", 0}, {"round", 2}}), 2, 10000);
        QCOMPARE(smsc->peer.count("mo_resp", {{"id", whole}, {"status", 0}}), 2);
        QCOMPARE(smsc->peer.count("mo_resp", {{"id", parted}, {"status", 0}}), 4);
        const QJsonArray stored = replies(owner);
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0]["text"].toString(), QString(200, u'b'));
        QCOMPARE(stored[1]["text"].toString(), QStringLiteral("Oui"));
    }

    // The same words sent again by the person are a new message each time: on the link the
    // first came on, and on a later link once the centre showed it had our answer (it answered
    // an enquire_link written after it). STOP, START, STOP leaves the number opted out.
    void theSameWordsAgainAreANewMessage() {
        sendTo(owner, QStringLiteral("+261341234567"));
        int last = 0;  // the latest message's id
        const auto say = [this, &last](const char* text) {
            last = mo({{"from", "261341234567"}, {"text", text}});
            QTRY_COMPARE_WITH_TIMEOUT(smsc->peer.count("mo_resp", {{"id", last}, {"status", 0}}), 1,
                                      10000);
        };
        const QStringList number{QStringLiteral("+261341234567")};
        say("STOP");
        QCOMPARE(optOuts(owner), number);
        say("START");
        QCOMPARE(optOuts(owner), QStringList());
        say("STOP");
        QCOMPARE(optOuts(owner), number);
        say("Merci");
        say("Merci");
        const auto thanks = [this] {
            int n = 0;
            for (const QJsonValue& reply : replies(owner)) n += reply["text"] == "Merci";
            return n;
        };
        QCOMPARE(thanks(), 2);
        // The server writes an enquire_link only once the one before was answered: a second one
        // after our answer means the centre answered one written after it.
        const auto enquiresSince = [this](int id) {
            qsizetype n = 0;
            bool after = false;
            for (const QJsonObject& line : smsc->peer.lines) {
                after = after || (line["event"] == "mo_resp" && line["id"] == id);
                n += after && line["event"] == "enquire_link";
            }
            return n;
        };
        QTRY_VERIFY_WITH_TIMEOUT(enquiresSince(last) >= 2, 10000);
        smsc->peer.send({{"op", "drop"}});
        QTRY_COMPARE_WITH_TIMEOUT(smsc->peer.count("bind", {{"ok", true}}), 2, 10000);
        say("Merci");
        QCOMPARE(thanks(), 3);
        QCOMPARE(replies(owner).size(), 6);
    }

    // Only a handset's ordinary message is a reply: an intermediate notification (read like a
    // receipt: ENROUTE settles nothing) and a handset's acknowledgement of a delivery are answered
    // and listed nowhere, nor counted as unread.
    void notificationsAreNoReplies() {
        sendTo(owner, QStringLiteral("+261341234567"));
        const QString operatorId = smsc->submits().last()["message_id"].toString();
        const QString state = QStringLiteral(
            "id:%1 sub:001 dlvr:000 submit date:2412150900 done "
            "date:2412150900 stat:%2 err:000 text:");
        const int notice = mo({{"from", "261341234567"},
                               {"esm_class", 0x20},
                               {"text", state.arg(operatorId, QStringLiteral("ENROUTE"))}});
        const int acknowledgement =
            mo({{"from", "261341234567"},
                {"esm_class", 0x08},
                {"text", state.arg(operatorId, QStringLiteral("DELIVRD"))}});
        const int reply = mo({{"from", "261341234567"}, {"text", "Merci"}});
        for (const int id : {notice, acknowledgement, reply})
            QTRY_COMPARE_WITH_TIMEOUT(smsc->peer.count("mo_resp", {{"id", id}, {"status", 0}}), 1,
                                      10000);
        const QJsonArray list = replies(owner);
        QCOMPARE(list.size(), 1);
        QCOMPARE(list[0]["text"].toString(), QStringLiteral("Merci"));
        QCOMPARE(fx->probe->get(QStringLiteral("/api/dashboard"), owner).json()["unread"].toInt(),
                 1);
        QCOMPARE(
            fx->db()
                .one(QStringLiteral("SELECT status FROM messages WHERE id = ?"), {lastMessage()})
                ->text(0),
            QStringLiteral("sent"));
    }

    // The whole text, trimmed, case-folded and without accents, is the word; the owner's client
    // hears each change of its list.
    void optOutWords() {
        struct Case {
            const char* text;
            bool stops;
        };
        const Case cases[] = {
            {"STOP", true},       {" stop ", true},     {"Stop", true},
            {"ARRÊT", true},      {"arrêt", true},      {"Arret", true},
            {"DÉSABONNER", true}, {"désabonner", true}, {"Arrêt de bus à 10h ?", false},
            {"STOP.", false},     {"stop svp", false},  {"Merci", false},
        };
        listen(QStringLiteral("owner"), owner);
        QStringList expected;
        int index = 0;
        for (const Case& c : cases) {
            const QString number =
                QStringLiteral("+2613400000%1").arg(index++, 2, 10, QLatin1Char('0'));
            sendTo(owner, number);
            mo({{"from", number.mid(1)}, {"text", QString::fromUtf8(c.text)}, {"data_coding", 8}});
            if (c.stops) expected.append(number);
        }
        QTRY_COMPARE_WITH_TIMEOUT(smsc->peer.count("mo_resp", {{"status", 0}}), index, 10000);
        QStringList listed = optOuts(owner);
        listed.sort();
        QCOMPARE(listed, expected);
        QTRY_COMPARE_WITH_TIMEOUT(seen("owner", "optout:update").size(), expected.size(), 10000);
        QCOMPARE(seen("owner", "optout:update")[0],
                 (QJsonObject{{"phone", expected[0]}, {"opted_out", true}}));
        // START takes the number off; the list of another account never moved.
        mo({{"from", expected[0].mid(1)}, {"text", "Start"}});
        QTRY_COMPARE_WITH_TIMEOUT(optOuts(owner).size(), expected.size() - 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(seen("owner", "optout:update").last(),
                                  (QJsonObject{{"phone", expected[0]}, {"opted_out", false}}),
                                  10000);
        QCOMPARE(optOuts(other), QStringList{});
    }

    // Past 7 days a reply is nobody's: the administrators see it, the sender does not.
    void aReplyAfterEightDaysIsUnattributed() {
        sendTo(owner, QStringLiteral("+261341234567"));
        clock->advance(8 * 86400);
        const int id = mo({{"from", "261341234567"}, {"text", "STOP"}});
        QTRY_COMPARE_WITH_TIMEOUT(smsc->peer.count("mo_resp", {{"id", id}, {"status", 0}}), 1,
                                  10000);
        QCOMPARE(replies(owner).size(), 0);
        QCOMPARE(optOuts(owner), QStringList{});
        const QJsonArray unattributed =
            fx->probe->get(QStringLiteral("/api/admin/replies"), fx->adminToken())
                .json()["replies"]
                .toArray();
        QCOMPARE(unattributed.size(), 1);
        QCOMPARE(unattributed[0]["from_phone"].toString(), QStringLiteral("+261341234567"));
        QVERIFY(unattributed[0]["message_id"].isNull());
    }

    // "reply:new" and "optout:update" go to the owner's sockets only: the other account's client
    // receives its own reply, and nothing of the owner's before it.
    void eventsReachTheirOwnerOnly() {
        listen(QStringLiteral("owner"), owner);
        listen(QStringLiteral("other"), other);
        sendTo(owner, QStringLiteral("+261341111111"));
        sendTo(other, QStringLiteral("+261342222222"));
        mo({{"from", "261341111111"}, {"text", "STOP"}});
        QTRY_COMPARE_WITH_TIMEOUT(seen("owner", "optout:update").size(), 1, 10000);
        mo({{"from", "261342222222"}, {"text", "Merci"}});
        QTRY_COMPARE_WITH_TIMEOUT(seen("other", "reply:new").size(), 1, 10000);
        QCOMPARE(seen("other", "reply:new")[0]["text"].toString(), QStringLiteral("Merci"));
        QCOMPARE(seen("other", "optout:update").size(), 0);
        QCOMPARE(seen("owner", "reply:new").size(), 1);
        QCOMPARE(seen("owner", "reply:new")[0]["text"].toString(), QStringLiteral("STOP"));
    }
};

QTEST_GUILESS_MAIN(TestSmppReplies)
#include "tst_smpp_replies.moc"
