/*
 * Exercises replies and opt-outs against a server whose gateway is a test double. Sends go out
 * through the double, and inbound messages are injected by emitting its inbound signal, after
 * which the tests poll the HTTP routes until the server has processed them. Each test function
 * gets a new manual clock starting at a fixed instant, a new double, and a new server with two
 * client accounts holding 100 credits each. Helpers wrap the HTTP calls and read the database
 * directly for counts. handedOver runs before a reply is injected, so that the reply has a message
 * the gateway already took to be matched against.
 */
#include <QtTest>

#include "gateway_double.h"
#include "replies/replies.h"
#include "server_fixture.h"

// Replies and opt-outs with a gateway double: sends that skip opted-out numbers (charge and
// answer), the opt-out routes, whose reply it is (the latest message handed over within 7 days),
// concatenated parts that never all come, the counters of the dashboard and the lists' pages.
class TestReplies : public QObject {
    Q_OBJECT

    std::unique_ptr<ManualClock> clock;
    // The server receives this as a raw pointer, so the double must outlive the fixture; cleanup
    // destroys the fixture first.
    std::unique_ptr<GatewayDouble> gateway;
    std::unique_ptr<ServerFixture> fx;
    QString owner;
    QString other;

    // Returns the whole reply, so tests can read the status, the charged counts and the opted_out
    // list.
    HttpProbe::Reply send(const QString& token, const QStringList& to,
                          const QString& text = QStringLiteral("Bonjour")) {
        return fx->probe->post(
            QStringLiteral("/api/sms/send"),
            QJsonDocument(QJsonObject{{"to", QJsonArray::fromStringList(to)}, {"text", text}})
                .toJson(),
            token);
    }
    HttpProbe::Reply optOut(const QString& token, const QString& phone) {
        return fx->probe->post(QStringLiteral("/api/opt-outs"),
                               QJsonDocument(QJsonObject{{"phone", phone}}).toJson(), token);
    }
    // The phone is percent-encoded, so a leading + or spaces reach the route inside one path
    // segment.
    HttpProbe::Reply remove(const QString& token, const QString& phone) {
        return fx->probe->call(
            "DELETE",
            QStringLiteral("/api/opt-outs/") + QString::fromLatin1(QUrl::toPercentEncoding(phone)),
            {}, token);
    }
    // Flattens each entry to phone/reason, for example +261341234567/manual, so a whole list
    // compares in a single QCOMPARE.
    QStringList optOuts(const QString& token) {
        QStringList phones;
        for (const QJsonValue& entry :
             fx->probe->get(QStringLiteral("/api/opt-outs"), token).json()["opt_outs"].toArray())
            phones.append(entry["phone"].toString() + u'/' + entry["reason"].toString());
        return phones;
    }
    qint64 credits(const QString& token) { return fx->me(token)["credits"].toInteger(); }
    QJsonArray replies(const QString& token, const QString& query = {}) {
        return fx->probe->get(QStringLiteral("/api/sms/replies") + query, token)
            .json()["replies"]
            .toArray();
    }
    // Counts the messages of all accounts, which is why it is read before the other account sends.
    qint64 messageCount() {
        return fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM messages"));
    }
    // A handset's message as a gateway reports it.
    static InboundSms handset(const QString& from, const QString& text, quint64 ack = 0) {
        InboundSms sms;
        sms.route = QString::fromLatin1(GatewayDouble::routeName);
        sms.from = from;
        sms.to = QStringLiteral("Vantiro");
        sms.text = text;
        // The double records this value in acks once the server answers the message, which lets
        // tests see which messages were answered.
        sms.ack = ack;
        return sms;
    }
    // The defaults describe a single-part message; concatenatedParts passes a shared reference,
    // the total and each part's number.
    void inbound(const QString& from, const QString& text, int reference = -1, int total = 1,
                 int part = 1) {
        InboundSms sms = handset(from, text);
        sms.reference = reference;
        sms.total = total;
        sms.part = part;
        Q_EMIT gateway->inbound(sms);
    }
    QJsonArray quarantined(const QString& query = {}) {
        return fx->probe
            ->get(QStringLiteral("/api/admin/replies/quarantine") + query, fx->adminToken())
            .json()["replies"]
            .toArray();
    }
    // Sends to `to` from `token` and waits until the gateway took it.
    void handedOver(const QString& token, const QString& to) {
        // The count is taken first, so the wait below is for this send's submission and not an
        // earlier one.
        const qsizetype before = gateway->submissions.size();
        QCOMPARE(send(token, {to}).status, 200);
        QTRY_COMPARE(gateway->submissions.size(), before + 1);
    }

private Q_SLOTS:
    void init() {
        // A fixed start makes stored timestamps predictable: an opt-out created before any advance
        // reads as this instant.
        clock = std::make_unique<ManualClock>(QDateTime(QDate(2025, 3, 10), QTime(9, 0), Qt::UTC));
        gateway = std::make_unique<GatewayDouble>();
        ServerSettings settings = ServerFixture::defaults();
        settings.smsRate = 0;
        fx = std::make_unique<ServerFixture>(
            settings, PlatformServer::Options{{}, {}, clock.get(), gateway.get()});
        owner = fx->registerClient(QStringLiteral("owner@vantiro.test"));
        other = fx->registerClient(QStringLiteral("other@vantiro.test"));
        // Every account gets 100 credits, so each send can be charged and the balance checked.
        fx->db().run(QStringLiteral("UPDATE accounts SET credits = 100"));
    }
    void cleanup() {
        // Destroys the server before the gateway double it points to.
        fx.reset();
        gateway.reset();
    }

    // What a send makes of the account's opt-out list: skipped numbers are neither stored nor
    // charged, and named as the request wrote them; another account sends to them as before.
    void sendsSkipOptedOutNumbers_data() {
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QStringList>("to");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<int>("distinct");  // what another account sends
        QTest::newRow("none opted out")
            << QStringList{} << QStringList{"0341111111", "+261342222222"} << 200 << 2
            << QStringList{} << 2;
        // The opted-out number is sent in a spaced local form and still matches the stored
        // international form; opted_out names it as the request wrote it.
        QTest::newRow("some opted out, written another way")
            << QStringList{"+261341111111"} << QStringList{"034 11 111 11", "+261342222222"} << 200
            << 1 << QStringList{"034 11 111 11"} << 2;
        // 261341111111 and +261341111111 are one opted-out number and only the first spelling is
        // named, so duplicates collapse; the other account, with nothing opted out, reaches 3
        // distinct numbers out of the 4 entries.
        QTest::newRow("an opted-out number twice")
            << QStringList{"0341111111"}
            << QStringList{"261341111111", "+261341111111", "0342222222", "0343333333"} << 200 << 2
            << QStringList{"261341111111"} << 3;
        // With nothing left to send, the request fails with 400, and nothing is charged or stored.
        QTest::newRow("all opted out")
            << QStringList{"0341111111", "0342222222"} << QStringList{"0341111111", "0342222222"}
            << 400 << 0 << QStringList{} << 2;
    }
    void sendsSkipOptedOutNumbers() {
        QFETCH(QStringList, listed);
        QFETCH(QStringList, to);
        QFETCH(int, status);
        QFETCH(int, sent);
        QFETCH(QStringList, skipped);
        QFETCH(int, distinct);
        // The fixture is rebuilt for every row, so each listed number is new and answers 201.
        for (const QString& phone : listed) QCOMPARE(optOut(owner, phone).status, 201);
        const qint64 before = credits(owner);
        const auto answer = send(owner, to, QStringLiteral("Promo"));
        QCOMPARE(answer.status, status);
        // The charge equals the number of stored messages: one credit per sent message, since this
        // short text is one segment each, and none for skipped numbers.
        QCOMPARE(credits(owner), before - sent);
        QCOMPARE(messageCount(), qint64(sent));
        if (status == 200) {
            QCOMPARE(answer.json()["sent"].toInt(), sent);
            QCOMPARE(answer.json()["segments"].toInt(), sent);
            QCOMPARE(answer.json()["credits"].toInteger(), before - sent);
            QStringList named;
            for (const QJsonValue& n : answer.json()["opted_out"].toArray())
                named.append(n.toString());
            QCOMPARE(named, skipped);
        } else {
            QCOMPARE(answer.error(), QStringLiteral("Tous les destinataires se sont désinscrits"));
        }
        // Another account's sends are its own business.
        const auto theirs = send(other, to);
        QCOMPARE(theirs.status, 200);
        QCOMPARE(theirs.json()["sent"].toInt(), distinct);
        QCOMPARE(theirs.json()["opted_out"].toArray().size(), 0);
    }

    // The list by hand: any form of a number, 409 twice, 404 when absent, per account.
    void optOutsByHand() {
        // The spaced local form is stored in the +261 form, with reason manual and the clock's
        // current time.
        const auto added = optOut(owner, QStringLiteral("034 12 345 67"));
        QCOMPARE(added.status, 201);
        const QJsonObject entry = added.json()["opt_out"].toObject();
        QCOMPARE(entry["phone"].toString(), QStringLiteral("+261341234567"));
        QCOMPARE(entry["reason"].toString(), QStringLiteral("manual"));
        QCOMPARE(entry["created_at"].toString(), QStringLiteral("2025-03-10T09:00:00Z"));
        // The same number written without + is still a duplicate, so entries are compared in their
        // normalised form.
        const auto twice = optOut(owner, QStringLiteral("261341234567"));
        QCOMPARE(twice.status, 409);
        QCOMPARE(twice.error(), QStringLiteral("Ce numéro est déjà désinscrit"));
        QCOMPARE(optOut(owner, QStringLiteral("12345")).status, 400);
        QCOMPARE(optOut(owner, QStringLiteral("12345")).error(),
                 QStringLiteral("Numéro invalide : 12345"));
        QCOMPARE(optOuts(owner), QStringList{"+261341234567/manual"});
        QCOMPARE(optOuts(other), QStringList{});
        // Entries are per account: the other account neither sees nor removes the owner's entry.
        QCOMPARE(remove(other, QStringLiteral("+261341234567")).status, 404);
        QCOMPARE(remove(owner, QStringLiteral("abc")).status, 400);
        const auto removed = remove(owner, QStringLiteral("+261341234567"));
        QCOMPARE(removed.status, 200);
        QCOMPARE(optOuts(owner), QStringList{});
        // After removal, another spelling of the number gets 404 with its own message.
        const auto again = remove(owner, QStringLiteral("0341234567"));
        QCOMPARE(again.status, 404);
        QCOMPARE(again.error(), QStringLiteral("Ce numéro n’est pas désinscrit"));
        QCOMPARE(fx->probe->get(QStringLiteral("/api/opt-outs")).status, 401);
    }

    // A reply belongs to the account whose message to the number went last, within 7 days;
    // STOP and START move that account's list only.
    void repliesFindTheirAccount() {
        // The other account writes first and the owner a minute later, so the owner's message is
        // the latest one to this number.
        handedOver(other, QStringLiteral("0341111111"));
        clock->advance(60);
        handedOver(owner, QStringLiteral("0341111111"));
        // The owner's message is the newest row, so MAX(id) is the id the reply must point to.
        const qint64 ownersMessage =
            fx->db().integer(QStringLiteral("SELECT MAX(id) FROM messages"));
        // Six days later is still inside the window, and received_at becomes the start plus 6 days
        // and 60 seconds.
        clock->advance(6 * 86400);
        // Stop in mixed case is read as an opt-out and recorded with reason stop on the owner's
        // list only.
        inbound(QStringLiteral("0341111111"), QStringLiteral("Stop"));
        QTRY_COMPARE(replies(owner).size(), 1);
        const QJsonObject reply = replies(owner)[0].toObject();
        QCOMPARE(reply["from_phone"].toString(), QStringLiteral("+261341111111"));
        QCOMPARE(reply["text"].toString(), QStringLiteral("Stop"));
        QCOMPARE(reply["message_id"].toInteger(), ownersMessage);
        QCOMPARE(reply["received_at"].toString(), QStringLiteral("2025-03-16T09:01:00Z"));
        QCOMPARE(replies(other).size(), 0);
        QCOMPARE(optOuts(owner), QStringList{"+261341111111/stop"});
        QCOMPARE(optOuts(other), QStringList{});
        // Surrounding spaces and lower case still count as START, and the international form
        // matches the same entry.
        inbound(QStringLiteral("+261341111111"), QStringLiteral("  start "));
        QTRY_COMPARE(optOuts(owner), QStringList{});
        // Past 7 days, or from a number nobody wrote to: nobody's; the administrators see it.
        clock->advance(86400 + 1);
        inbound(QStringLiteral("0341111111"), QStringLiteral("STOP"));
        // A number no account wrote to is kept as it came and belongs to no account.
        inbound(QStringLiteral("20120"), QStringLiteral("Solde"));
        const QString admin = fx->adminToken();
        QTRY_COMPARE(fx->probe->get(QStringLiteral("/api/admin/replies"), admin)
                         .json()["replies"]
                         .toArray()
                         .size(),
                     2);
        // With days=2 the buckets come oldest first: both late replies fall in the second bucket,
        // unattributed, and the first bucket holds the attributed stop.
        const QJsonObject admins =
            fx->probe->get(QStringLiteral("/api/admin/replies?days=2"), admin).json();
        QCOMPARE(admins["replies"][0]["from_phone"].toString(), QStringLiteral("20120"));
        QVERIFY(admins["replies"][1]["message_id"].isNull());
        QCOMPARE(admins["days"].toArray().size(), 2);
        const QJsonObject today = admins["days"][1].toObject();
        QCOMPARE(today["date"].toString(), QStringLiteral("2025-03-17"));
        QCOMPARE(today["replies"].toInt(), 2);
        QCOMPARE(today["unattributed"].toInt(), 2);
        QCOMPARE(admins["days"][0]["opt_outs"].toInt(), 1);
        // The owner still has only Stop and start, and the unattributed STOP did not opt the
        // number out again.
        QCOMPARE(replies(owner).size(), 2);
        QCOMPARE(optOuts(owner), QStringList{});
        QCOMPARE(fx->probe->get(QStringLiteral("/api/admin/replies"), owner).status, 403);
    }

    // Every reply is stored, whatever address it was written to: the simulated operator's answer
    // to a message without a sender name, a destination a gateway left out.
    void everyReplyIsStored_data() {
        QTest::addColumn<bool>("simulated");
        QTest::newRow("simulated reply to a message without a sender name") << true;
        QTest::newRow("no destination") << false;
    }
    void everyReplyIsStored() {
        QFETCH(bool, simulated);
        if (simulated) {
            // This row needs a server without the double, so the fixture is rebuilt and the owner
            // registered again on it.
            fx.reset();
            ServerSettings settings = ServerFixture::defaults();
            settings.simulatedDeliveryMs = 0;
            settings.simulatedReplyRate = 1;
            // With nullptr instead of a gateway, the send goes through the simulated path
            // configured by the two settings above.
            fx = std::make_unique<ServerFixture>(
                settings, PlatformServer::Options{{}, {}, clock.get(), nullptr});
            owner = fx->registerClient(QStringLiteral("owner@vantiro.test"));
            QCOMPARE(send(owner, {QStringLiteral("0341111111")}).status, 200);
        } else {
            handedOver(owner, QStringLiteral("0341111111"));
            InboundSms sms = handset(QStringLiteral("0341111111"), QStringLiteral("Merci"), 7);
            // The destination is cleared to show that a reply without one is still stored; ack 7
            // shows it was answered.
            sms.to = QString();
            Q_EMIT gateway->inbound(sms);
            QTRY_COMPARE(gateway->acks, QList<quint64>{7});
        }
        // The simulated reply is given up to 15 seconds to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(replies(owner).size(), 1, 15000);
        QCOMPARE(replies(owner).at(0)["from_phone"].toString(), QStringLiteral("+261341111111"));
    }

    // A reply that cannot be stored holds up nothing: the others of its batch are stored and
    // answered at once; it is tried again, and after three failed attempts kept as it came in the
    // quarantine, which administrators read, and answered.
    void aReplyThatCannotBeStoredIsKeptAside() {
        handedOver(owner, QStringLiteral("0341111111"));
        // The trigger that refuses the text poison is written per backend: PostgreSQL needs a
        // trigger function, while SQLite takes the condition in WHEN.
        if (fx->db().isPostgres()) {
            fx->db().run(QStringLiteral(
                "CREATE FUNCTION refuse_poison() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
                "NEW.text = 'poison' THEN RAISE EXCEPTION 'refused by the test'; END IF; RETURN "
                "NEW; END $$"));
            fx->db().run(
                QStringLiteral("CREATE TRIGGER refuse_poison BEFORE INSERT ON replies FOR "
                               "EACH ROW EXECUTE FUNCTION refuse_poison()"));
        } else {
            fx->db().run(QStringLiteral(
                "CREATE TRIGGER refuse_poison BEFORE INSERT ON replies WHEN NEW.text = 'poison' "
                "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
        }
        // The three messages carry acks 1 to 3, so the double's acks show which ones were
        // answered.
        Q_EMIT gateway->inbound(handset(QStringLiteral("0341111111"), QStringLiteral("un"), 1));
        Q_EMIT gateway->inbound(handset(QStringLiteral("0341111111"), QStringLiteral("poison"), 2));
        Q_EMIT gateway->inbound(handset(QStringLiteral("0341111111"), QStringLiteral("deux"), 3));
        QTRY_COMPARE(replies(owner).size(), 2);
        QTRY_VERIFY(gateway->acks.contains(1) && gateway->acks.contains(3));
        // The refused message is not answered while it is still being retried, and the quarantine
        // stays empty meanwhile.
        QVERIFY(!gateway->acks.contains(2));
        QVERIFY(quarantined().isEmpty());
        // Retries run on their own timing, so the test waits up to 20 seconds for the third
        // failure to quarantine and answer it.
        QTRY_VERIFY_WITH_TIMEOUT(gateway->acks.contains(2), 20000);
        const QJsonArray kept = quarantined();
        QCOMPARE(kept.size(), 1);
        const QJsonObject entry = kept[0].toObject();
        QCOMPARE(entry["text"].toString(), QStringLiteral("poison"));
        // The quarantine keeps the fields as received, so from is the number as sent, not
        // normalised.
        QCOMPARE(entry["from"].toString(), QStringLiteral("0341111111"));
        QCOMPARE(entry["to"].toString(), QStringLiteral("Vantiro"));
        QCOMPARE(entry["route"].toString(), QString::fromLatin1(GatewayDouble::routeName));
        QCOMPARE(entry["attempts"].toInt(), 3);
        QVERIFY2(entry["error"].toString().contains(QStringLiteral("refused by the test")),
                 qPrintable(entry["error"].toString()));
        // A single-part message carries no part number.
        QVERIFY(entry["part"].isNull());
        QCOMPARE(entry["received_at"].toString(), QStringLiteral("2025-03-10T09:00:00Z"));
        QCOMPARE(replies(owner).size(), 2);
        // The message is answered exactly once, after being quarantined, not on each failed
        // attempt.
        QCOMPARE(gateway->acks.count(2), 1);
        // Pages, newest first, for administrators only.
        QVERIFY(quarantined(QStringLiteral("?before=%1").arg(entry["id"].toInteger())).isEmpty());
        const auto probe = [this](const QString& query, const QString& token) {
            return fx->probe->get(QStringLiteral("/api/admin/replies/quarantine") + query, token)
                .status;
        };
        QCOMPARE(probe(QStringLiteral("?limit=0"), fx->adminToken()), 400);
        QCOMPARE(probe({}, owner), 403);
    }

    // Parts joined in order whatever order they come in; parts whose others never come are
    // joined after 10 minutes; nothing is lost.
    void concatenatedParts() {
        handedOver(owner, QStringLiteral("0341111111"));
        // Reference 7 has three parts; parts 2 and 3 arrive first and are held.
        inbound(QStringLiteral("261341111111"), QStringLiteral("deux"), 7, 3, 2);
        inbound(QStringLiteral("261341111111"), QStringLiteral("trois"), 7, 3, 3);
        // The short wait lets the server handle both, so an empty list shows they are held and not
        // stored early.
        QTest::qWait(50);
        QCOMPARE(replies(owner).size(), 0);
        inbound(QStringLiteral("261341111111"), QStringLiteral("un "), 7, 3, 1);
        QTRY_COMPARE(replies(owner).size(), 1);
        // Parts are joined by part number with no separator added, so the space comes from part
        // 1's own text.
        QCOMPARE(replies(owner).at(0)["text"].toString(), QStringLiteral("un deuxtrois"));
        // Reference 8 announces two parts but only the first ever arrives; the wait below lasts
        // until it sits in reply_parts.
        inbound(QStringLiteral("261341111111"), QStringLiteral("début "), 8, 2, 1);
        QTRY_COMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM reply_parts")),
                     qint64(1));
        // sweep is called directly after moving the clock: one second short of partsWaitSeconds
        // nothing is joined, and two seconds later the lone part is stored by itself.
        clock->advance(Replies::partsWaitSeconds - 1);
        fx->server->context().replies.sweep();
        QCOMPARE(replies(owner).size(), 1);
        clock->advance(2);
        fx->server->context().replies.sweep();
        QCOMPARE(replies(owner).size(), 2);
        // Replies are listed newest first, so the lone part's text is at index 0.
        QCOMPARE(replies(owner).at(0)["text"].toString(), QStringLiteral("début "));
    }

    // The dashboard counts the replies and those not seen since the page was opened; the lists
    // answer pages.
    void countsAndPages() {
        handedOver(owner, QStringLiteral("0341111111"));
        for (int i = 1; i <= 5; ++i)
            inbound(QStringLiteral("0341111111"), QStringLiteral("Réponse %1").arg(i));
        QTRY_COMPARE(replies(owner).size(), 5);
        const auto dashboard = [this] {
            return fx->probe->get(QStringLiteral("/api/dashboard"), owner).json();
        };
        QCOMPARE(dashboard()["replies"].toInt(), 5);
        QCOMPARE(dashboard()["unread"].toInt(), 5);
        // Marking as read covers every reply so far, so only the reply that follows counts as
        // unread.
        QCOMPARE(fx->probe->post(QStringLiteral("/api/sms/replies/read"), {}, owner).status, 200);
        QCOMPARE(dashboard()["unread"].toInt(), 0);
        inbound(QStringLiteral("0341111111"), QStringLiteral("Encore"));
        QTRY_COMPARE(dashboard()["unread"].toInt(), 1);
        QCOMPARE(dashboard()["replies"].toInt(), 6);
        // Pages come newest first: limit=2 gives Encore and Réponse 5, and before the second one's
        // id continues with Réponse 4.
        const QJsonArray page = replies(owner, QStringLiteral("?limit=2"));
        QCOMPARE(page.size(), 2);
        QCOMPARE(page[0]["text"].toString(), QStringLiteral("Encore"));
        const QJsonArray next =
            replies(owner, QStringLiteral("?limit=2&before=%1").arg(page[1]["id"].toInteger()));
        QCOMPARE(next[0]["text"].toString(), QStringLiteral("Réponse 4"));
        // A zero limit, a limit of 501 and a non-numeric before are each refused with 400.
        for (const QString& query : {QStringLiteral("?limit=0"), QStringLiteral("?limit=501"),
                                     QStringLiteral("?before=x")})
            QCOMPARE(fx->probe->get(QStringLiteral("/api/sms/replies") + query, owner).status, 400);
        // A before id that belongs to another account is answered 404 rather than with an empty
        // page.
        const auto foreign = fx->probe->get(
            QStringLiteral("/api/sms/replies?before=%1").arg(page[0]["id"].toInteger()), other);
        QCOMPARE(foreign.status, 404);
        QCOMPARE(foreign.error(), QStringLiteral("Réponse introuvable"));
    }
};

// Runs the class under a QCoreApplication, whose event loop the QTRY waits process while polling.
QTEST_GUILESS_MAIN(TestReplies)
#include "tst_replies.moc"
