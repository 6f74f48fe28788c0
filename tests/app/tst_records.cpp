/*
 * Tests the JSON readers of the client and admin record types, each of which throws FormatError
 * when it refuses its input. They check the defaults filled in when keys are missing or null, full
 * records, French status labels, the integer active flag, refusal of wrong types, named lists read
 * with readList, and DashboardData's expiry-based values. The helper json parses a text into an
 * object value. The helper refused sends a value to the reader chosen by name and reports whether
 * it threw FormatError. The data-driven slots pair each _data table with QFETCH rows, and the
 * expiry rows are measured against the fixed clock kNow.
 */
#include <QtTest>

#include "models/admin_records.h"
#include "models/client_records.h"
#include "models/json_reader.h"
#include "services/errors.h"

namespace {
// Always yields an object value, so the tests that need an array or a number build it directly
// instead of going through this helper.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Reads `text` with the reader of `record`; true when it was refused with FormatError.
bool refused(const QString& record, const char* text) {
    // Parsed once, before the try, so only the reader's own throw is caught below.
    const QJsonValue value = json(text);
    try {
        // An unknown name aborts the whole run, so a mistyped record in a data row cannot pass as
        // "not refused".
        if (record == QLatin1String("DashboardData"))
            DashboardData::fromJson(value);
        else if (record == QLatin1String("Message"))
            Message::fromJson(value);
        else if (record == QLatin1String("Contact"))
            Contact::fromJson(value);
        else if (record == QLatin1String("SenderName"))
            SenderName::fromJson(value);
        else if (record == QLatin1String("StandardMessage"))
            StandardMessage::fromJson(value);
        else if (record == QLatin1String("CreditPack"))
            CreditPack::fromJson(value);
        else if (record == QLatin1String("TopupRequest"))
            TopupRequest::fromJson(value);
        else if (record == QLatin1String("Transaction"))
            Transaction::fromJson(value);
        else if (record == QLatin1String("AdminAccount"))
            AdminAccount::fromJson(value);
        else if (record == QLatin1String("AdminClient"))
            AdminClient::fromJson(value);
        else if (record == QLatin1String("AdminStats"))
            AdminStats::fromJson(value);
        else if (record == QLatin1String("AdminSenderRequest"))
            AdminSenderRequest::fromJson(value);
        else if (record == QLatin1String("AdminTopupRequest"))
            AdminTopupRequest::fromJson(value);
        else if (record == QLatin1String("DailyActivity"))
            DailyActivity::fromJson(value);
        else if (record == QLatin1String("PlatformDay"))
            PlatformDay::fromJson(value);
        else
            qFatal("unknown record");
    } catch (const FormatError&) {
        // Only FormatError counts as a refusal; any other exception escapes and fails the test.
        return true;
    }
    // The reader accepted the input, so the row expecting a refusal fails.
    return false;
}

// A fixed UTC instant, so expiry rows give the same result at any wall-clock time.
const QDateTime kNow(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
}  // namespace

class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty object, or only the id, must still produce a usable record, with defaults where
    // keys are missing.
    void defaultsFromTheRequiredKeysOnly() {
        const DashboardData d = DashboardData::fromJson(json("{}"));
        QCOMPARE(d.credits, 0);
        QVERIFY(!d.creditsExpiry && d.recentMessages.isEmpty());
        // A null list is read the same as a missing one: empty, not refused.
        QVERIFY(
            DashboardData::fromJson(json(R"({"recent_messages": null})")).recentMessages.isEmpty());

        const Message m = Message::fromJson(json(R"({"id": 1})"));
        QCOMPARE(m.segments, 1);
        QCOMPARE(m.status, QStringLiteral("pending"));
        // The default status also gets its French label.
        QCOMPARE(m.statusLabel(), QStringLiteral("En attente"));
        QVERIFY(!m.orangeStatus && !m.senderName && !m.updatedAt);

        QCOMPARE(Contact::fromJson(json(R"({"id": 2})")), (Contact{2, {}, {}}));
        QCOMPARE(SenderName::fromJson(json(R"({"id": 3})")).status, QStringLiteral("pending"));
        QCOMPARE(StandardMessage::fromJson(json(R"({"id": 4})")), (StandardMessage{4, {}, {}, {}}));
        QCOMPARE(CreditPack::fromJson(json(R"({"id": 5})")).validityDays, 30);
        const TopupRequest t = TopupRequest::fromJson(json(R"({"id": 6})"));
        QCOMPARE(t.status, QStringLiteral("pending"));
        QVERIFY(!t.omTransferId);
        QCOMPARE(Transaction::fromJson(json(R"({"id": 7})")),
                 (Transaction{{}, 0, std::nullopt, {}}));

        // Here a missing active flag defaults to true.
        QCOMPARE(AdminAccount::fromJson(json(R"({"id": 3})")),
                 (AdminAccount{3, {}, {}, std::nullopt, true}));
        QVERIFY(AdminClient::fromJson(json(R"({"id": 3})")).active);
        QCOMPARE(AdminStats::fromJson(json("{}")), AdminStats{});
        QCOMPARE(AdminSenderRequest::fromJson(json(R"({"id": 1, "status": "suspendu"})")).status,
                 QStringLiteral("suspendu"));
        const AdminTopupRequest at =
            AdminTopupRequest::fromJson(json(R"({"id": 1, "om_transfer_id": ""})"));
        // An empty transfer id is kept as present-but-empty, which is distinct from the nullopt of
        // a missing key below.
        QCOMPARE(at.omTransferId, std::optional<QString>(QString()));
        QVERIFY(!AdminTopupRequest::fromJson(json(R"({"id": 1})")).omTransferId);
    }

    void fullRecords() {
        const DashboardData d = DashboardData::fromJson(json(
            R"({"credits": 120, "credits_expiry": "2027-01-01T00:00:00Z", "total_sent": 9, "delivered": 7,)"
            R"( "failed": 1, "in_flight": 1, "segments_used": 11, "pending_senders": null,)"
            R"( "recent_messages": [{"id": 2, "status": "delivered"}, {"id": 1, "status": "bizarre"}]})"));
        QCOMPARE(d.credits, 120);
        QCOMPARE(d.recentMessages.size(), 2);
        // Messages keep the server's order and are not re-sorted by id.
        QCOMPARE(d.recentMessages[0].id, 2);  // the server's order
        QCOMPARE(d.recentMessages[0].statusLabel(), QStringLiteral("Livré"));
        // A status with no known label is shown as its raw text.
        QCOMPARE(d.recentMessages[1].statusLabel(), QStringLiteral("bizarre"));
        const AdminTopupRequest t = AdminTopupRequest::fromJson(json(
            R"({"id": 8, "user_id": 3, "amount_ar": 5000, "credits": 100, "status": "approved", "note": "n",)"
            R"( "om_phone": "0341234567", "om_transfer_id": "PP251", "client_name": "A", "client_email": "a@b",)"
            R"( "created_at": "2026-12-01 10:00:00"})"));
        QCOMPARE(t.omTransferId, std::optional<QString>(QStringLiteral("PP251")));
        QCOMPARE(t.amountAr, 5000);
    }

    void statusLabels() {
        const QList<std::pair<const char*, const char*>> table{
            {"pending", "En attente"}, {"sent", "Envoyé"},         {"delivered", "Livré"},
            {"failed", "Échec"},       {"uncertain", "Incertain"}, {"Delivered", "Delivered"}};
        for (const auto& [status, label] : table) {
            Message m;
            m.status = QString::fromUtf8(status);
            QCOMPARE(m.statusLabel(), QString::fromUtf8(label));
        }
    }

    void activeFlag() {
        // Only 1 reads as active; 0 and 2 both read as inactive, and a JSON boolean is refused in
        // wrongTypesFail.
        QVERIFY(AdminAccount::fromJson(json(R"({"id": 1, "active": 1})")).active);
        QVERIFY(!AdminAccount::fromJson(json(R"({"id": 1, "active": 0})")).active);
        QVERIFY(!AdminAccount::fromJson(json(R"({"id": 1, "active": 2})")).active);
        // A null flag falls back to the default, which is true.
        QVERIFY(AdminClient::fromJson(json(R"({"id": 1, "active": null})")).active);
    }

    void wrongTypesFail_data() {
        QTest::addColumn<QString>("record");
        QTest::addColumn<QByteArray>("text");
        // Each row must be refused: strings where numbers belong, numbers where strings or dates
        // belong, a missing or null id, fractional integers, a list that is not an array or has a
        // non-object or id-less element, and dates that are impossible, in another format, or
        // carry a time.
        const QList<std::pair<const char*, const char*>> rows{
            {"Contact", R"({"id": "7"})"},
            {"Contact", R"({"name": "A"})"},
            {"Contact", R"({"id": 1, "phone": 341234567})"},
            {"Message", R"({"id": 1.5})"},
            {"Message", R"({"id": 1, "segments": "2"})"},
            {"Message", R"({"id": 1, "created_at": 20250101})"},
            {"DashboardData", R"({"credits": "100"})"},
            {"DashboardData", R"({"recent_messages": {}})"},
            {"DashboardData", R"({"recent_messages": [1]})"},
            {"DashboardData", R"({"recent_messages": [{"id": 1}, {"text": "no id"}]})"},
            {"DashboardData", R"({"segments_used": "3"})"},
            {"DashboardData", R"({"pending_senders": true})"},
            {"SenderName", R"({"id": 1, "reviewer_name": 5})"},
            {"StandardMessage", R"({"id": 1, "created_at": 5})"},
            {"CreditPack", R"({"id": 1, "active": true})"},
            {"CreditPack", R"({"id": 1, "amount_ar": 1000.5})"},
            {"TopupRequest", R"({"amount_ar": 1000})"},
            {"TopupRequest", R"({"id": null})"},
            {"TopupRequest", R"({"id": 1, "om_phone": 341234567})"},
            {"Transaction", R"({"credits": 10})"},
            {"Transaction", R"({"id": 1, "amount_ar": "5000"})"},
            {"AdminAccount", R"({"id": 1, "active": true})"},
            {"AdminAccount", R"({"id": 1, "created_at": 1})"},
            {"AdminClient", R"({"id": 1, "credits": "100"})"},
            {"AdminClient", R"({"id": 1, "created_at": 1700000000})"},
            {"AdminStats", R"({"clients": "3"})"},
            {"AdminSenderRequest", R"({"id": 1, "user_id": "2"})"},
            {"AdminTopupRequest", R"({"user_id": 2})"},
            {"AdminTopupRequest", R"({"id": 1, "om_transfer_id": 123})"},
            {"DailyActivity", R"({"sent": 1})"},
            {"DailyActivity", R"({"date": "2026-02-30"})"},
            {"DailyActivity", R"({"date": "05/03/2026"})"},
            {"DailyActivity", R"({"date": "2026-03-05T00:00:00Z"})"},
            {"DailyActivity", R"({"date": "2026-03-05", "sent": "4"})"},
            {"PlatformDay", R"({"date": 20260305})"},
            {"PlatformDay", R"({"date": "2026-03-05", "credits_sold": 1.5})"},
        };
        // The running number keeps row names unique when two rows share the same record.
        int n = 0;
        for (const auto& [record, text] : rows)
            QTest::addRow("%d %s %s", ++n, record, text)
                << QString::fromLatin1(record) << QByteArray(text);
    }
    void wrongTypesFail() {
        QFETCH(QString, record);
        QFETCH(QByteArray, text);
        // QByteArray data is null-terminated, so it can be passed where a C string is expected.
        QVERIFY(refused(record, text.constData()));
    }

    void days() {
        QCOMPARE(DailyActivity::fromJson(
                     json(R"({"date": "2026-03-05", "sent": 4, "delivered": 3, "failed": 1})")),
                 (DailyActivity{QDate(2026, 3, 5), 4, 3, 1}));
        // Counts that are not given default to 0.
        QCOMPARE(PlatformDay::fromJson(json(R"({"date": "2026-03-05", "credits_sold": 500})")),
                 (PlatformDay{QDate(2026, 3, 5), 0, 0, 0, 500}));
    }

    void notAnObjectFails() {
        // A reader given something other than an object refuses it instead of reading defaults.
        QVERIFY_THROWS_EXCEPTION(FormatError, Contact::fromJson(QJsonArray{}));
        QVERIFY_THROWS_EXCEPTION(FormatError, AdminStats::fromJson(QJsonValue(3)));
    }

    void namedLists() {
        // A missing or null key gives an empty list.
        QCOMPARE(readList<Contact>(json("{}"), QStringLiteral("contacts")).size(), 0);
        QCOMPARE(
            readList<Contact>(json(R"({"contacts": null})"), QStringLiteral("contacts")).size(), 0);
        QCOMPARE(readList<Contact>(json(R"({"contacts": [{"id": 1}, {"id": 2}]})"),
                                   QStringLiteral("contacts"))
                     .size(),
                 2);
        // An object in place of the array, a non-object element, or one element without an id
        // makes the whole list throw, not just that element.
        QVERIFY_THROWS_EXCEPTION(FormatError, readList<Contact>(json(R"({"contacts": {}})"),
                                                                QStringLiteral("contacts")));
        QVERIFY_THROWS_EXCEPTION(FormatError, readList<Contact>(json(R"({"contacts": [1]})"),
                                                                QStringLiteral("contacts")));
        QVERIFY_THROWS_EXCEPTION(
            FormatError, readList<AdminClient>(json(R"({"users": [{"id": 1}, {"name": "x"}]})"),
                                               QStringLiteral("users")));
        // A root that is not an object is refused too.
        QVERIFY_THROWS_EXCEPTION(FormatError,
                                 readList<Contact>(QJsonArray{}, QStringLiteral("contacts")));
    }

    void derivedValues_data() {
        QTest::addColumn<QString>("expiry");  // "+N" = N seconds from now, "-N" before, else a text
        QTest::addColumn<bool>("expired");
        QTest::addColumn<qint64>("usable");
        QTest::addColumn<qint64>("daysLeft");  // -2 = absent
        // The rows expect days left to be whole seconds rounded up to days: 1 s and 86400 s give
        // 1, 86401 s gives 2, 176400 s (2.04 days) gives 3, while 0 and 0.5 s give 0.
        QTest::newRow("1 s ahead") << "+1" << false << qint64(50) << qint64(1);
        QTest::newRow("24 h ahead") << "+86400" << false << qint64(50) << qint64(1);
        QTest::newRow("24 h 1 s ahead") << "+86401" << false << qint64(50) << qint64(2);
        QTest::newRow("half a second ahead") << "+0.5" << false << qint64(50) << qint64(0);
        // An expiry exactly at now is not yet expired.
        QTest::newRow("exactly now") << "+0" << false << qint64(50) << qint64(0);
        QTest::newRow("two days and one hour") << "+176400" << false << qint64(50) << qint64(3);
        // Once past, every credit becomes unusable and days left reads -1.
        QTest::newRow("one hour past") << "-3600" << true << qint64(0) << qint64(-1);
        // Text that does not parse is read like no expiry: not expired, all 50 usable, no day
        // count.
        QTest::newRow("unparsable") << "bientôt" << false << qint64(50) << qint64(-2);
        QTest::newRow("absent") << "" << false << qint64(50) << qint64(-2);
    }
    void derivedValues() {
        QFETCH(QString, expiry);
        QFETCH(bool, expired);
        QFETCH(qint64, usable);
        QFETCH(qint64, daysLeft);
        DashboardData d;
        d.credits = 50;
        // The signed offset is read in seconds and turned into milliseconds, e.g. "+0.5" becomes
        // 500 ms. ISODateWithMs keeps that half second in the text.
        if (expiry.startsWith(u'+') || expiry.startsWith(u'-'))
            d.creditsExpiry =
                kNow.addMSecs(qint64(expiry.toDouble() * 1000)).toString(Qt::ISODateWithMs);
        else if (!expiry.isEmpty())
            d.creditsExpiry = expiry;
        QCOMPARE(d.isExpired(kNow), expired);
        QCOMPARE(d.usableCredits(kNow), usable);
        // A missing day count maps to -2, the table's mark for absent.
        QCOMPARE(d.daysLeft(kNow).value_or(-2), daysLeft);
    }
};

// No widgets are built here, so a core application is enough.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
