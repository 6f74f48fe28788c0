/*
 * Runs the real server with its SMPP gateway against scripted SMS centres and checks the results
 * on the centre's side, in the messages table, in the owner's credits, in the admin health report
 * and on a realtime client. startSmsc keeps each centre in a list that startServer turns into the
 * binds of a config file, then a fresh fixture registers the owner, gives it 100 credits and by
 * default waits until every centre logged a successful bind. Each test steers a centre through
 * `peer.send` operations and reads back what it logged with `submits()`, `count()` and
 * `peer.find`. listen must come after startServer, since it connects to the fixture's port with
 * the owner's token. cleanup tears down the client, then the server, then the centres.
 */
#include <QJsonArray>
#include <QtTest>

#include "gateway/smpp_config.h"
#include "server_fixture.h"
#include "smsc_peer.h"

namespace {

// Kept equal to Smsc's variable so that binds made by `Smsc::bind` and this test read their
// password from the same environment variable.
constexpr const char* kPasswordEnv = Smsc::passwordEnv;
// Names a second environment variable, set by initTestCase to a value that is not the centre's
// password, so a bind can be pointed at it through `password_env`.
constexpr const char* kWrongPasswordEnv = "VANTIRO_TEST_SMPP_WRONG_PASSWORD";
constexpr const char* kPassword = Smsc::password;

// One row of the messages table in the column order of the SELECT in rows(): id, status,
// orange_status, gateway_ref and segments.
struct MessageRow {
    qint64 id = 0;
    QString status;
    // The operator's own status text or the refusal reason the server stored, compared verbatim by
    // several tests.
    QString orangeStatus;
    // gateway_ref, written as the bind's name, a colon, then the centre's message ids of every
    // part joined by commas.
    QString reference;
    qint64 segments = 0;
};

}  // namespace

// The SMPP gateway inside the real server against a scripted SMS centre built on the reference
// SMPP implementation (npm smpp): binding, what goes on the wire for each alphabet and for a
// concatenated text, receipts up to the message rows and the owner's realtime client, refusals
// and their refunds, a lost link, enquire_link, routing between two centres, malformed PDUs and
// the unbind at shutdown.
class TestSmppGateway : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // A std::list, because startSmsc hands out references and a list never moves its elements when
    // more centres are added, so `orange` and `other` in the routing tests stay valid.
    std::list<Smsc> smscs;
    // Destroying the fixture stops the server; unbindsAtShutdown relies on it to see the unbind
    // and close on the centre.
    std::unique_ptr<ServerFixture> fx;
    // Only set by listen; statusesSeen dereferences it, so it may only be called in tests that
    // listened.
    std::unique_ptr<NodePeer> clients;
    // The token registerClient returned for the owner, used both as the HTTP bearer of send and as
    // the realtime auth payload.
    QString owner;
    // Fetched lazily by bindStates and cleared by startServer, since a token from an earlier
    // fixture belongs to a server that no longer runs.
    QString admin;

    // Takes the options by value and moves them into start; the new centre joins smscs, so the
    // next startServer waits for its bind as well.
    Smsc& startSmsc(QJsonObject options = {}) {
        Smsc& smsc = smscs.emplace_back();
        smsc.start(std::move(options));
        return smsc;
    }

    static QJsonObject bind(const QString& name, const Smsc& smsc, const QJsonObject& extra = {}) {
        return smsc.bind(name, extra);
    }

    // The server with these binds, a client with 100 credits listening on the realtime socket.
    void startServer(const QJsonArray& binds, bool waitBound = true) {
        // Each test starts from the fixture defaults and switches only the gateway settings, so no
        // state carries over from other tests.
        ServerSettings settings = ServerFixture::defaults();
        settings.smsGateway = QStringLiteral("smpp");
        settings.smsRate = 0;
        // The config goes in the test's temporary directory under one fixed name, overwritten by
        // each test that starts a server.
        settings.smpp = writeSmppConfig(dir.filePath(QStringLiteral("smpp.json")), binds);
        fx = std::make_unique<ServerFixture>(settings);
        // A new fixture invalidates any admin token cached by a previous one.
        admin.clear();
        owner = fx->registerClient(QStringLiteral("owner@vantiro.test"));
        // Gives the owner a known balance so tests can compare credits before and after a send.
        fx->db().run(
            QStringLiteral("UPDATE accounts SET credits = 100 WHERE email = 'owner@vantiro.test'"));
        // Pass false when a bind is expected to fail or to be delayed, otherwise this wait would
        // time out; each centre must log a bind with ok true within ten seconds.
        if (waitBound)
            for (const Smsc& smsc : smscs)
                QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("bind", {{"ok", true}}).has_value(), 10000);
    }

    // Each step waits for the matching line from the Node client before the next: the script must
    // be ready before connect, and connected before the auth emit, or the emit would go nowhere.
    void listen() {
        clients = std::make_unique<NodePeer>();
        const QString error = clients->start(QStringLiteral("reference_client.js"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("ready")).has_value(), 15000);
        clients->send({{"op", "connect"},
                       {"id", "owner"},
                       {"url", QStringLiteral("http://127.0.0.1:%1").arg(fx->port)}});
        QTRY_VERIFY_WITH_TIMEOUT(clients->find("connect", {{"id", "owner"}}).has_value(), 10000);
        clients->send({{"op", "emit"},
                       {"id", "owner"},
                       {"name", "auth"},
                       {"payload", QJsonObject{{"token", owner}}}});
        QTRY_VERIFY_WITH_TIMEOUT(clients->find("auth:ok", {{"id", "owner"}}).has_value(), 10000);
    }

    // "status/orange_status" of each message:status event the owner's client received.
    QStringList statusesSeen() const {
        QStringList seen;
        // Lines are kept in arrival order, so callers compare the exact sequence; an event without
        // orange_status yields "sent/".
        for (const QJsonObject& line : clients->lines)
            if (line["event"] == QLatin1String("message:status"))
                seen.append(line["payload"].toObject()["status"].toString() + u'/' +
                            line["payload"].toObject()["orange_status"].toString());
        return seen;
    }

    // Returns only the HTTP status, which is 200 once the server accepted the request, not once
    // the centre took the message.
    int send(const QStringList& to, const QString& text) {
        return fx->probe
            ->post(
                QStringLiteral("/api/sms/send"),
                QJsonDocument(QJsonObject{{"to", QJsonArray::fromStringList(to)}, {"text", text}})
                    .toJson(),
                owner)
            .status;
    }
    // Ordered by id, so index 0 is the first message sent in the test, and with several recipients
    // the rows follow the order of insertion.
    QList<MessageRow> rows() {
        QList<MessageRow> out;
        for (const auto& r : fx->db().all(QStringLiteral(
                 "SELECT id, status, orange_status, gateway_ref, segments FROM messages "
                 "ORDER BY id")))
            out.append(MessageRow{r.integer(0), r.text(1), r.text(2), r.text(3), r.integer(4)});
        return out;
    }
    QStringList statuses() {
        QStringList out;
        for (const MessageRow& row : rows()) out.append(row.status);
        return out;
    }
    // Returns an empty string while the row does not exist yet, so the QTRY macros keep polling
    // instead of indexing past the end.
    QString statusOf(int index) {
        const auto all = rows();
        return index < all.size() ? all[index].status : QString();
    }
    // Dereferences the result of one() without a check, so the owner's account must exist, which
    // startServer ensures.
    qint64 credits() {
        return fx->db()
            .one(QStringLiteral("SELECT credits FROM accounts WHERE email = 'owner@vantiro.test'"))
            ->integer(0);
    }
    // Reads `gateway.binds` from the health report; a missing key yields an empty array, making
    // bindState return an empty object.
    QJsonArray bindStates() {
        if (admin.isEmpty()) admin = fx->adminToken();
        return fx->probe->get(QStringLiteral("/api/health"), admin)
            .json()["gateway"]
            .toObject()["binds"]
            .toArray();
    }
    // Returns an empty object when no bind has this name, so `["state"]` reads as an empty string
    // and `!= "bound"` holds.
    QJsonObject bindState(const QString& name) {
        for (const QJsonValue& b : bindStates())
            if (b[QStringLiteral("name")] == name) return b.toObject();
        return {};
    }

private Q_SLOTS:
    // The variables must be set before any server starts, since binds name only the variable that
    // holds their password.
    void initTestCase() {
        qputenv(kPasswordEnv, kPassword);
        qputenv(kWrongPasswordEnv, "not-it");
    }
    // The realtime client goes first so it is not left connected to a stopped server, and the
    // centres go last so the server's unbind at destruction still reaches them.
    void cleanup() {
        clients.reset();
        fx.reset();
        smscs.clear();
    }

    void bindsWithTheRightCredentialsOnly_data() {
        QTest::addColumn<QString>("passwordEnv");
        QTest::addColumn<bool>("bound");
        QTest::newRow("right password") << QString::fromLatin1(kPasswordEnv) << true;
        QTest::newRow("wrong password") << QString::fromLatin1(kWrongPasswordEnv) << false;
    }
    // Each row binds with the password found in the named variable and expects the centre's
    // verdict to match `bound`.
    void bindsWithTheRightCredentialsOnly() {
        QFETCH(QString, passwordEnv);
        QFETCH(bool, bound);
        Smsc& smsc = startSmsc();
        // A one-second answer time-out and a three-second longest wait keep the refused case
        // short.
        startServer({bind("orange", smsc,
                          {{"password_env", passwordEnv}, {"timeout_s", 1}, {"max_wait_s", 3}})},
                    false);
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("bind", {{"ok", bound}}).has_value(), 10000);
        // 0x34 is the interface_version that SMPP 3.4 places in the bind.
        QCOMPARE(smsc.peer.find("bind")->value("interface_version").toInt(), 0x34);
        // Compares a bool with `bound`, so the refused case checks the bind is not reported bound.
        QTRY_COMPARE_WITH_TIMEOUT(bindState("orange")["state"].toString() == "bound", bound, 10000);
        // The administrator sees each bind, never its password; others see nothing.
        bindStates();
        const auto health = fx->probe->get(QStringLiteral("/api/health"), admin);
        QVERIFY(!health.body.contains(kPassword));
        QVERIFY(!health.body.contains("not-it"));
        // Without a token or with the owner's token the health report is an empty object.
        for (const QString& token : {QString(), owner})
            QCOMPARE(fx->probe->get(QStringLiteral("/api/health"), token).json(), QJsonObject());
        const qint64 before = credits();
        QCOMPARE(send({"+261341234567"}, QStringLiteral("Bonjour")), 200);
        if (bound) {
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
        } else {
            // Refused bind: the message waits for the bind (longer than the time-out of an
            // answer), then after the longest wait it is refused (it never left) and refunded.
            QTRY_VERIFY_WITH_TIMEOUT(
                bindState("orange")["last_error"].toString().contains("ESME_RBINDFAIL"), 10000);
            // Waits past the one-second answer time-out but short of the three-second longest
            // wait, so a pending status here shows the time-out alone does not fail the message.
            QTest::qWait(1500);
            QCOMPARE(statusOf(0), QStringLiteral("pending"));
            QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("failed"), 10000);
            QVERIFY2(rows()[0].orangeStatus.contains("injoignable"),
                     qPrintable(rows()[0].orangeStatus));
            // The whole charge comes back, since nothing reached the centre.
            QTRY_COMPARE(credits(), before);
            QCOMPARE(smsc.submits().size(), 0);
        }
    }

    // What the centre sees: the alphabet, the parts exactly as charged, their UDH, the addresses.
    void textsGoAsCharged_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("dataCoding");
        QTest::addColumn<int>("parts");
        QTest::newRow("GSM, extension characters")
            << QStringLiteral("Promo: 5€ sur [tout] ~ {ici} @ Antananarivo, réduc à 10%!") << 0
            << 1;
        // 160 septets is the most one GSM part holds, so this text must not be split.
        QTest::newRow("GSM, 160 septets in one part") << QString(160, u'a') << 0 << 1;
        QTest::newRow("UCS-2") << QStringLiteral("Salama ✓ Привет 😀") << 8 << 1;
        // Each € takes two septets in GSM (escape plus character), giving 300 + 20 = 320 septets;
        // at 153 per part with a UDH, two parts hold 306, so three are needed.
        QTest::newRow("GSM, 3 parts") << QString(300, u'x') + QString(10, u'€') << 0 << 3;
        // The two emoji are surrogate pairs, giving 100 + 4 = 104 UTF-16 units, 208 octets; at 67
        // units per part with a UDH (134 octets) this takes two parts.
        QTest::newRow("UCS-2, 2 parts") << QString(100, u'ж') + QStringLiteral("😀😀") << 8 << 2;
        // The emoji's two UTF-16 units sit at positions 67 and 68, so a plain 67-unit cut would
        // fall between them; comparing the joined text with the original shows whether the pair
        // survived.
        QTest::newRow("UCS-2, 3 parts, a surrogate pair at a cut")
            << QString(66, u'ж') + QStringLiteral("😀") + QString(80, u'ж') << 8 << 3;
    }
    void textsGoAsCharged() {
        QFETCH(QString, text);
        QFETCH(int, dataCoding);
        QFETCH(int, parts);
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        QCOMPARE(send({"0341234567"}, text), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.submits().size(), parts, 10000);
        const QList<QJsonObject> submits = smsc.submits();
        QCOMPARE(rows()[0].segments, qint64(parts));
        QString joined;
        QStringList ids;
        // Set from the first part and compared for every part after it.
        char reference = 0;
        for (int i = 0; i < parts; ++i) {
            const QJsonObject& s = submits[i];
            QCOMPARE(s["data_coding"].toInt(), dataCoding);
            QCOMPARE(s["source_addr"].toString(), QStringLiteral("Vantiro"));
            QCOMPARE(s["source_addr_ton"].toInt(), 5);
            QCOMPARE(s["source_addr_npi"].toInt(), 0);
            QCOMPARE(s["destination_addr"].toString(), QStringLiteral("261341234567"));
            QCOMPARE(s["dest_addr_ton"].toInt(), 1);
            QCOMPARE(s["dest_addr_npi"].toInt(), 1);
            QCOMPARE(s["registered_delivery"].toInt(), 1);
            // The centre reports the raw short_message as hex; decoding it lets the test read the
            // UDH bytes.
            const QByteArray octets = QByteArray::fromHex(s["short_message"].toString().toLatin1());
            if (parts == 1) {
                QCOMPARE(s["esm_class"].toInt(), 0);
                QCOMPARE(s["udh"].toArray().size(), 0);
            } else {
                QCOMPARE(s["esm_class"].toInt(), 0x40);
                // 05 is the UDH length, 00 the concatenation element with an 8-bit reference, 03
                // that element's length; the reference, total and part number follow in octets 3
                // to 5.
                QCOMPARE(octets.left(3), QByteArray::fromHex("050003"));
                if (i == 0) reference = octets[3];
                QCOMPARE(octets[3], reference);  // one reference for all the parts
                // Read as unsigned so a count or number above 127 is not taken as negative.
                QCOMPARE(int(quint8(octets[4])), parts);
                QCOMPARE(int(quint8(octets[5])), i + 1);
            }
            // Septets: at most 160 (153 with a UDH), one octet each; UCS-2 at most 140 octets.
            QVERIFY(octets.size() <= (dataCoding == 0 ? 160 : 140));
            // Comparing the centre's decoded text, not the octets, shows the parts carry the text
            // with no UDH bytes or padding mixed in.
            joined += s["text"].toString();  // as the reference implementation decodes it
            ids.append(s["message_id"].toString());
        }
        QCOMPARE(joined, text);
        // The stored reference lists every part's message id in submission order.
        QCOMPARE(rows()[0].reference, QStringLiteral("orange:") + ids.join(u','));
    }

    // Receipts move the rows and reach the owner's realtime client; a concatenated message is
    // delivered by its last part's receipt and failed by any part's.
    void receiptsReachRowsAndOwner_data() {
        QTest::addColumn<int>("parts");
        QTest::addColumn<QStringList>("receipts");  // "PART:STAT" (":text" = no TLV)
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("operatorStatus");
        // Each row gives the part count, the receipts in order, and the expected final status and
        // operator status.
        QTest::newRow("delivered") << 1 << QStringList{"0:DELIVRD"} << "delivered"
                                   << "DELIVRD";
        QTest::newRow("undeliverable") << 1 << QStringList{"0:UNDELIV"} << "failed"
                                       << "UNDELIV";
        QTest::newRow("delivered, read from the text only")
            << 1 << QStringList{"0:DELIVRD:text"} << "delivered"
            << "DELIVRD";
        QTest::newRow("expired, read from the text only")
            << 1 << QStringList{"0:EXPIRED:text"} << "failed"
            << "EXPIRED";
        // ACCEPTD and UNKNOWN leave the message as sent; only the REJECTD after them sets the
        // final status.
        QTest::newRow("accepted changes nothing, then rejected")
            << 1 << QStringList{"0:ACCEPTD", "0:UNKNOWN", "0:REJECTD"} << "failed"
            << "REJECTD";
        QTest::newRow("3 parts, delivered by the last")
            << 3 << QStringList{"0:DELIVRD", "1:DELIVRD", "2:DELIVRD"} << "delivered"
            << "DELIVRD";
        QTest::newRow("3 parts, the middle one undeliverable")
            << 3 << QStringList{"0:DELIVRD", "1:UNDELIV", "2:DELIVRD"} << "failed"
            << "UNDELIV";
    }
    void receiptsReachRowsAndOwner() {
        QFETCH(int, parts);
        QFETCH(QStringList, receipts);
        QFETCH(QString, status);
        QFETCH(QString, operatorStatus);
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        listen();
        // 150 Cyrillic characters need UCS-2 and take three parts of 67 units, matching the rows
        // with three parts.
        QCOMPARE(send({"+261341234567"}, parts == 1 ? QStringLiteral("Salut") : QString(150, u'ж')),
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.submits().size(), parts, 10000);
        for (const QString& receipt : receipts) {
            const QStringList bits = receipt.split(u':');
            // `tlv` is false only for entries ending in ":text", so those receipts carry their
            // state only in the receipt text.
            smsc.peer.send({{"op", "receipt"},
                            {"message_id", smsc.submits()[bits[0].toInt()]["message_id"]},
                            {"stat", bits[1]},
                            {"tlv", bits.size() < 3}});
        }
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), status, 10000);
        QCOMPARE(rows()[0].orangeStatus, operatorStatus);
        // Every receipt, including the ones that change nothing, must be answered, and each answer
        // with status 0.
        QTRY_COMPARE_WITH_TIMEOUT(smsc.count("deliver_sm_resp"), receipts.size(), 10000);
        QCOMPARE(smsc.peer.count("deliver_sm_resp", {{"status", 0}}), receipts.size());
        // An exact list: a "sent/" event and then the final one, so any event raised for an
        // intermediate receipt would fail the comparison.
        QTRY_COMPARE_WITH_TIMEOUT(statusesSeen(),
                                  (QStringList{"sent/", status + u'/' + operatorStatus}), 10000);
    }

    // A refused submission refunds the message; a part refused after others went does not.
    void errorAnswers_data() {
        QTest::addColumn<int>("parts");
        QTest::addColumn<int>("refusedPart");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("messageStatus");
        QTest::addColumn<QString>("operatorStatus");
        QTest::addColumn<int>("refunded");  // credits given back
        QTest::newRow("invalid destination") << 1 << 0 << 0x0B << "failed"
                                             << "Refusé par l'opérateur (ESME_RINVDSTADR)" << 1;
        // A status with no known name is shown as its eight-digit hex value.
        QTest::newRow("vendor status") << 1 << 0 << 0x400 << "failed"
                                       << "Refusé par l'opérateur (0x00000400)" << 1;
        QTest::newRow("first of 3 parts") << 3 << 0 << 0x45 << "failed"
                                          << "Refusé par l'opérateur (ESME_RSUBMITFAIL)" << 3;
        // The part taken is paid; the two never written come back.
        QTest::newRow("second of 3 parts") << 3 << 1 << 0x45 << "failed"
                                           << "Refusé par l'opérateur (ESME_RSUBMITFAIL)" << 2;
    }
    void errorAnswers() {
        QFETCH(int, parts);
        QFETCH(int, refusedPart);
        QFETCH(int, status);
        QFETCH(QString, messageStatus);
        QFETCH(QString, operatorStatus);
        QFETCH(int, refunded);
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        const qint64 before = credits();
        // The centre accepts the first `skip` submissions and answers `status` to the next one.
        smsc.peer.send({{"op", "reject"}, {"status", status}, {"skip", refusedPart}});
        // 320 septets of GSM need three parts of 153, so the multi-part rows charge three credits.
        QCOMPARE(send({"+261341234567"}, parts == 1 ? QStringLiteral("Salut") : QString(320, u'a')),
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), messageStatus, 10000);
        QCOMPARE(rows()[0].orangeStatus, operatorStatus);
        // Charged `parts` and refunded `refunded`: for the second of three, 100 − 3 + 2 leaves one
        // credit spent.
        QTRY_COMPARE(credits(), before - parts + refunded);
        // The bind goes on: the next message goes through, and the parts after a refused one
        // never went.
        QCOMPARE(send({"+261341234568"}, QStringLiteral("Encore")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(1), QStringLiteral("sent"), 10000);
        // The refused part and those after it are absent from submits(), leaving `refusedPart`
        // accepted parts plus the next message.
        QTRY_COMPARE_WITH_TIMEOUT(smsc.submits().size(), refusedPart + 1, 10000);
        QCOMPARE(smsc.submits().last()["destination_addr"].toString(),
                 QStringLiteral("261341234568"));
    }

    // The centre drops the link while submissions await their answer: they become uncertain and
    // are never sent again; the bind comes back and later messages go through.
    void lostLinkMakesOutstandingUncertain() {
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        listen();
        // From here the centre keeps its answers back, so the submissions stay outstanding.
        smsc.peer.send({{"op", "hold"}});
        QCOMPARE(send({"+261341234567", "+261341234568"}, QStringLiteral("Bonjour")), 200);
        // Both recipients' submissions are held before the link is dropped.
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("held", {{"count", 2}}).has_value(), 10000);
        smsc.peer.send({{"op", "drop"}});
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("uncertain"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(1), QStringLiteral("uncertain"), 10000);
        // A second successful bind shows the server reconnected after the drop.
        QTRY_COMPARE_WITH_TIMEOUT(smsc.peer.count("bind", {{"ok", true}}), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bindState("orange")["state"].toString(), QStringLiteral("bound"),
                                  10000);
        // Releases the held answers, which arrive on a link the server no longer uses for those
        // submissions.
        smsc.peer.send({{"op", "release"}});
        QCOMPARE(send({"+261341234569"}, QStringLiteral("Après")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(2), QStringLiteral("sent"), 10000);
        smsc.peer.send({{"op", "count"}});
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("count").has_value(), 10000);
        // Two held submissions plus the one after the reconnect: the uncertain ones were not
        // written again.
        QCOMPARE(smsc.peer.find("count")->value("submits").toInt(), 3);  // none sent twice
        QCOMPARE(statusOf(0), QStringLiteral("uncertain"));
    }

    // enquire_link both ways; a centre that stops answering is a dead link, bound again later.
    void enquireLinkKeepsTheLinkAndFindsADeadOne() {
        Smsc& smsc = startSmsc();
        // A one-second time-out makes the server's enquire_link frequent and its wait for an
        // answer short.
        startServer({bind("orange", smsc, {{"timeout_s", 1}})});
        // At least two shows the server sends enquire_link repeatedly while the link is idle, not
        // just once.
        QTRY_VERIFY_WITH_TIMEOUT(smsc.count("enquire_link") >= 2, 10000);
        smsc.peer.send({{"op", "enquire"}});
        // The centre's own enquire_link gets an answer.
        QTRY_VERIFY_WITH_TIMEOUT(smsc.count("enquire_link_resp") == 1, 10000);
        QCOMPARE(bindState("orange")["state"].toString(), QStringLiteral("bound"));
        // The centre stops answering, so the server's next enquire_link times out and it closes
        // the link.
        smsc.peer.send({{"op", "silent"}});
        QTRY_VERIFY_WITH_TIMEOUT(smsc.count("close") >= 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            bindState("orange")["last_error"].toString().contains("enquire_link"), 10000);
        QVERIFY(bindState("orange")["state"].toString() != QLatin1String("bound"));
        // The centre answers again, so the next bind attempt succeeds.
        smsc.peer.send({{"op", "talk"}});
        QTRY_COMPARE_WITH_TIMEOUT(smsc.peer.count("bind", {{"ok", true}}), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(bindState("orange")["state"].toString(), QStringLiteral("bound"),
                                  10000);
    }

    // ESME_RTHROTTLED: the centre did not take it; it goes again after a pause, once.
    void throttledSubmissionsGoAgain() {
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        const qint64 before = credits();
        // The centre answers the next submission with ESME_RTHROTTLED.
        smsc.peer.send({{"op", "reject"}, {"status", 0x58}});
        QCOMPARE(send({"+261341234567"}, QStringLiteral("Bonjour")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.submits().size(), 1, 10000);
        smsc.peer.send({{"op", "count"}});
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("count").has_value(), 10000);
        // The count operation reports both submit_sm received, the throttled one included, while
        // submits() holds the single accepted one.
        QCOMPARE(smsc.peer.find("count")->value("submits").toInt(), 2);
        // Only one credit is spent although two submissions were written.
        QCOMPARE(credits(), before - 1);
    }

    // The centre unbinds: the bind answers, and binds again.
    void anUnbindFromTheCentreIsAnswered() {
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        // The centre asks the server to unbind; the server must answer with status 0 and then bind
        // again.
        smsc.peer.send({{"op", "unbind"}});
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("unbind_resp", {{"status", 0}}).has_value(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.peer.count("bind", {{"ok", true}}), 2, 10000);
        QCOMPARE(send({"+261341234567"}, QStringLiteral("Bonjour")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
    }

    // +26132 matches both orange's "+26132" and other's "+2613"; the longer prefix wins, so orange
    // takes 0321… and 0372…, while 0343… and 0334… fall to other.
    void routesByLongestPrefix() {
        Smsc& orange = startSmsc();
        Smsc& other = startSmsc();
        startServer({bind("orange", orange, {{"prefixes", QJsonArray{"+26132", "+26137"}}}),
                     bind("other", other, {{"prefixes", QJsonArray{"+2613"}}})});
        QCOMPARE(send({"+261321111111", "+261372222222", "+261343333333", "+261334444444"},
                      QStringLiteral("Bonjour")),
                 200);
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), QStringList(4, QStringLiteral("sent")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(orange.submits().size() + other.submits().size(), 4, 10000);
        QStringList toOrange;
        for (const QJsonObject& s : orange.submits())
            toOrange.append(s["destination_addr"].toString());
        QStringList toOther;
        for (const QJsonObject& s : other.submits())
            toOther.append(s["destination_addr"].toString());
        toOrange.sort();
        toOther.sort();
        QCOMPARE(toOrange, (QStringList{"261321111111", "261372222222"}));
        QCOMPARE(toOther, (QStringList{"261334444444", "261343333333"}));
        for (const MessageRow& r : rows())
            QVERIFY(r.reference.startsWith(r.id <= 2 ? "orange:" : "other:"));
    }

    // +26134 matches no prefix of the only bind, so the message fails at once with the whole
    // charge refunded and nothing written.
    void aNumberNoBindTakesIsRefused() {
        Smsc& orange = startSmsc();
        startServer({bind("orange", orange, {{"prefixes", QJsonArray{"+26132"}}})});
        const qint64 before = credits();
        QCOMPARE(send({"+261341234567"}, QStringLiteral("Bonjour")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("failed"), 10000);
        QCOMPARE(rows()[0].orangeStatus,
                 QStringLiteral("Aucun opérateur ne dessert le numéro +261341234567"));
        QTRY_COMPARE(credits(), before);
        QCOMPARE(orange.submits().size(), 0);
    }

    // A stream that cannot be cut into PDUs closes that bind only; a PDU that is framed but cannot
    // be read, or of a command unknown, gets a generic_nack and the bind stays.
    void malformedPdusCloseThatBindOnly_data() {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<int>("nack");  // the generic_nack's status when the bind stays
        // A command_length below the 16 octets of a PDU header cannot frame a PDU.
        QTest::newRow("command_length 8") << "00000008deadbeef" << true << 0;
        // A length this large makes the stream impossible to cut into PDUs.
        QTest::newRow("command_length 0x7fffffff") << "7fffffff00000005" << true << 0;
        // The declared length is 0x28 = 40 octets, sequence 9; the closing optional parameter has
        // tag 0x0427 and claims 0x00ff octets while one remains.
        QTest::newRow("deliver_sm whose parameter overruns")
            << QStringLiteral(
                   "00000028"
                   "00000005"
                   "00000000"
                   "00000009"
                   "00"           // service_type
                   "01013200"     // source 2
                   "01013300"     // destination 3
                   "040000"       // esm_class (receipt), protocol_id, priority_flag
                   "0000"         // schedule_delivery_time, validity_period
                   "00000000"     // registered_delivery .. sm_default_msg_id
                   "00"           // sm_length
                   "042700ff02")  // message_state claiming 255 octets
            << false << 2;
        // A framed 16-octet header with command id 0x123, which SMPP does not define, and sequence
        // 0x63 = 99.
        QTest::newRow("unknown command") << "00000010000001230000000000000063" << false << 3;
    }
    void malformedPdusCloseThatBindOnly() {
        QFETCH(QString, hex);
        QFETCH(bool, closes);
        QFETCH(int, nack);
        Smsc& orange = startSmsc();
        Smsc& other = startSmsc();
        startServer(
            {bind("orange", orange, {{"prefixes", QJsonArray{"+26132"}}}), bind("other", other)});
        orange.peer.send({{"op", "raw"}, {"hex", hex}});
        if (closes) {
            QTRY_COMPARE_WITH_TIMEOUT(orange.count("close"), 1, 10000);
            QTRY_COMPARE_WITH_TIMEOUT(orange.peer.count("bind", {{"ok", true}}), 2, 10000);
        } else {
            // Hex characters 24 to 31 are header octets 12 to 15, the sequence_number; for the
            // unknown command that is "00000063", 99.
            const int sequence = hex.mid(24, 8).toInt(nullptr, 16);
            QTRY_VERIFY_WITH_TIMEOUT(
                orange.peer.find("generic_nack", {{"status", nack}, {"sequence", sequence}})
                    .has_value(),
                10000);
        }
        // The other bind must never close, whichever way the orange link fails.
        QCOMPARE(other.count("close"), 0);
        // +26132… goes through orange and +26134…, matching no orange prefix, through other, so
        // both binds are shown working.
        QCOMPARE(send({"+261321111111", "+261341111111"}, QStringLiteral("Bonjour")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(1), QStringLiteral("sent"), 10000);
        QCOMPARE(orange.count("close"), closes ? 1 : 0);
    }

    // After a restart the references awaiting a report still map every part's receipt.
    void receiptsAfterARestart() {
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        // Three UCS-2 parts, each with its own message id at the centre.
        QCOMPARE(send({"+261341234567"}, QString(150, u'ж')), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("sent"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.submits().size(), 3, 10000);
        // The restart unbinds the old server, seen once below, and binds again.
        fx->restart();
        QTRY_VERIFY_WITH_TIMEOUT(smsc.count("unbind") == 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.peer.count("bind", {{"ok", true}}), 2, 10000);
        // Receipts for the first and last parts only: the last part's receipt settles the message,
        // so the mapping must have survived the restart.
        for (int part : {0, 2})
            smsc.peer.send({{"op", "receipt"},
                            {"message_id", smsc.submits()[part]["message_id"]},
                            {"stat", "DELIVRD"}});
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("delivered"), 10000);
    }

    // A bind that stays down longer than the time-out of an answer does not fail the messages
    // that wait for it: they go once it is back.
    void messagesWaitForABindThatComesBack() {
        Smsc& smsc = startSmsc();
        // Set before the server starts, so its first bind_transceiver goes unanswered.
        smsc.peer.send({{"op", "silent"}});
        // The half-second time-out expires repeatedly while the ten-minute longest wait keeps the
        // messages queued.
        startServer({bind("orange", smsc, {{"timeout_s", 0.5}, {"max_wait_s", 600}})}, false);
        const qint64 before = credits();
        QCOMPARE(send({"+261341234567", "+261341234568"}, QStringLiteral("Bonjour")), 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            bindState("orange")["last_error"].toString().contains("bind_transceiver"), 10000);
        QTest::qWait(1500);  // three time-outs
        QCOMPARE(statuses(), (QStringList{"pending", "pending"}));
        smsc.peer.send({{"op", "talk"}});
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), (QStringList{"sent", "sent"}), 20000);
        // Two credits spent, one per message: the time-outs did not charge or refund anything.
        QCOMPARE(credits(), before - 2);
    }

    // A stop leaves every message that was not written waiting: sent after the restart, once;
    // only those written without an answer are uncertain.
    void aStopLeavesUnwrittenMessagesWaiting() {
        Smsc& smsc = startSmsc();
        // A window of 2 lets only two submissions await an answer at once.
        startServer({bind("orange", smsc, {{"window", 2}})});
        smsc.peer.send({{"op", "hold"}});
        QStringList to;
        for (int i = 0; i < 6; ++i) to.append(QStringLiteral("+26134123450%1").arg(i));
        QCOMPARE(send(to, QStringLiteral("Bonjour")), 200);
        // Only two of the six submissions are written; the other four wait for the window.
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("held", {{"count", 2}}).has_value(), 10000);
        QTest::qWait(200);
        QCOMPARE(statuses(),
                 (QStringList{"pending", "pending", "pending", "pending", "pending", "pending"}));
        // The restart happens while the two written submissions have no answer.
        fx->restart();
        smsc.peer.send({{"op", "release"}});
        // The two written without an answer become uncertain; the four never written go after the
        // restart.
        QTRY_COMPARE_WITH_TIMEOUT(
            statuses(), (QStringList{"uncertain", "uncertain", "sent", "sent", "sent", "sent"}),
            20000);
        smsc.peer.send({{"op", "count"}});
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.find("count").has_value(), 10000);
        // Six submissions in all: none of the six was written twice across the restart.
        QCOMPARE(smsc.peer.find("count")->value("submits").toInt(), 6);  // none written twice
    }

    // A centre that takes 2 messages a second and answers ESME_RTHROTTLED to the others: the bind
    // slows down, and every message goes in the end, none failed nor charged twice.
    void throttlingSlowsTheBindAndLosesNothing() {
        // The centre accepts two submissions a second and throttles the rest.
        Smsc& smsc = startSmsc({{"throttle_per_s", 2}});
        // The bind starts at 50 a second, well above what the centre accepts, so it must slow
        // down.
        startServer({bind("orange", smsc, {{"rate", 50}})});
        const qint64 before = credits();
        QStringList to;
        for (int i = 0; i < 8; ++i) to.append(QStringLiteral("+26134123450%1").arg(i));
        QCOMPARE(send(to, QStringLiteral("Bonjour")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statuses(), QStringList(8, QStringLiteral("sent")), 30000);
        QCOMPARE(credits(), before - 8);
        QCOMPARE(smsc.submits().size(), 8);
        const QJsonObject state = bindState("orange");
        // The health report counts throttled answers and shows the rate the bind has fallen to.
        QVERIFY(state["throttled"].toInt() > 0);
        QVERIFY2(state["current_rate"].toDouble() < 50,
                 qPrintable(QString::number(state["current_rate"].toDouble())));
    }

    // A receipt that comes before the answer to its submission is kept and applied with it.
    void aReceiptBeforeItsAnswerIsKept() {
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        // The centre sends the delivery receipt before its answer to the submission.
        smsc.peer.send({{"op", "receipt_first"}});
        QCOMPARE(send({"+261341234567"}, QStringLiteral("Bonjour")), 200);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(0), QStringLiteral("delivered"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.peer.count("deliver_sm_resp", {{"status", 0}}), 1, 10000);
    }

    // A bind that drops within seconds of each bind keeps doubling its back-off: a centre that
    // resets every connection right after binding is not hammered.
    void quickDropsKeepTheBackOff() {
        Smsc& smsc = startSmsc();
        // The centre resets each connection soon after binding it.
        smsc.peer.send({{"op", "flaky"}});
        // A 0.2-second starting back-off, doubling at each quick drop.
        startServer({bind("orange", smsc, {{"reconnect_s", 0.2}})}, false);
        QTRY_VERIFY_WITH_TIMEOUT(smsc.peer.count("bind", {{"ok", true}}) >= 1, 10000);
        QTest::qWait(3000);
        // 0.2 + 0.4 + 0.8 + 1.6 s: four binds more at most (a back-off started afresh at each
        // bind would give some fifteen).
        const qsizetype binds = smsc.peer.count("bind", {{"ok", true}});
        // Six allows the first bind, the four of the doubled back-off and one more.
        QVERIFY2(binds <= 6, qPrintable(QString::number(binds)));
        // Once the centre keeps connections, the bind must settle as bound.
        smsc.peer.send({{"op", "steady"}});
        QTRY_COMPARE_WITH_TIMEOUT(bindState("orange")["state"].toString(), QStringLiteral("bound"),
                                  20000);
    }

    void unbindsAtShutdown() {
        Smsc& smsc = startSmsc();
        startServer({bind("orange", smsc)});
        // Destroying the fixture stops the server while the link is up, so it must unbind and then
        // close.
        fx.reset();
        QTRY_COMPARE_WITH_TIMEOUT(smsc.count("unbind"), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.count("close"), 1, 10000);
    }
};

// GUI-less main, since the test needs only an event loop.
QTEST_GUILESS_MAIN(TestSmppGateway)
#include "tst_smpp_gateway.moc"
