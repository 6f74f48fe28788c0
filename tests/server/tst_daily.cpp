/*
 * Tests the per-day message and credit figures that the account and admin daily routes report, and
 * the DailyCounters class directly. Before each test, init fixes a manual clock at 20:58 UTC,
 * builds a fresh server around a gateway double that answers nothing on its own, and registers two
 * clients with credits plus an administrator. Tests send messages, move the clock across the
 * Madagascar midnight and answer submissions through the double. They then compare the routes'
 * figures with counts rebuilt independently from the account history by madagascarDay and
 * fromHistory. The migration test instead writes rows into a database at an earlier schema,
 * reopens it and reads the counters straight from DailyCounters.
 */
#include <QtTest>

#include "core/time_text.h"
#include "gateway_double.h"
#include "messages/daily_counters.h"
#include "server_fixture.h"
#include "storage/database.h"

namespace {

// The Madagascar day of a stored UTC text, computed here independently of the server.
QString madagascarDay(const QString& isoUtc) {
    // Adds three hours to the parsed UTC time before taking the date, so 20:59 UTC stays on the
    // same day and 21:00 UTC already falls on the next one.
    return fromIsoUtc(isoUtc).addSecs(3 * 3600).date().toString(Qt::ISODate);
}

// Every instant in the tests is built in UTC in one fixed year, so clock settings and the expected
// day strings line up.
QDateTime utc(int month, int day, int hour, int minute) {
    return QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::UTC);
}

// The defaulted == lets QCOMPARE check a whole day at once, and lets withoutZeros test for an
// empty day against Figures{}.
struct Figures {
    qint64 sent = 0;
    qint64 delivered = 0;
    qint64 failed = 0;
    bool operator==(const Figures&) const = default;
};

}  // namespace

namespace QTest {
// Without this specialization a failed QCOMPARE on Figures could not print its values. qstrdup
// returns a heap copy, which QTest frees after printing.
template <>
char* toString(const Figures& f) {
    return qstrdup(QStringLiteral("sent %1, delivered %2, failed %3")
                       .arg(f.sent)
                       .arg(f.delivered)
                       .arg(f.failed)
                       .toUtf8()
                       .constData());
}
}  // namespace QTest

// The figures per day of the activity charts: kept as messages are created and change status,
// read per Madagascar day, every day present; the platform's, with the credits sold.
class TestDaily : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Held by pointer so cleanup can destroy it after the server that was given its raw pointer in
    // init.
    std::unique_ptr<GatewayDouble> gateway;
    std::unique_ptr<ServerFixture> fx;
    // Session tokens of the two clients and the administrator, issued again for each test by init.
    QString mine;
    QString theirs;
    QString admin;
    qint64 myId = 0;

    // Reads the account id from the signed-in caller's profile.
    qint64 idOf(const QString& token) { return fx->me(token)["id"].toInteger(); }
    // Sends the fixed text to every listed number in one bulk request. If the reply is not 200,
    // QCOMPARE fails the test and returns only from this helper.
    void send(const QString& token, const QStringList& numbers) {
        const auto reply =
            fx->probe->post(QStringLiteral("/api/sms/send"),
                            QJsonDocument(QJsonObject{{"to", QJsonArray::fromStringList(numbers)},
                                                      {"text", "Bonjour"}})
                                .toJson(),
                            token);
        QCOMPARE(reply.status, 200);
    }
    // On a refusal it only warns with the body and still returns, so the empty array makes the
    // caller's comparisons fail with the reason printed.
    QJsonArray days(const QString& path, const QString& token) {
        const auto reply = fx->probe->get(path, token);
        if (reply.status != 200)
            qWarning("%s: %d %s", qPrintable(path), reply.status, reply.body.constData());
        return reply.json()["days"].toArray();
    }
    // Date → figures, from the daily route.
    QMap<QString, Figures> fromRoute(const QJsonArray& list) {
        QMap<QString, Figures> map;
        for (const QJsonValue& day : list)
            map.insert(
                day["date"].toString(),
                {day["sent"].toInteger(), day["delivered"].toInteger(), day["failed"].toInteger()});
        return map;
    }
    // Date → figures, recounted from the account's history.
    QMap<QString, Figures> fromHistory(const QString& token) {
        QMap<QString, Figures> map;
        for (const QJsonValue& m :
             fx->probe->get(QStringLiteral("/api/sms/history?limit=500"), token)
                 .json()["messages"]
                 .toArray()) {
            Figures& f = map[madagascarDay(m["created_at"].toString())];
            ++f.sent;
            if (m["status"] == QStringLiteral("delivered")) ++f.delivered;
            if (m["status"] == QStringLiteral("failed")) ++f.failed;
        }
        return map;
    }
    // The route lists every day, including empty ones, while fromHistory lists only days that have
    // messages. Dropping all-zero entries lets the two maps be compared.
    static QMap<QString, Figures> withoutZeros(const QMap<QString, Figures>& map) {
        QMap<QString, Figures> kept;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (it.value() != Figures{}) kept.insert(it.key(), it.value());
        return kept;
    }
    // Writes to the table directly and sets the expiry 300 days after the clock, so the credits
    // cannot run out or lapse during a test.
    void setCredits(qint64 accountId, qint64 credits) {
        fx->db().run(
            QStringLiteral("UPDATE accounts SET credits = ?, credits_expiry = ? WHERE id = ?"),
            {credits, isoUtc(clock.now().addDays(300)), accountId});
    }
    // Requests the first offered pack, has the administrator approve the request listed first, and
    // returns the credits that request carries. The caller uses it on an account with no earlier
    // request, so the first listed one is the one just made.
    qint64 approvedTopup(const QString& token, const QString& transferId) {
        const qint64 pack = fx->probe->get(QStringLiteral("/api/topup/packs"), token)
                                .json()["credit_packs"][0]["id"]
                                .toInteger();
        fx->probe->post(
            QStringLiteral("/api/topup/request"),
            QJsonDocument(QJsonObject{{"credit_pack_id", pack}, {"om_transfer_id", transferId}})
                .toJson(),
            token);
        const qint64 id = fx->probe->get(QStringLiteral("/api/topup/requests"), token)
                              .json()["topup_requests"][0]["id"]
                              .toInteger();
        const auto reply =
            fx->probe->post(QStringLiteral("/api/admin/topups/%1/approve").arg(id), "{}", admin);
        if (reply.status != 200) qWarning("approval: %s", reply.body.constData());
        return fx->probe->get(QStringLiteral("/api/topup/requests"), token)
            .json()["topup_requests"][0]["credits"]
            .toInteger();
    }

private Q_SLOTS:
    // 20:58 UTC is two minutes before the local midnight, so a single clock step can move later
    // sends onto the next local day. With Answer::none, submissions stay unanswered until a test
    // calls respond.
    void init() {
        clock.set(utc(3, 4, 20, 58));  // 23:58 in Madagascar
        gateway = std::make_unique<GatewayDouble>();
        gateway->answer = GatewayDouble::Answer::none;
        fx = std::make_unique<ServerFixture>(
            ServerFixture::defaults(), PlatformServer::Options{{}, {}, &clock, gateway.get()});
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        admin = fx->adminToken();
        myId = idOf(mine);
        // A thousand credits each, so no send is refused for lack of credit.
        setCredits(myId, 1000);
        setCredits(idOf(theirs), 1000);
    }
    // The server goes first because it holds a raw pointer to the gateway double.
    void cleanup() {
        fx.reset();
        gateway.reset();
    }

    // Messages sent just before and just after midnight in Madagascar (21:00 UTC), then
    // accepted, refused, delivered and failed after it: each counts on the day it was created,
    // by its status now, as the history says; the days in between are there with zeros.
    void figuresFollowTheHistoryAcrossMidnight() {
        // These four are created at 23:58 local time, on the 4th.
        send(mine, {"0340000001", "0340000002", "0340000003", "0340000004"});
        // Three minutes later in UTC, but already the next local day.
        clock.set(utc(3, 4, 21, 1));  // 00:01 on the 5th in Madagascar
        send(mine, {"0340000005", "0340000006", "0340000007"});
        send(theirs, {"0330000001"});
        // 4 + 3 + 1 = 8 submissions. The test waits for all of them before answering any.
        QTRY_COMPARE(gateway->submissions.size(), 8);

        // Outcomes after midnight: some refused at once, the others accepted; of those, the
        // numbers ending in 1, 2 or 5 are delivered, the others fail; one stays without report.
        clock.set(utc(3, 5, 6, 0));
        // Decides, for each accepted message, whether a delivery report says delivered or failed.
        gateway->deliver = [](const OutboundSms& sms) {
            return sms.to.endsWith(u'1') || sms.to.endsWith(u'2') || sms.to.endsWith(u'5');
        };
        // For this account, numbers ending in 4 and 6 are refused, 7 gets no answer, and 1, 2, 3
        // and 5 are accepted. Of the accepted ones, 3 later fails. The other account's single
        // number is accepted and delivered.
        for (const OutboundSms& sms : gateway->submissions) {
            if (sms.to.endsWith(u'4') || sms.to.endsWith(u'6'))
                gateway->respond(sms, GatewayDouble::Answer::refuse);
            else if (!sms.to.endsWith(u'7'))
                gateway->respond(sms, GatewayDouble::Answer::accept);
        }
        // Waits until every message except the unanswered one has left pending or sent. The
        // numbers are stored with the +261 prefix.
        QTRY_COMPARE(fx->db().integer(QStringLiteral(
                         "SELECT COUNT(*) FROM messages WHERE status IN ('pending', 'sent') AND "
                         "to_phone <> '+261340000007'")),
                     0);

        // Three days ending today (the 5th locally) reach back to the 3rd, which has no messages.
        const QMap<QString, Figures> route =
            fromRoute(days(QStringLiteral("/api/dashboard/daily?days=3"), mine));
        QCOMPARE(route.keys(), (QStringList{"2026-03-03", "2026-03-04", "2026-03-05"}));
        QCOMPARE(route["2026-03-03"], Figures{});
        // Trace for the 4th: four sent, numbers 1 and 2 delivered, 3 failed after acceptance and 4
        // failed by refusal, giving {4, 2, 2}. A refusal therefore counts as failed.
        QCOMPARE(route["2026-03-04"], (Figures{4, 2, 2}));
        // Trace for the 5th: 5 delivered, 6 refused and so failed, 7 still without a report and so
        // only sent, giving {3, 1, 1}.
        QCOMPARE(route["2026-03-05"], (Figures{3, 1, 1}));
        QCOMPARE(withoutZeros(route), fromHistory(mine));

        // The platform: both accounts.
        const QJsonArray platform = days(QStringLiteral("/api/admin/stats/daily?days=2"), admin);
        QCOMPARE(platform.size(), 2);
        QCOMPARE(platform[1]["date"].toString(), QStringLiteral("2026-03-05"));
        // Trace for the 5th across both accounts: this account's 3 sends plus the other's 1 give 4
        // sent, and its number 5 plus the other's delivered message give 2 delivered.
        QCOMPARE(platform[1]["sent"].toInteger(), 4);
        QCOMPARE(platform[1]["delivered"].toInteger(), 2);
        QCOMPARE(platform[0]["sent"].toInteger(), 4);
    }

    // Every day of the period is there, oldest first, ending with today in Madagascar; the
    // period is 1 to 365 days, 30 when not given.
    void everyDayOfThePeriod_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("count");
        QTest::newRow("default") << "" << 200 << 30;
        QTest::newRow("one") << "?days=1" << 200 << 1;
        QTest::newRow("a year") << "?days=365" << 200 << 365;
        QTest::newRow("zero") << "?days=0" << 400 << 0;
        QTest::newRow("too many") << "?days=366" << 400 << 0;
        QTest::newRow("negative") << "?days=-3" << 400 << 0;
        QTest::newRow("a word") << "?days=trente" << 400 << 0;
        QTest::newRow("empty") << "?days=" << 400 << 0;
    }
    // The clock is not moved here, so today is the 4th locally (23:58) and the single message
    // below lands on the last day of every period.
    void everyDayOfThePeriod() {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(int, count);
        send(mine, {"0340000001"});
        // The same query must give the same answer on the account route and on the administrator's
        // route.
        for (const auto& [path, token] :
             {std::pair{QStringLiteral("/api/dashboard/daily"), mine},
              std::pair{QStringLiteral("/api/admin/stats/daily"), admin}}) {
            const auto reply = fx->probe->get(path + query, token);
            QCOMPARE(reply.status, status);
            if (status != 200) {
                QCOMPARE(reply.error(), QStringLiteral("Paramètre days invalide (1 à 365)"));
                continue;
            }
            const QJsonArray list = reply.json()["days"].toArray();
            QCOMPARE(list.size(), count);
            // First expected day is today minus count − 1. For the default 30, that is 29 days
            // before the 4th, so the list ends exactly on the 4th.
            QDate expected = QDate(2026, 3, 4).addDays(1 - count);
            for (const QJsonValue& day : list) {
                QCOMPARE(day["date"].toString(), expected.toString(Qt::ISODate));
                expected = expected.addDays(1);
            }
            QCOMPARE(list.last()["sent"].toInteger(), 1);
            // Only the platform route adds credits_sold.
            QCOMPARE(list.last().toObject().contains(QStringLiteral("credits_sold")),
                     path.contains(QLatin1String("admin")));
        }
    }

    // Credits sold count on the day of the approval (a rejection sells nothing); an account that
    // goes takes its own figures with it, the platform keeps its history.
    void creditsSoldAndDeletedAccounts() {
        // Sent at 20:58 UTC, which is still the 4th locally.
        send(theirs, {"0330000001", "0330000002"});
        clock.set(utc(3, 4, 21, 30));  // the 5th in Madagascar
        // The approval happens on the 5th locally, so the sale must be counted on that day.
        const qint64 sold = approvedTopup(mine, QStringLiteral("PP260304.2130.AAAAAA"));
        QVERIFY(sold > 0);
        // The other account's request is rejected just below, so it must add nothing to
        // credits_sold.
        fx->probe->post(QStringLiteral("/api/topup/request"),
                        QJsonDocument(QJsonObject{{"credit_pack_id", 1},
                                                  {"om_transfer_id", "PP260304.2131.BBBBBB"}})
                            .toJson(),
                        theirs);
        const qint64 rejected = fx->probe->get(QStringLiteral("/api/topup/requests"), theirs)
                                    .json()["topup_requests"][0]["id"]
                                    .toInteger();
        fx->probe->post(QStringLiteral("/api/admin/topups/%1/reject").arg(rejected), "{}", admin);

        QJsonArray platform = days(QStringLiteral("/api/admin/stats/daily?days=2"), admin);
        // Index 0 is the 4th, index 1 the 5th. The sale appears only on the approval day.
        QCOMPARE(std::as_const(platform)[0]["credits_sold"].toInteger(), 0);
        QCOMPARE(std::as_const(platform)[1]["credits_sold"].toInteger(), sold);
        // The other account's two sends, made on the 4th.
        QCOMPARE(std::as_const(platform)[0]["sent"].toInteger(), 2);

        const qint64 theirId = idOf(theirs);
        QCOMPARE(
            fx->probe->call("DELETE", QStringLiteral("/api/admin/users/%1").arg(theirId), {}, admin)
                .status,
            200);
        // Deleting the account removes its rows from message_daily.
        QCOMPARE(fx->db().integer(
                     QStringLiteral("SELECT COUNT(*) FROM message_daily WHERE account_id = ?"),
                     {theirId}),
                 0);
        platform = days(QStringLiteral("/api/admin/stats/daily?days=2"), admin);
        // The platform figures for the 4th still include the deleted account's two messages, and
        // the sale is still there.
        QCOMPARE(std::as_const(platform)[0]["sent"].toInteger(), 2);
        QCOMPARE(std::as_const(platform)[1]["credits_sold"].toInteger(), sold);
    }

    // A database made before the figures per day gets them from its messages and approvals.
    void migrationCountsWhatIsThere() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("daily.db"));
        {
            // Builds the file with only the first four migrations. The inner scope closes this
            // connection before the file is opened again below.
            Database db(path, Database::migrations().mid(0, 4));
            const qint64 account = db.insert(QStringLiteral(
                "INSERT INTO accounts (name, email, email_key, role, credits, password_hash, "
                "created_at) VALUES ('A', 'a', 'a', 'client', 0, 'x', '2026-01-01T00:00:00Z')"));
            // Local days: 20:59:59 UTC is the 4th, while 21:00, 23:10 and 02:00 UTC fall on the
            // 5th. That gives {1, 1, 0} for the 4th and {3, 1, 1} for the 5th, where the pending
            // message counts as sent only.
            for (const auto& [createdAt, status] : {std::pair{"2026-03-04T20:59:59Z", "delivered"},
                                                    std::pair{"2026-03-04T21:00:00Z", "failed"},
                                                    std::pair{"2026-03-04T23:10:00Z", "delivered"},
                                                    std::pair{"2026-03-05T02:00:00Z", "pending"}})
                db.insert(QStringLiteral("INSERT INTO messages (account_id, to_phone, text, "
                                         "char_count, segments, status, created_at) VALUES (?, "
                                         "'+261340000001', 'x', 1, 1, ?, ?)"),
                          {account, QString::fromLatin1(status), QString::fromLatin1(createdAt)});
            // Approvals at 20:00 UTC (the 4th, 100 credits) and 22:00 UTC (the 5th, 500 credits).
            // The rejected 1000 must not count as sold.
            for (const auto& [reviewedAt, status, credits] :
                 {std::tuple{"2026-03-04T20:00:00Z", "approved", 100},
                  std::tuple{"2026-03-04T22:00:00Z", "approved", 500},
                  std::tuple{"2026-03-04T22:30:00Z", "rejected", 1000}})
                db.insert(QStringLiteral("INSERT INTO topup_requests (account_id, credits, "
                                         "amount_ar, validity_days, status, om_transfer_id, "
                                         "om_transfer_key, reviewed_at, created_at) VALUES (?, ?, "
                                         "1, 30, ?, ?, ?, ?, ?)"),
                          {account, credits, QString::fromLatin1(status),
                           QString::fromLatin1(reviewedAt), QString::fromLatin1(reviewedAt),
                           QString::fromLatin1(reviewedAt), QString::fromLatin1(reviewedAt)});
        }
        // Opened again with no migration list. The counters asserted below must come from the rows
        // written above.
        Database db(path);
        DailyCounters daily(db);
        // 12:00 UTC is 15:00 locally on the 5th, so two days cover the 4th and the 5th.
        const QDateTime now = utc(3, 5, 12, 0);
        const auto account = daily.account(1, 2, now);
        QCOMPARE(account.size(), 2);
        QCOMPARE((Figures{account[0].sent, account[0].delivered, account[0].failed}),
                 (Figures{1, 1, 0}));
        QCOMPARE((Figures{account[1].sent, account[1].delivered, account[1].failed}),
                 (Figures{3, 1, 1}));
        const auto platform = daily.platform(2, now);
        QCOMPARE(platform[0].creditsSold, 100);
        QCOMPARE(platform[1].creditsSold, 500);
        QCOMPARE(platform[1].sent, 3);
    }

    // The day of a stored text: the next one from 21:00 UTC.
    void dayOfAStoredText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("day");
        QTest::newRow("morning") << "2026-03-04T05:00:00Z" << QDate(2026, 3, 4);
        QTest::newRow("20:59:59") << "2026-03-04T20:59:59Z" << QDate(2026, 3, 4);
        QTest::newRow("21:00") << "2026-03-04T21:00:00Z" << QDate(2026, 3, 5);
        // The last day of February rolls over to the first of March.
        QTest::newRow("end of month") << "2026-02-28T23:00:00Z" << QDate(2026, 3, 1);
        QTest::newRow("end of year") << "2025-12-31T22:00:00Z" << QDate(2026, 1, 1);
        // Fractional seconds must still parse and cross the 21:00 boundary.
        QTest::newRow("with a fraction") << "2026-03-04T21:00:00.250Z" << QDate(2026, 3, 5);
        // Text that does not parse gives an invalid QDate rather than a day.
        QTest::newRow("not a date") << "hier" << QDate();
    }
    void dayOfAStoredText() {
        QFETCH(QString, text);
        QFETCH(QDate, day);
        QCOMPARE(DailyCounters::dayOf(text), day);
    }
};

// Runs the tests with a core application, which gives QTRY_ macros an event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestDaily)
#include "tst_daily.moc"
