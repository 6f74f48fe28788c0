/*
 * Drives the SMS endpoints over HTTP against a ServerFixture whose clock is manual and whose
 * gateway is a double, then checks what landed in the database, the history and the dashboard.
 * Each slot gets a fresh fixture from init. That fixture has two registered accounts, and the
 * first holds 100 credits expiring in ten days. The data rows of refusalsStoreNothing_data feed
 * one slot that proves a refused send stores and charges nothing. Gateway answers and delivery
 * reports are injected by hand, so message statuses move only when a test calls respond or report.
 */
#include <QtTest>

#include "gateway_double.h"
#include "protocol/sms_text.h"
#include "raw_http.h"
#include "sender_names/sender_names.h"
#include "server_fixture.h"

namespace {
// Merges extra into the body after to and text, so a key in extra named to or text would replace
// them; the rows use it for names and sender_name_id.
QByteArray sendBody(const QJsonArray& to, const QString& text, const QJsonObject& extra = {}) {
    QJsonObject body{{"to", to}, {"text", text}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body.insert(it.key(), it.value());
    return QJsonDocument(body).toJson();
}
}  // namespace

// Sending over real HTTP: the refusals, the name variable per recipient, the charge, concurrent
// sends, the history and the dashboard. The gateway holds every message, so they stay waiting.
class TestMessages : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Created before fx and destroyed after it, because the server options only receive its raw
    // pointer.
    std::unique_ptr<GatewayDouble> gateway;
    std::unique_ptr<ServerFixture> fx;
    // Tokens returned by registerClient, passed as the caller on each request; mine is the account
    // whose credits the tests control.
    QString mine;
    QString theirs;
    // Needed by setCredits to target the right accounts row, so it must be read before the first
    // setCredits call.
    qint64 myId = 0;

    qint64 balance(const QString& token) { return fx->me(token)["credits"].toInteger(); }
    qint64 messageCount() {
        return fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM messages"));
    }
    // A limit of 50 is above any count these tests create, so the whole history comes back unless
    // a query is given.
    QJsonArray history(const QString& token, const QString& query = QStringLiteral("?limit=50")) {
        return fx->probe->get(QStringLiteral("/api/sms/history") + query, token)
            .json()["messages"]
            .toArray();
    }
    // Writes straight to the accounts table, so a test can fix a balance and an expiry exactly;
    // the expiry is stored as ISO text.
    void setCredits(qint64 credits, const QDateTime& expiry) {
        fx->db().run(
            QStringLiteral("UPDATE accounts SET credits = ?, credits_expiry = ? WHERE id = ?"),
            {credits, expiry.toString(Qt::ISODate), myId});
    }

private Q_SLOTS:
    void init() {
        // Starting at the real UTC time keeps expiries near now; afterwards the clock moves only
        // when a test advances it.
        clock.set(QDateTime::currentDateTimeUtc());
        gateway = std::make_unique<GatewayDouble>();
        // With none, the double answers nothing, so every message stays pending until a test calls
        // respond.
        gateway->answer = GatewayDouble::Answer::none;
        fx = std::make_unique<ServerFixture>(
            ServerFixture::defaults(), PlatformServer::Options{{}, {}, &clock, gateway.get()});
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        myId = fx->me(mine)["id"].toInteger();
        setCredits(100, clock.now().addDays(10));
    }
    void cleanup() {
        // Server goes first, since it still points at the gateway.
        fx.reset();
        gateway.reset();
    }

    void refusalsStoreNothing_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString noRecipient = QStringLiteral("Ajoutez au moins un destinataire");
        QJsonArray tooMany;
        // Numbers +261341000000 up to +261341010000, one past the 10 000 cap.
        for (int i = 0; i < 10001; ++i) tooMany.append(QStringLiteral("+26134%1").arg(1000000 + i));
        QTest::newRow("no to") << QByteArray(R"({"text":"x"})") << 400 << noRecipient;
        QTest::newRow("to is a text")
            << QByteArray(R"({"to":"0341234567","text":"x"})") << 400 << noRecipient;
        QTest::newRow("to is empty") << sendBody({}, "x") << 400 << noRecipient;
        QTest::newRow("to holds a number")
            << QByteArray(R"({"to":[341234567],"text":"x"})") << 400 << noRecipient;
        QTest::newRow("10 001 recipients")
            << sendBody(tooMany, "x") << 400 << "Trop de destinataires (10 000 maximum)";
        QTest::newRow("no text") << QByteArray(R"({"to":["0341234567"]})") << 400
                                 << "Le message est vide";
        QTest::newRow("empty text") << sendBody({"0341234567"}, "") << 400 << "Le message est vide";
        QTest::newRow("321 characters") << sendBody({"0341234567"}, QString(321, u'a')) << 400
                                        << "Message trop long (320 caractères maximum)";
        // Seven recipients, six of them invalid; the error lists only the first five invalid ones
        // in the order given, so f is left out.
        QTest::newRow("invalid numbers, the first five")
            << sendBody({"0341234567", "a", "020 22 123 45", "c", "+33612345678", "e", "f"}, "x")
            << 400 << "Numéro invalide : a, 020 22 123 45, c, +33612345678, e";
        // The 100-character name for the other number passes, so the cap sits at 100, and the
        // error names the number whose name is too long.
        QTest::newRow("a name of 101 characters")
            << sendBody({"0341234567", "0321234567"}, "Bonjour {{nom}}",
                        {{"names", QJsonObject{{"0321234567", QString(100, u'a')},
                                               {"0341234567", QString(101, u'b')}}}})
            << 400 << "Nom trop long pour 0341234567";
        // Names are checked even when the text has no placeholder to use them.
        QTest::newRow("a name of 40 000 characters, not used")
            << sendBody({"0341234567"}, "Bonjour",
                        {{"names", QJsonObject{{"0341234567", QString(40000, u'b')}}}})
            << 400 << "Nom trop long pour 0341234567";
        // -1 and -2 are markers that refusalsStoreNothing swaps for real sender name ids.
        QTest::newRow("a pending sender name")
            << sendBody({"0341234567"}, "x", {{"sender_name_id", -1}}) << 400
            << "Nom d’expéditeur non autorisé";
        QTest::newRow("a sender name id that is a text")
            << sendBody({"0341234567"}, "x", {{"sender_name_id", "MaBoutique"}}) << 400
            << "Nom d’expéditeur non autorisé";
        QTest::newRow("a sender name id that is not whole")
            << sendBody({"0341234567"}, "x", {{"sender_name_id", 1.5}}) << 400
            << "Nom d’expéditeur non autorisé";
        QTest::newRow("another account's approved name")
            << sendBody({"0341234567"}, "x", {{"sender_name_id", -2}}) << 400
            << "Nom d’expéditeur non autorisé";
        // The word expired in the body is the cue for the slot to move the expiry one second into
        // the past, which gives 402 and not 400.
        QTest::newRow("expired credits") << sendBody({"0341234567"}, "expired") << 402
                                         << "Vos crédits ont expiré — rechargez pour envoyer";
        // 161 letters take 2 parts, so two recipients need 4 credits against the 3 the slot sets.
        QTest::newRow("not enough credits")
            << sendBody({"0341234567", "0321234567"}, QString(161, u'a')) << 402
            << "Crédits insuffisants : 4 requis, 3 disponibles";
    }
    void refusalsStoreNothing() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Both sender names are created for every row, whether or not its body refers to them.
        SenderNames& senders = fx->server->context().senderNames;
        const qint64 pending = senders.request(myId, QStringLiteral("EnAttente")).id;
        const qint64 theirId = fx->me(theirs)["id"].toInteger();
        const qint64 theirApproved =
            senders.approve(senders.request(theirId, QStringLiteral("Leur Nom")).id, std::nullopt)
                .id;
        // Phone numbers hold no minus sign, so only the sender_name_id values change.
        body.replace("-1", QByteArray::number(pending))
            .replace("-2", QByteArray::number(theirApproved));
        if (body.contains("expired")) setCredits(100, clock.now().addSecs(-1));
        if (error.contains(QLatin1String("insuffisants"))) setCredits(3, clock.now().addDays(1));
        // Balance, message rows and debit rows are compared after the reply to show the refusal
        // left no trace.
        const qint64 before = balance(mine);
        const auto reply = fx->probe->post(QStringLiteral("/api/sms/send"), body, mine);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        QCOMPARE(balance(mine), before);
        QCOMPARE(messageCount(), 0);
        QCOMPARE(fx->db().integer(
                     QStringLiteral("SELECT COUNT(*) FROM transactions WHERE type = 'debit'")),
                 0);
    }

    // Each recipient reads its own text: the name from "names", else from the address book,
    // else none; each text is charged its own parts.
    void personalisedPerRecipient() {
        // Written with spaces, this contact must still match the recipient given later in +261
        // form.
        fx->probe->post(QStringLiteral("/api/contacts"),
                        R"({"name":"Rakoto","phone":"034 12 345 67"})", mine);
        fx->probe->post(QStringLiteral("/api/contacts"), R"({"name":"Rasoa","phone":"0321111111"})",
                        mine);
        // Matching ignores case and spaces inside the braces of nom; {{code}} is not a known
        // variable and stays literal.
        const QString text = QStringLiteral("Bonjour {{ NOM }}, votre code {{code}} est prêt.");
        // The +261 key for Soa wins over Rasoa from the address book; a key that is not a
        // recipient, or not a number, is ignored rather than refused.
        const QJsonObject names{
            {"+261 32 111 11 11", "Soa"}, {"0330000000", "Lova"}, {"not a number", "X"}};
        const auto reply = fx->probe->post(
            QStringLiteral("/api/sms/send"),
            sendBody({"0341234567", "032 111 11 11", "0339999999", "+261 34 12 345 67"}, text,
                     {{"names", names}}),
            mine);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["sent"].toInt(), 3);  // the same number written twice goes once
        QHash<QString, QString> received;
        for (const QJsonValue& m : history(mine))
            received.insert(m["to_phone"].toString(), m["text"].toString());
        QCOMPARE(received.value("+261341234567"),
                 QStringLiteral("Bonjour Rakoto, votre code {{code}} est prêt."));
        QCOMPARE(received.value("+261321111111"),
                 QStringLiteral("Bonjour Soa, votre code {{code}} est prêt."));
        // With no name, the placeholder and the space before it both go, giving Bonjour, with no
        // gap.
        QCOMPARE(received.value("+261339999999"),
                 QStringLiteral("Bonjour, votre code {{code}} est prêt."));
        // char_count is counted in code points of the stored personalised text.
        QCOMPARE(history(mine)[0].toObject()["char_count"].toInt(),
                 sms::codePoints(history(mine)[0].toObject()["text"].toString()));
    }

    void chargeIsTheSumOfTheParts() {
        // 150 letters: 1 part alone, 2 parts once a long name is put in.
        const QString text = QStringLiteral("{{nom}}") + QString(150, u'a');
        // 20 letters: this recipient gets 170 characters, 2 parts; the other gets 150, 1 part, so
        // 3 in all and 100 - 3 = 97.
        const QJsonObject names{{"0341111111", "Andrianarivelonirina"}};
        const auto reply =
            fx->probe->post(QStringLiteral("/api/sms/send"),
                            sendBody({"0341111111", "0342222222"}, text, {{"names", names}}), mine);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["segments"].toInt(), 3);
        QCOMPARE(reply.json()["credits"].toInt(), 97);
        // Sending leaves the expiry where init put it.
        QCOMPARE(reply.json()["credits_expiry"].toString(),
                 clock.now().addDays(10).toString(Qt::ISODate));
        QCOMPARE(balance(mine), 97);
        const auto debit = fx->db().one(
            QStringLiteral("SELECT credits, note FROM transactions WHERE type = 'debit'"));
        QCOMPARE(debit->integer(0), -3);
        QCOMPARE(debit->text(1), QStringLiteral("Envoi SMS (2 destinataire(s))"));
        // QTRY because gateway submissions can arrive after the HTTP reply.
        QTRY_COMPARE(gateway->submissions.size(), 2);
        QCOMPARE(gateway->submissions[0].sender, QString());  // the default sender
    }

    void approvedSenderNameTravelsWithTheMessages() {
        SenderNames& senders = fx->server->context().senderNames;
        const qint64 id =
            senders.approve(senders.request(myId, QStringLiteral("MaBoutique")).id, std::nullopt)
                .id;
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/sms/send"),
                            sendBody({"0341234567"}, "x", {{"sender_name_id", id}}), mine)
                     .status,
                 200);
        // The name shows both in the stored history and in what the gateway received.
        QCOMPARE(history(mine)[0].toObject()["sender_name"].toString(),
                 QStringLiteral("MaBoutique"));
        QTRY_COMPARE(gateway->submissions.size(), 1);
        QCOMPARE(gateway->submissions[0].sender, QStringLiteral("MaBoutique"));
    }

    // Twenty sends fired at once, worth more than the balance: the balance never goes below 0
    // and ends at the start minus the sends answered 200.
    void concurrentSendsNeverOverdraw() {
        setCredits(20, clock.now().addDays(1));
        QList<QByteArray> bodies;
        // Three recipients of a short text, 1 part each, so each send costs 3.
        for (int i = 0; i < 20; ++i)
            bodies.append(sendBody({"0341111111", "0342222222", "0343333333"},
                                   QStringLiteral("Envoi %1").arg(i)));
        // Gives a count per status code for the twenty requests fired together on the fixture's
        // port.
        const QMap<int, int> statuses =
            postAtOnce(fx->port, QStringLiteral("/api/sms/send"), bodies, {mine});
        const int accepted = statuses.value(200);
        QCOMPARE(accepted + statuses.value(402), 20);
        // 20 / 3 rounds down to 6: 18 spent, 2 left, not enough for a seventh send.
        QCOMPARE(accepted, 6);
        QCOMPARE(balance(mine), 20 - 3 * accepted);
        QCOMPARE(messageCount(), 3 * accepted);
    }

    void historyPagesNewestFirst() {
        for (int i = 0; i < 3; ++i) {
            // A minute between sends keeps created_at distinct, so the newest-first order is
            // fixed.
            clock.advance(60);
            fx->probe->post(QStringLiteral("/api/sms/send"),
                            sendBody({"0341234567"}, QStringLiteral("n%1").arg(i)), mine);
        }
        const QJsonArray all = history(mine);
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].toObject()["text"].toString(), QStringLiteral("n2"));
        // QJsonObject keeps keys sorted, so this pins the exact field set in alphabetical order.
        QCOMPARE(
            all[0].toObject().keys(),
            (QStringList{"batch_id", "char_count", "created_at", "id", "orange_status", "segments",
                         "sender_name", "status", "text", "to_phone", "updated_at"}));
        QCOMPARE(all[0].toObject()["status"].toString(), QStringLiteral("pending"));
        QVERIFY(all[0].toObject()["created_at"].toString().endsWith(u'Z'));
        QCOMPARE(history(mine, QStringLiteral("?limit=2")).size(), 2);
        // before takes an id and returns only older messages: anchored on n1, just n0 remains.
        const QJsonArray older =
            history(mine, QStringLiteral("?limit=5&before=%1").arg(all[1]["id"].toInteger()));
        QCOMPARE(older.size(), 1);
        QCOMPARE(older[0].toObject()["text"].toString(), QStringLiteral("n0"));
        QCOMPARE(history(theirs).size(), 0);
        // An anchor of another account is as unknown as one that never existed.
        fx->probe->post(QStringLiteral("/api/sms/send"), sendBody({"0341234567"}, "theirs"),
                        theirs);
        const qint64 theirMessage = history(theirs)[0].toObject()["id"].toInteger();
        QVERIFY(theirMessage > 0);
        // limit must be a whole number from 1 to 500 and before a positive id; a well-formed
        // before that names no message of this account gives 404.
        const struct {
            QString query;
            int status;
            QString error;
        } refusals[] = {
            {"?limit=0", 400, "Paramètre limit invalide"},
            {"?limit=501", 400, "Paramètre limit invalide"},
            {"?limit=abc", 400, "Paramètre limit invalide"},
            {"?limit=", 400, "Paramètre limit invalide"},
            {"?before=abc", 400, "Paramètre before invalide"},
            {"?before=0", 400, "Paramètre before invalide"},
            {"?before=999999", 404, "Message introuvable"},
            {QStringLiteral("?before=%1").arg(theirMessage), 404, "Message introuvable"},
        };
        for (const auto& [query, status, error] : refusals) {
            const auto reply = fx->probe->get(QStringLiteral("/api/sms/history") + query, mine);
            QCOMPARE(reply.status, status);
            QCOMPARE(reply.error(), error);
        }
        // With no query, the server's own default limit still returns all three.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/sms/history"), mine)
                     .json()["messages"]
                     .toArray()
                     .size(),
                 3);
    }

    void dashboardFollowsTheCounters() {
        // Leaves one sender name pending, for the pending_senders count.
        fx->probe->post(QStringLiteral("/api/senders"), R"({"name":"EnAttente"})", mine);
        for (int i = 0; i < 6; ++i)
            fx->probe->post(QStringLiteral("/api/sms/send"),
                            sendBody({"0341234567", "0321234567"}, QStringLiteral("m%1").arg(i)),
                            mine);
        // Six sends to two numbers make twelve submissions, each charged 1 credit.
        QTRY_COMPARE(gateway->submissions.size(), 12);
        gateway->respond(gateway->submissions[0], GatewayDouble::Answer::refuse);
        gateway->respond(gateway->submissions[1], GatewayDouble::Answer::unknown);
        gateway->respond(gateway->submissions[2], GatewayDouble::Answer::accept);
        gateway->respond(gateway->submissions[3], GatewayDouble::Answer::accept);
        // Delivery report for the third submission only; the fourth stays accepted but
        // undelivered.
        gateway->report(gateway->submissions[2], true);
        // Waits until the report is processed before the other counters are read.
        QTRY_COMPARE(
            fx->probe->get(QStringLiteral("/api/dashboard"), mine).json()["delivered"].toInt(), 1);
        const QJsonObject d = fx->probe->get(QStringLiteral("/api/dashboard"), mine).json();
        QCOMPARE(d["total_sent"].toInt(), 12);
        QCOMPARE(d["failed"].toInt(), 1);
        QCOMPARE(d["in_flight"].toInt(), 9);  // 8 waiting, 1 sent (uncertain is settled)
        // The refused message still counts here, though its credit comes back.
        QCOMPARE(d["segments_used"].toInt(), 12);
        QCOMPARE(d["credits"].toInt(), 100 - 12 + 1);  // the refused one is refunded
        QCOMPARE(d["pending_senders"].toInt(), 1);
        QCOMPARE(d["default_sender_name"].toString(), QStringLiteral("Vantiro"));
        const QJsonArray recent = d["recent_messages"].toArray();
        // Twelve messages exist but only five come back, newest first.
        QCOMPARE(recent.size(), 5);
        QCOMPARE(recent[0].toObject()["text"].toString(), QStringLiteral("m5"));
        QCOMPARE(d.keys(),
                 (QStringList{"credits", "credits_expiry", "default_sender_name", "delivered",
                              "failed", "in_flight", "pending_senders", "recent_messages",
                              "replies", "segments_used", "total_sent", "unread"}));
    }
};

// Runs the slots under a QCoreApplication without a GUI; the moc include below supplies the
// Q_OBJECT code for a class declared in this .cpp.
QTEST_GUILESS_MAIN(TestMessages)
#include "tst_messages.moc"
