/*
 * Drives the SMS server end to end over HTTP for scheduled sends and campaigns. Each test first
 * calls start(), which builds a ServerFixture on the manual clock and the gateway double,
 * registers two clients and gives the first one 1000 credits. The test then posts sends through
 * the probe and checks the replies, the database rows and the pushed events. The manual clock lets
 * a test move time forward and call startScheduledSends() itself, while the QTRY waits cover the
 * asynchronous drain. Events pushed to clients signed in by listen() pile up in clients->lines,
 * and seen() filters them by label and event name.
 */
#include <QElapsedTimer>
#include <QtTest>

#include "gateway_double.h"
#include "messages/messages.h"
#include "node_peer.h"
#include "server_fixture.h"

// Scheduled sends and campaigns over real HTTP: the window of "send_at", the charge and its
// refund on cancellation, the start at its time (also after a restart, once), the counters kept
// per campaign against the messages themselves, and "campaign:progress" merged per second and
// sent to its owner only.
class TestCampaigns : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Handed to the fixture as a raw pointer in start(), so cleanup() resets fx before this
    // double.
    std::unique_ptr<GatewayDouble> gateway;
    // Rebuilt by start() in each test, after init() has set up the clock and the gateway it points
    // at.
    std::unique_ptr<ServerFixture> fx;
    // Filled by listen(); its lines hold every event received, each tagged with the label that
    // listen() was given.
    std::unique_ptr<NodePeer> clients;
    // Token of the sending account, the only one given credits.
    QString mine;
    // Token of a second account, used to prove that the first account's sends, lists and events
    // stay out of its reach.
    QString theirs;
    // Account id of mine, needed by the direct SQL below.
    qint64 myId = 0;

    // Must run after init(), because the fixture takes the clock and the gateway by pointer.
    // Credits are written straight to the database, so every expected balance below counts down
    // from 1000: each recipient of a one-part text costs one credit.
    void start(int rate = 0) {
        ServerSettings settings = ServerFixture::defaults();
        settings.smsRate = rate;
        fx = std::make_unique<ServerFixture>(
            settings, PlatformServer::Options{{}, {}, &clock, gateway.get()});
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        // The id comes from the /me reply, so the SQL on accounts and transactions can target this
        // account.
        myId = fx->me(mine)["id"].toInteger();
        fx->db().run(QStringLiteral("UPDATE accounts SET credits = 1000 WHERE id = ?"), {myId});
    }
    // Appends 10000 + i to a fixed prefix, so i = 0 gives 0341110000 and i = 12 gives 0341110012.
    // The last digit cycles with i, which countersAgreeWithTheMessages uses to pick numbers ending
    // in 3 and 7.
    static QJsonArray numbers(int count) {
        QJsonArray to;
        for (int i = 0; i < count; ++i) to.append(QStringLiteral("03411%1").arg(10000 + i));
        return to;
    }
    // Always posts as mine and returns the raw reply, so a test can check both refusals and the
    // JSON answer.
    HttpProbe::Reply send(const QJsonArray& to, const QJsonValue& sendAt,
                          const QString& text = QStringLiteral("Promo du vendredi")) {
        QJsonObject body{{"to", to}, {"text", text}};
        // An undefined value leaves send_at out, so the send is immediate. Any other value, even a
        // number or an empty string, is passed on as is for the server to judge.
        if (!sendAt.isUndefined()) body.insert(QStringLiteral("send_at"), sendAt);
        return fx->probe->post(QStringLiteral("/api/sms/send"), QJsonDocument(body).toJson(), mine);
    }
    // "send_at" `seconds` from the manual clock, in Madagascar time.
    QString at(qint64 seconds) const {
        // The three-hour offset makes the server convert back to UTC;
        // aScheduledSendIsChargedAndListed checks that the stored send_at is the UTC form of this
        // instant.
        return clock.now().addSecs(seconds).toOffsetFromUtc(3 * 3600).toString(Qt::ISODate);
    }
    // Read through the /me route rather than SQL, so it shows what the client would see.
    qint64 balance() { return fx->me(mine)["credits"].toInteger(); }
    // Runs a query that returns one integer on the fixture's database; used for COUNT(*) and
    // single counters.
    qint64 count(const QString& sql, const QVariantList& values = {}) {
        return fx->db().integer(sql, values);
    }
    // Uses the route's default page; comingSendsAreListedFirst shows that this page holds 100
    // entries.
    QJsonArray scheduled(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/sms/scheduled"), token)
            .json()["scheduled"]
            .toArray();
    }
    // Dereferences the row returned by one(), so the campaign must exist.
    QString statusOf(qint64 campaign) {
        return fx->db()
            .one(QStringLiteral("SELECT status FROM campaigns WHERE id = ?"), {campaign})
            ->text(0);
    }
    // Signs a reference client into the fixture's port under the given label; seen() matches that
    // label against each line's "id".
    void listen(const QString& id, const QString& token) {
        signInReferenceClient(clients, fx->port, id, token);
    }
    // Keeps the payloads in arrival order, so tests can read the first, the last or the sequence
    // of steps.
    QList<QJsonObject> seen(const QString& client, const QString& event) {
        QList<QJsonObject> payloads;
        for (const QJsonObject& line : clients->lines)
            if (line["id"] == client && line["event"] == event)
                payloads.append(line["payload"].toObject());
        return payloads;
    }

private Q_SLOTS:
    void init() {
        // The same instant that theWindowOfSendAt_data calls now, so the offsets of its rows are
        // measured from what the server sees.
        clock.set(QDateTime(QDate(2026, 12, 17), QTime(6, 7, 30), Qt::UTC));
        gateway = std::make_unique<GatewayDouble>();
        // Every submission is delivered unless a test replaces this rule, as
        // countersAgreeWithTheMessages does.
        gateway->deliver = [](const OutboundSms&) { return true; };
    }
    void cleanup() {
        // Reference clients go first, then the server they connect to, then the gateway that the
        // server points at.
        clients.reset();
        fx.reset();
        gateway.reset();
    }

    // "send_at" within [now + 1 min, now + 90 days] with an offset, else 400 and nothing charged.
    void theWindowOfSendAt_data() {
        QTest::addColumn<QJsonValue>("sendAt");
        QTest::addColumn<bool>("accepted");
        // The data rows are built from this copy of init()'s instant rather than from the clock.
        const QDateTime now = QDateTime(QDate(2026, 12, 17), QTime(6, 7, 30), Qt::UTC);
        const auto madagascar = [&](qint64 s) {
            return QJsonValue(now.addSecs(s).toOffsetFromUtc(3 * 3600).toString(Qt::ISODate));
        };
        // Just under the one-minute lower bound.
        QTest::newRow("59 s ahead") << madagascar(59) << false;
        QTest::newRow("one minute ahead") << madagascar(60) << true;
        // A Z suffix counts as an offset, so UTC is accepted.
        QTest::newRow("in UTC") << QJsonValue("2026-12-20T06:00:00Z") << true;
        QTest::newRow("with a fraction") << QJsonValue("2026-12-20T09:00:00.250+03:00") << true;
        // The upper bound is inclusive: exactly 90 days ahead passes, and one second more fails.
        QTest::newRow("90 days ahead") << madagascar(90 * 86400) << true;
        QTest::newRow("90 days and a second") << madagascar(90 * 86400 + 1) << false;
        QTest::newRow("in the past") << madagascar(-3600) << false;
        // A local time without any offset is refused, even though the date itself is valid.
        QTest::newRow("without an offset") << QJsonValue("2026-12-20T09:00:00") << false;
        QTest::newRow("a date only") << QJsonValue("2026-12-20") << false;
        // The date does not exist, so the string fails to parse as a date.
        QTest::newRow("no such day") << QJsonValue("2026-02-30T09:00:00+03:00") << false;
        QTest::newRow("an offset of 25 h") << QJsonValue("2026-12-20T09:00:00+25:00") << false;
        // Only strings are taken; a number of seconds is refused.
        QTest::newRow("a number") << QJsonValue(1766000000) << false;
        QTest::newRow("empty") << QJsonValue("") << false;
    }
    void theWindowOfSendAt() {
        QFETCH(QJsonValue, sendAt);
        QFETCH(bool, accepted);
        start();
        // Three one-part messages, so an accepted row costs 3 credits: 1000 becomes 997.
        const auto reply = send(numbers(3), sendAt);
        if (!accepted) {
            QCOMPARE(reply.status, 400);
            QCOMPARE(reply.error(), QStringLiteral("Date d’envoi invalide"));
            QCOMPARE(balance(), 1000);
            // A refused date leaves no campaign row and no debit.
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM campaigns")), 0);
            QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM transactions WHERE account_id = ? "
                                          "AND type = 'debit'"),
                           {myId}),
                     0);
            return;
        }
        QCOMPARE(reply.status, 200);
        QCOMPARE(balance(), 997);
        // The charge is taken at once, but no message row exists until its time comes.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);  // not yet
    }

    // Charged at once like a send, with one ledger entry; listed; the answer says what was
    // scheduled; the other account sees nothing of it.
    void aScheduledSendIsChargedAndListed() {
        start();
        const QString when = at(3600);
        // 200 characters need two parts, so 4 recipients cost 4 × 2 = 8 credits and 1000 becomes
        // 992.
        const auto reply = send(numbers(4), when, QString(200, u'a'));  // 2 parts each
        QCOMPARE(reply.status, 200);
        const QJsonObject answer = reply.json();
        QCOMPARE(answer["credits"].toInt(), 992);
        QCOMPARE(answer["segments"].toInt(), 8);
        const QJsonObject scheduledAnswer = answer["scheduled"].toObject();
        // QJsonObject keys come back sorted, so this checks the exact set of fields.
        QCOMPARE(scheduledAnswer.keys(), (QStringList{"id", "recipients", "segments", "send_at"}));
        QCOMPARE(scheduledAnswer["recipients"].toInt(), 4);
        QCOMPARE(scheduledAnswer["segments"].toInt(), 8);
        QCOMPARE(scheduledAnswer["send_at"].toString(),
                 clock.now().addSecs(3600).toString(Qt::ISODate));  // stored in UTC
        // The send's batch id is the scheduled send's id, so one value serves both routes.
        QCOMPARE(answer["batch_id"], scheduledAnswer["id"]);
        // The newest ledger entry of the account is the single debit written for this send.
        const auto entry = fx->db().one(
            QStringLiteral("SELECT type, credits, note FROM transactions WHERE account_id = ? "
                           "ORDER BY id DESC LIMIT 1"),
            {myId});
        QCOMPARE(entry->text(0), QStringLiteral("debit"));
        QCOMPARE(entry->integer(1), -8);
        QCOMPARE(entry->text(2), QStringLiteral("Envoi programmé (4 destinataire(s))"));

        // A sooner one is listed first.
        QCOMPARE(send(numbers(1), at(120)).status, 200);
        const QJsonArray list = scheduled(mine);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0]["recipients"].toInt(), 1);
        const QJsonObject later = list[1].toObject();
        QCOMPARE(later.keys(), (QStringList{"created_at", "id", "recipients", "segments", "send_at",
                                            "sender_name", "status", "text"}));
        QCOMPARE(later["status"].toString(), QStringLiteral("scheduled"));
        QCOMPARE(later["segments"].toInt(), 8);
        QCOMPARE(later["text"].toString(), QString(200, u'a'));
        QVERIFY(scheduled(theirs).isEmpty());
        // The usual refusals, with their texts: no credits, no recipient.
        fx->db().run(QStringLiteral("UPDATE accounts SET credits = 1 WHERE id = ?"), {myId});
        const auto poor = send(numbers(2), at(600));
        QCOMPARE(poor.status, 402);
        QCOMPARE(poor.error(), QStringLiteral("Crédits insuffisants : 2 requis, 1 disponibles"));
        QCOMPARE(send(QJsonArray{}, at(600)).error(),
                 QStringLiteral("Ajoutez au moins un destinataire"));
        // Neither refusal added a scheduled send.
        QCOMPARE(scheduled(mine).size(), 2);
    }

    // Cancelled once (refunded, still listed), refused the second time and once started; another
    // account's is unknown.
    void cancelRefundsOnce() {
        start();
        // Five recipients, so the balance drops to 995 and a cancel must refund exactly 5.
        const qint64 id =
            send(numbers(5), at(3600)).json()["scheduled"].toObject()["id"].toInteger();
        const QString path = QStringLiteral("/api/sms/scheduled/%1").arg(id);
        // Another account's id answers as unknown and refunds nothing.
        const auto foreign = fx->probe->call("DELETE", path, {}, theirs);
        QCOMPARE(foreign.status, 404);
        QCOMPARE(foreign.error(), QStringLiteral("Envoi programmé introuvable"));
        QCOMPARE(balance(), 995);

        const auto first = fx->probe->call("DELETE", path, {}, mine);
        QCOMPARE(first.status, 200);
        QCOMPARE(first.json()["credits"].toInt(), 1000);
        QCOMPARE(first.json()["scheduled"].toObject()["status"].toString(),
                 QStringLiteral("cancelled"));
        // A second cancel gets the same 409 text as a send that has already started, and refunds
        // nothing more.
        const auto second = fx->probe->call("DELETE", path, {}, mine);
        QCOMPARE(second.status, 409);
        QCOMPARE(second.error(), QStringLiteral("Cet envoi a déjà commencé"));
        QCOMPARE(balance(), 1000);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM transactions WHERE account_id = ? AND "
                                      "type = 'refund' AND credits = 5 AND note = ?"),
                       {myId, QStringLiteral("Annulation d’envoi programmé")}),
                 1);
        // A cancelled send stays in the list, with its status changed.
        QCOMPARE(scheduled(mine)[0].toObject()["status"].toString(), QStringLiteral("cancelled"));
        // Cancelling removes its pending recipients, which is why nothing can go out later.
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM scheduled_recipients")), 0);

        // Its time comes: nothing is sent.
        clock.advance(3600);
        // Called directly, so the check runs at once instead of waiting for the server's own
        // timer.
        fx->server->messages().startScheduledSends();
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);

        // An immediate send is no scheduled send; a started one cannot be cancelled.
        const qint64 now = send(numbers(1), QJsonValue()).json()["batch_id"].toInteger();
        QCOMPARE(
            fx->probe->call("DELETE", QStringLiteral("/api/sms/scheduled/%1").arg(now), {}, mine)
                .status,
            404);
        const qint64 soon =
            send(numbers(2), at(60)).json()["scheduled"].toObject()["id"].toInteger();
        // Sixty seconds brings the one-minute send to its time; the wait below relies on the
        // server's own check to start it.
        clock.advance(60);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(soon), QStringLiteral("done"), 10000);
        QCOMPARE(
            fx->probe->call("DELETE", QStringLiteral("/api/sms/scheduled/%1").arg(soon), {}, mine)
                .status,
            409);
        // An id that is not a number is treated as unknown.
        QCOMPARE(fx->probe->call("DELETE", QStringLiteral("/api/sms/scheduled/x"), {}, mine).status,
                 404);
    }

    // At its time the messages are created (within the next check), queued and delivered like
    // any send; the owner hears "scheduled:update" at each step and "message:new" per message.
    void startsAtItsTime() {
        start();
        listen(QStringLiteral("mine"), mine);
        listen(QStringLiteral("theirs"), theirs);
        const qint64 id =
            send(numbers(3), at(300)).json()["scheduled"].toObject()["id"].toInteger();
        // The first update is sent when the send is scheduled, before its time.
        QTRY_COMPARE_WITH_TIMEOUT(
            seen(QStringLiteral("mine"), QStringLiteral("scheduled:update")).size(), 1, 10000);
        // Calling the check before the time creates nothing.
        fx->server->messages().startScheduledSends();
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);  // not before
        // No check is called by hand here: the server's own periodic check has to pick the send
        // up.
        clock.advance(300);
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE "
                                                       "batch_id = ? AND status = 'delivered'"),
                                        {id}),
                                  3, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(id), QStringLiteral("done"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            seen(QStringLiteral("mine"), QStringLiteral("message:new")).size(), 3, 10000);
        QStringList steps;
        // The updates arrive asynchronously, so wait for all three before reading their order.
        QTRY_COMPARE_WITH_TIMEOUT(
            seen(QStringLiteral("mine"), QStringLiteral("scheduled:update")).size(), 3, 10000);
        for (const QJsonObject& update :
             seen(QStringLiteral("mine"), QStringLiteral("scheduled:update")))
            steps.append(update["status"].toString());
        QCOMPARE(steps, (QStringList{"scheduled", "sending", "done"}));
        // The pushed payload has the same shape and values as the list entry, so a client can
        // replace its row with it.
        QCOMPARE(seen(QStringLiteral("mine"), QStringLiteral("scheduled:update")).last(),
                 scheduled(mine)[0].toObject());
        QCOMPARE(balance(), 997);  // charged once, when it was scheduled
        for (const QString& event :
             {QStringLiteral("scheduled:update"), QStringLiteral("message:new"),
              QStringLiteral("campaign:progress")})
            QVERIFY(seen(QStringLiteral("theirs"), event).isEmpty());
    }

    // A time that passed while the server was stopped: sent right after the start, once; a second
    // start of the same send (another server on the database) creates nothing.
    void aTimePassedDuringAStopIsSentOnceAfterTheRestart() {
        start();
        const qint64 id =
            send(numbers(6), at(600)).json()["scheduled"].toObject()["id"].toInteger();
        // Only the server is destroyed; the fixture keeps the database for the restart.
        fx->server.reset();  // stopped
        // Three hours is well past the ten-minute time, so the send is overdue when the server
        // comes back.
        clock.advance(3 * 3600);
        fx->restart();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(id), QStringLiteral("done"), 10000);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE batch_id = ?"), {id}),
                 6);
        // A send that has already started is refused by startScheduled, which returns false.
        QCOMPARE(fx->server->messages().startScheduled(id), false);
        fx->server->messages().startScheduledSends();
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 6);
        // Six submissions for six recipients shows that no message went to the gateway twice.
        QCOMPARE(gateway->submissions.size(), 6);
        // 1000 − 6 = 994, one charge only, taken when the send was scheduled.
        QCOMPARE(balance(), 994);
    }

    // After a drain with refusals, unroutable numbers and delivery failures, the kept counters are
    // the messages' statuses; the list answers the records, newest first, with "before".
    void countersAgreeWithTheMessages() {
        start();
        // An empty route marks a number as unroutable; numbers ending in 7 get one.
        gateway->routeOf = [](const QString& number) {
            return number.endsWith(u'7') ? QString()
                                         : QString::fromLatin1(GatewayDouble::routeName);
        };
        // Numbers ending in 3 fail at delivery. Among the 40 numbers each last digit occurs four
        // times, so 4 are unroutable and 4 undelivered.
        gateway->deliver = [](const OutboundSms& sms) { return !sms.to.endsWith(u'3'); };
        // 59 letters, an emoji (two UTF-16 units), then more: the record keeps 60 characters.
        const QString text = QString(59, u'b') + QStringLiteral("🎉 et la suite");
        const QJsonObject first = send(numbers(40), QJsonValue(), text).json();
        const qint64 id = first["batch_id"].toInteger();
        QVERIFY(id > 0);
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(id), QStringLiteral("done"), 10000);
        // The counters are compared only after no message is pending or sent, so they are final.
        QTRY_COMPARE_WITH_TIMEOUT(count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE "
                                                       "status IN ('pending', 'sent')")),
                                  0, 10000);
        // A later batch, so it must come first in the newest-first list.
        const qint64 second = send(numbers(2), QJsonValue()).json()["batch_id"].toInteger();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(second), QStringLiteral("done"), 10000);

        const QJsonArray campaigns = fx->probe->get(QStringLiteral("/api/sms/campaigns"), mine)
                                         .json()["campaigns"]
                                         .toArray();
        QCOMPARE(campaigns.size(), 2);
        QCOMPARE(campaigns[0]["id"].toInteger(), second);
        const QJsonObject record = campaigns[1].toObject();
        QCOMPARE(record.keys(),
                 (QStringList{"created_at", "delivered", "failed", "id", "opted_out", "pending",
                              "recipients", "send_at", "sent", "text", "uncertain"}));
        QCOMPARE(record["text"].toString(), QString(59, u'b') + QStringLiteral("🎉"));
        // An immediate send has no send_at, so the field is null.
        QVERIFY(record["send_at"].isNull());
        QCOMPARE(record["recipients"].toInt(), 40);
        QHash<QString, qint64> byStatus;
        for (const Row& row : fx->db().all(
                 QStringLiteral(
                     "SELECT status, COUNT(*) FROM messages WHERE batch_id = ? GROUP BY status"),
                 {id}))
            byStatus.insert(row.text(0), row.integer(1));
        // Each kept counter must equal the GROUP BY count for its status; a status with no rows
        // reads as 0 through value()'s default.
        for (const char* status : {"pending", "sent", "delivered", "failed", "uncertain"})
            QCOMPARE(record[QLatin1String(status)].toInteger(),
                     byStatus.value(QString::fromLatin1(status)));
        QCOMPARE(record["failed"].toInt(), 8);  // four unroutable, four undelivered
        QCOMPARE(record["delivered"].toInt(), 32);
        // The history route with a limit of 1 returns the newest message, which belongs to the
        // second batch.
        const QJsonArray history = fx->probe->get(QStringLiteral("/api/sms/history?limit=1"), mine)
                                       .json()["messages"]
                                       .toArray();
        QCOMPARE(history[0]["batch_id"].toInteger(), second);

        // before takes a campaign id, and only campaigns older than it are returned.
        const auto older = fx->probe->get(
            QStringLiteral("/api/sms/campaigns?limit=5&before=%1").arg(second), mine);
        QCOMPARE(older.json()["campaigns"].toArray().size(), 1);
        QCOMPARE(older.json()["campaigns"][0].toObject()["id"].toInteger(), id);
        // A cursor id from another account answers 404, like an unknown id.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/sms/campaigns?before=%1").arg(second), theirs)
                     .status,
                 404);
        // A limit of zero is refused rather than returning an empty page.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/sms/campaigns?limit=0"), mine).status, 400);
    }

    // The sender name is checked again when the send starts: one the administrator withdrew (and
    // gave to another client) or renamed since refuses the send, with everything refunded, and
    // the owner hears it; one still approved goes out under it.
    void aSenderNameWithdrawnBeforeTheStartRefusesTheSend_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("sent");
        QTest::newRow("still approved") << "none" << true;
        QTest::newRow("removed, given to another client") << "reassigned" << false;
        QTest::newRow("renamed") << "renamed" << false;
    }
    void aSenderNameWithdrawnBeforeTheStartRefusesTheSend() {
        QFETCH(QString, change);
        QFETCH(bool, sent);
        start();
        listen(QStringLiteral("mine"), mine);
        const QString admin = fx->adminToken();
        // The administrator approves the name for the given account; the reply's sender id is what
        // a send refers to.
        const auto approve = [&](qint64 account) {
            return fx->probe->post(
                QStringLiteral("/api/admin/senders"),
                QJsonDocument(QJsonObject{{"user_id", account}, {"name", "BOUTIQUE"}}).toJson(),
                admin);
        };
        const auto approved = approve(myId);
        QCOMPARE(approved.status, 201);
        const qint64 sender = approved.json()["sender"].toObject()["id"].toInteger();
        // Scheduled five minutes ahead with the approved sender id; the name is checked again when
        // the send starts.
        const auto scheduledSend =
            fx->probe->post(QStringLiteral("/api/sms/send"),
                            QJsonDocument(QJsonObject{{"to", numbers(3)},
                                                      {"text", "Promo"},
                                                      {"sender_name_id", sender},
                                                      {"send_at", at(300)}})
                                .toJson(),
                            mine);
        QCOMPARE(scheduledSend.status, 200);
        const qint64 id = scheduledSend.json()["scheduled"].toObject()["id"].toInteger();
        QCOMPARE(balance(), 997);
        const QString path = QStringLiteral("/api/admin/senders/%1").arg(sender);
        // The name is withdrawn from mine and approved for theirs, so it still exists but no
        // longer belongs to the sender.
        if (change == QLatin1String("reassigned")) {
            QCOMPARE(fx->probe->call("DELETE", path, {}, admin).status, 200);
            QCOMPARE(approve(fx->me(theirs)["id"].toInteger()).status, 201);
        } else if (change == QLatin1String("renamed")) {
            QCOMPARE(fx->probe
                         ->call("PUT", path,
                                QJsonDocument(QJsonObject{{"name", "BOUTIK"}}).toJson(), admin)
                         .status,
                     200);
        }
        // The clock reaches the send's time, and the check is called directly rather than waited
        // for.
        clock.advance(300);
        fx->server->messages().startScheduledSends();
        if (sent) {
            // The gateway works asynchronously, so wait until all three messages are submitted.
            QTRY_COMPARE_WITH_TIMEOUT(gateway->submissions.size(), 3, 10000);
            QCOMPARE(gateway->submissions[0].sender, QStringLiteral("BOUTIQUE"));
            QCOMPARE(balance(), 997);
            return;
        }
        // A refused start cancels the send, creates no messages, clears its recipients and refunds
        // all 3 credits with its own note.
        QCOMPARE(statusOf(id), QStringLiteral("cancelled"));
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 0);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM scheduled_recipients")), 0);
        QCOMPARE(balance(), 1000);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM transactions WHERE account_id = ? AND "
                                      "type = 'refund' AND credits = 3 AND note = ?"),
                       {myId, QStringLiteral("Nom d’expéditeur retiré")}),
                 1);
        // Two updates in all: the one sent when the send was scheduled, then the cancellation.
        QTRY_COMPARE_WITH_TIMEOUT(
            seen(QStringLiteral("mine"), QStringLiteral("scheduled:update")).size(), 2, 10000);
        const QJsonObject update =
            seen(QStringLiteral("mine"), QStringLiteral("scheduled:update")).last();
        QCOMPARE(update["id"].toInteger(), id);
        QCOMPARE(update["status"].toString(), QStringLiteral("cancelled"));
        // The owner is also told of the refunded balance.
        QTRY_COMPARE_WITH_TIMEOUT(seen(QStringLiteral("mine"), QStringLiteral("credits:update"))
                                      .last()["credits"]
                                      .toInt(),
                                  1000, 10000);
        QVERIFY(gateway->submissions.isEmpty());
    }

    // The coming sends come first, soonest first, however many ended ones there are; then the
    // others, the latest first; the page's limit applies after that order.
    void comingSendsAreListedFirst() {
        start();
        // Due in five minutes, so it is the first coming send.
        const qint64 soonest =
            send(numbers(1), at(300)).json()["scheduled"].toObject()["id"].toInteger();
        // Due in two hours, after every cancelled send's time (the latest is 600 + 60 × 100 = 6600
        // s). Its place in the list therefore comes from its status, not its time.
        const qint64 later =
            send(numbers(1), at(7200)).json()["scheduled"].toObject()["id"].toInteger();
        QList<qint64> cancelled;
        // 101 sends, each cancelled at once, so there are more ended sends than the page can hold.
        for (int i = 0; i < 101; ++i) {
            const qint64 id =
                send(numbers(1), at(600 + 60 * i)).json()["scheduled"].toObject()["id"].toInteger();
            QCOMPARE(
                fx->probe->call("DELETE", QStringLiteral("/api/sms/scheduled/%1").arg(id), {}, mine)
                    .status,
                200);
            cancelled.append(id);
        }
        const QJsonArray list = scheduled(mine);
        // The default page holds 100 rows: the 2 coming sends, then 98 cancelled ones.
        QCOMPARE(list.size(), 100);
        QCOMPARE(list[0]["id"].toInteger(), soonest);
        QCOMPARE(list[1]["id"].toInteger(), later);
        for (int i = 2; i < 100; ++i) {
            QCOMPARE(list[i]["status"].toString(), QStringLiteral("cancelled"));
            // From index 2 the cancelled sends run newest first: i = 2 gives cancelled[100] and i
            // = 99 gives cancelled[3], so the three oldest fall off the page.
            QCOMPARE(list[i]["id"].toInteger(), cancelled[100 - (i - 2)]);  // the latest first
        }
        const QJsonArray page = fx->probe->get(QStringLiteral("/api/sms/scheduled?limit=2"), mine)
                                    .json()["scheduled"]
                                    .toArray();
        QCOMPARE(page.size(), 2);
        // With limit=2, the page holds just the two coming sends, which shows that the limit is
        // applied after the ordering.
        QCOMPARE(page[1]["id"].toInteger(), later);
    }

    // A campaign draining over seconds: its progress reaches its owner at most once a second
    // (the first at once, then one per second while it changes), ends with the final figures,
    // and never reaches another account.
    void progressIsMergedToOneASecondForTheOwnerOnly() {
        // A rate is given only here, so the drain takes long enough for the one-per-second merging
        // to show.
        start(100);  // 300 messages take three seconds
        listen(QStringLiteral("mine"), mine);
        listen(QStringLiteral("theirs"), theirs);
        // The elapsed time sets the largest number of progress events allowed.
        QElapsedTimer drain;
        drain.start();
        const qint64 id = send(numbers(300), QJsonValue()).json()["batch_id"].toInteger();
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(id), QStringLiteral("done"), 20000);
        // The campaign's delivered counter may lag behind its "done" status, so wait for it as
        // well.
        QTRY_COMPARE_WITH_TIMEOUT(
            count(QStringLiteral("SELECT delivered FROM campaigns WHERE id = ?"), {id}), 300,
            20000);
        QTRY_COMPARE_WITH_TIMEOUT(seen(QStringLiteral("mine"), QStringLiteral("campaign:progress"))
                                      .last()["delivered"]
                                      .toInt(),
                                  300, 10000);
        // Whole seconds, rounded down: a drain of 3.8 s counts as 3.
        const qint64 seconds = drain.elapsed() / 1000;
        const QList<QJsonObject> progress =
            seen(QStringLiteral("mine"), QStringLiteral("campaign:progress"));
        // Thousands of changes, a handful of events: one at once, then one per second at most.
        QVERIFY2(progress.size() >= 2, qPrintable(QString::number(progress.size())));
        // One event at once, one per second, and one for the final figures: a 3 s drain allows at
        // most 5 events.
        QVERIFY2(progress.size() <= seconds + 2,
                 qPrintable(QStringLiteral("%1 events in %2 s").arg(progress.size()).arg(seconds)));
        // The last event carries the same record as the campaigns list, with its final figures.
        QCOMPARE(progress.last(), fx->probe->get(QStringLiteral("/api/sms/campaigns"), mine)
                                      .json()["campaigns"][0]
                                      .toObject());
        for (const QJsonObject& p : progress) QCOMPARE(p["id"].toInteger(), id);
        QVERIFY(seen(QStringLiteral("theirs"), QStringLiteral("campaign:progress")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCampaigns)
#include "tst_campaigns.moc"
