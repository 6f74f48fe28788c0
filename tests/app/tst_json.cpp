/*
 * Tests JSON handling both ways. OrderedJsonObject writes keys in insertion order, and
 * jsonTextForm turns scalar values into text. User::fromJson reads an account strictly: it throws
 * FormatError on a non-object or a wrongly typed field, and fills defaults for absent or null
 * ones. The form written by toStoredJson must read back into an equal User, and copyWith and
 * usableCredits are checked against a fixed clock.
 */
#include <QtTest>

#include "models/user.h"
#include "services/errors.h"
#include "utils/json_writer.h"

namespace {
// Parses the text as a JSON object; text that is not an object yields an empty object.
QJsonValue json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}
}  // namespace

class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void orderedWriterKeepsInsertionOrder() {
        OrderedJsonObject inner;
        // add returns the object so calls chain. A second add of email keeps its first position
        // with the new value, and an empty optional writes null.
        inner.add(QStringLiteral("z"), 1).add(QStringLiteral("a"), QStringLiteral("é\"\n"));
        OrderedJsonObject body;
        body.add(QStringLiteral("name"), QStringLiteral("Rakoto"))
            .add(QStringLiteral("email"), QStringLiteral("r@x.mg"))
            .add(QStringLiteral("phone"), std::optional<QString>())
            .add(QStringLiteral("inner"), inner)
            .add(QStringLiteral("list"), QList<OrderedJsonObject>{inner, inner})
            .add(QStringLiteral("ok"), true)
            .add(QStringLiteral("email"), QStringLiteral("s@x.mg"));  // replaced in place
        const QByteArray inner_ = "{\"z\":1,\"a\":\"é\\\"\\n\"}";  // the quote and newline escaped
        const QByteArray expected = R"({"name":"Rakoto","email":"s@x.mg","phone":null,"inner":)" +
                                    inner_ + R"(,"list":[)" + inner_ + "," + inner_ +
                                    R"(],"ok":true})";
        QCOMPARE(body.toJson(), expected);
        // An object with no keys writes as {}.
        QCOMPARE(OrderedJsonObject().toJson(), QByteArray("{}"));
    }

    void textForms() {
        QCOMPARE(jsonTextForm(QJsonValue(2)), QStringLiteral("2"));
        // A whole-valued double prints like an integer, without ".0".
        QCOMPARE(jsonTextForm(QJsonValue(2.0)), QStringLiteral("2"));
        QCOMPARE(jsonTextForm(QJsonValue(1.1)), QStringLiteral("1.1"));
        QCOMPARE(jsonTextForm(QJsonValue(-7)), QStringLiteral("-7"));
        // Strings come back as they are, not read as numbers.
        QCOMPARE(jsonTextForm(QJsonValue(QStringLiteral("1.0.2"))), QStringLiteral("1.0.2"));
        QCOMPARE(jsonTextForm(QJsonValue(true)), QStringLiteral("true"));
    }

    void userDefaults() {
        // Only id is required: absent text fields are empty, optional ones unset, role is client
        // and credits are 0.
        const User user = User::fromJson(json(R"({"id": 7})"));
        QCOMPARE(user.id, 7);
        QCOMPARE(user.name, QString());
        QCOMPARE(user.email, QString());
        QVERIFY(!user.phone && !user.avatar && !user.creditsExpiry && !user.createdAt);
        QCOMPARE(user.role, QStringLiteral("client"));
        QCOMPARE(user.credits, 0);
        QVERIFY(!user.isAdmin());
        // Explicit nulls are treated like absent fields.
        const User nulls =
            User::fromJson(json(R"({"id": 7, "name": null, "role": null, "credits": null})"));
        QCOMPARE(nulls.role, QStringLiteral("client"));
        QCOMPARE(nulls.name, QString());
    }

    void userRoles() {
        QVERIFY(User::fromJson(json(R"({"id": 1, "role": "admin"})")).isAdmin());
        // The admin role is matched case-sensitively.
        QVERIFY(!User::fromJson(json(R"({"id": 1, "role": "Admin"})")).isAdmin());
    }

    void userRefusesWrongTypes_data() {
        QTest::addColumn<QByteArray>("text");
        // There is no coercion: id must be a whole number, so "7" and 7.5 throw like a missing or
        // null id, and each other row throws on its one wrongly typed field.
        QTest::newRow("no id") << QByteArray(R"({"name": "a"})");
        QTest::newRow("id null") << QByteArray(R"({"id": null})");
        QTest::newRow("id as text of digits") << QByteArray(R"({"id": "7"})");
        QTest::newRow("id with a fraction") << QByteArray(R"({"id": 7.5})");
        QTest::newRow("name as number") << QByteArray(R"({"id": 7, "name": 12})");
        QTest::newRow("credits as text") << QByteArray(R"({"id": 7, "credits": "100"})");
        QTest::newRow("credits as fraction") << QByteArray(R"({"id": 7, "credits": 1.5})");
        QTest::newRow("phone as number") << QByteArray(R"({"id": 7, "phone": 341234567})");
        QTest::newRow("role as bool") << QByteArray(R"({"id": 7, "role": true})");
        QTest::newRow("expiry as number") << QByteArray(R"({"id": 7, "credits_expiry": 1})");
        QTest::newRow("avatar as object") << QByteArray(R"({"id": 7, "avatar": {}})");
    }
    void userRefusesWrongTypes() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(FormatError, User::fromJson(json(text)));
    }

    void userRefusesNonObjects() {
        // An array, a string and a null value all throw instead of reading as an empty user.
        QVERIFY_THROWS_EXCEPTION(FormatError, User::fromJson(QJsonArray{1}));
        QVERIFY_THROWS_EXCEPTION(FormatError, User::fromJson(QJsonValue(QStringLiteral("x"))));
        QVERIFY_THROWS_EXCEPTION(FormatError, User::fromJson(QJsonValue()));
    }

    void storedFormIsOrderedAndReadsBack() {
        // Keys arrive in reverse order. The stored form writes them in a fixed order from id to
        // created_at, keeps the null avatar as null, and parses back to an equal User.
        const User user = User::fromJson(json(
            R"({"created_at":"2026-01-01","credits_expiry":"2027-01-01T00:00:00Z","credits":20,)"
            R"("role":"admin","avatar":null,"phone":"+261341234567","email":"a@b.mg","name":"Aina","id":3})"));
        const QByteArray stored = user.toStoredJson().toJson();
        const QByteArray expected =
            R"({"id":3,"name":"Aina","email":"a@b.mg","phone":"+261341234567",)"
            R"("avatar":null,"role":"admin","credits":20,)"
            R"("credits_expiry":"2027-01-01T00:00:00Z","created_at":"2026-01-01"})";
        QCOMPARE(stored, expected);
        QCOMPARE(User::fromJson(QJsonDocument::fromJson(stored).object()), user);
    }

    void copyWithKeepsOrReplacesExpiry() {
        const User user =
            User::fromJson(json(R"({"id": 1, "credits": 5, "credits_expiry": "2027-01-01"})"));
        // With one argument the expiry is kept; a second argument replaces it.
        const User kept = user.copyWith(9);
        QCOMPARE(kept.credits, 9);
        QCOMPARE(kept.creditsExpiry, std::optional<QString>(QStringLiteral("2027-01-01")));
        const User replaced = user.copyWith(4, QStringLiteral("2028-01-01"));
        QCOMPARE(replaced.credits, 4);
        QCOMPARE(replaced.creditsExpiry, std::optional<QString>(QStringLiteral("2028-01-01")));
    }

    void usableCredits_data() {
        QTest::addColumn<QString>("expiry");      // "" = none
        QTest::addColumn<int>("secondsFromNow");  // shift added to now when expiry is "@"
        QTest::addColumn<qint64>("usable");
        QTest::newRow("no expiry") << "" << 0 << qint64(50);
        QTest::newRow("one second past") << "@" << -1 << qint64(0);
        QTest::newRow("one second ahead") << "@" << 1 << qint64(50);
        // An expiry that cannot be parsed does not limit the credits.
        QTest::newRow("unparsable") << "bientôt" << 0 << qint64(50);
    }
    void usableCredits() {
        QFETCH(QString, expiry);
        QFETCH(int, secondsFromNow);
        QFETCH(qint64, usable);
        // A fixed instant makes the rows repeatable. "@" rows build the expiry from it, so one
        // second past leaves 0 usable credits and one second ahead leaves the full 50.
        const QDateTime now = QDateTime(QDate(2026, 12, 15), QTime(8, 0), Qt::UTC);
        User user = User::fromJson(json(R"({"id": 1, "credits": 50})"));
        if (expiry == QLatin1String("@"))
            user.creditsExpiry = now.addSecs(secondsFromNow).toString(Qt::ISODate);
        else if (!expiry.isEmpty())
            user.creditsExpiry = expiry;
        QCOMPARE(user.usableCredits(now), usable);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
