/*
 * Tests the address book routes over HTTP. init() registers two accounts, gives the first two
 * contacts and the second one contact, and keeps their ids for the {mine} and {theirs}
 * placeholders in data rows. contract sends one request per row and checks the status and exact
 * error text, that a refusal leaves the list unchanged, and that the other account's single
 * contact is never touched. Further tests cover the refusal of U+0000, the listing order, bulk
 * import with its reasons per entry, the import body size, and the ceiling of 200 000 contacts per
 * account.
 */
#include <QtTest>

#include "server_fixture.h"

// The address book over real HTTP: the contract of each route, another account's ids, the bulk
// import.
class TestContacts : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> fx;
    // Token of the account whose address book is changed.
    QString mine;
    // Token of the account used to check that one account cannot reach another's contacts.
    QString theirs;
    // Its number 034 12 345 67 is what the duplicate rows collide with.
    qint64 myContact = 0;
    // Holds 032 45 678 12, the number the "takes another one's number" row tries to take.
    qint64 myOther = 0;
    // The only contact of theirs; its id must answer 404 for mine.
    qint64 theirContact = 0;

    // Returns 0 when the reply has no contact, since toInteger() on a missing value gives 0;
    // init() relies on this to catch a failed creation.
    qint64 create(const QString& token, const QString& name, const QString& phone) {
        const auto reply = fx->probe->post(
            QStringLiteral("/api/contacts"),
            QJsonDocument(QJsonObject{{"name", name}, {"phone", phone}}).toJson(), token);
        return reply.json()["contact"].toObject()["id"].toInteger();
    }
    QJsonArray list(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/contacts"), token).json()["contacts"].toArray();
    }

private Q_SLOTS:
    void init() {
        fx = std::make_unique<ServerFixture>();
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        myContact = create(mine, QStringLiteral("Rakoto"), QStringLiteral("034 12 345 67"));
        myOther = create(mine, QStringLiteral("Rasoa"), QStringLiteral("032 45 678 12"));
        theirContact = create(theirs, QStringLiteral("Hery"), QStringLiteral("033 98 765 43"));
        // All three ids must be real, or the placeholder rows would test the wrong thing.
        QVERIFY(myContact > 0 && myOther > 0 && theirContact > 0);
    }
    void cleanup() { fx.reset(); }

    void contract_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");  // {mine}, {other}, {theirs} stand for ids
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");  // the exact refusal, or "" on success
        // Padding around the name and number, which the server trims, as
        // listKeepsTheNumberAsTypedInOrderOfCreation shows.
        const QByteArray ok = R"({"name":" Soa ","phone":" 038 22 360 67 "})";
        QTest::newRow("create") << QByteArray("POST") << "/api/contacts" << ok << 201 << "";
        QTest::newRow("create: blank name")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":"   ","phone":"0382236067"})") << 400 << "Le nom est requis";
        QTest::newRow("create: name of 101 characters")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray("{\"name\":\"" + QByteArray(101, 'n') + "\",\"phone\":\"0382236067\"}")
            << 400 << "Le nom est trop long (100 caractères au plus)";
        QTest::newRow("create: no name")
            << QByteArray("POST") << "/api/contacts" << QByteArray(R"({"phone":"0382236067"})")
            << 400 << "Le nom est requis";
        // A name that is not a string gets the same refusal as a missing one.
        QTest::newRow("create: name not a text")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":42,"phone":"0382236067"})") << 400 << "Le nom est requis";
        // A name counts characters as users see them: an emoji is one, not two UTF-16 units.
        QTest::newRow("create: name of 100 emoji")
            << QByteArray("POST") << "/api/contacts"
            << "{\"name\":\"" + QString::fromUtf8("😀").repeated(100).toUtf8() +
                   "\",\"phone\":\"0382236067\"}"
            << 201 << "";
        // One character over the limit counted as users see it, though the emoji take 202 UTF-16
        // units.
        QTest::newRow("create: name of 101 emoji")
            << QByteArray("POST") << "/api/contacts"
            << "{\"name\":\"" + QString::fromUtf8("😀").repeated(101).toUtf8() +
                   "\",\"phone\":\"0382236067\"}"
            << 400 << "Le nom est trop long (100 caractères au plus)";
        QTest::newRow("create: invalid number")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":"X","phone":"020 22 123 45"})") << 400
            << "Numéro invalide : 020 22 123 45";
        // The refusal quotes the number exactly as sent, padding included.
        QTest::newRow("create: invalid number, named as sent")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":"X","phone":" 020 22 123 45 "})") << 400
            << "Numéro invalide :  020 22 123 45 ";
        // Written with the country code, this is the same number as the first contact, so it is
        // refused as a duplicate.
        QTest::newRow("create: the same number written otherwise")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":"X","phone":"+261 34 12 345 67"})") << 409
            << "Ce numéro est déjà dans vos contacts";
        // Numbers are unique per account only: theirs's number can be added to mine.
        QTest::newRow("create: a number of another address book")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":"X","phone":"0339876543"})") << 201 << "";
        // A number given as a JSON number gets its own type error, not the invalid-number text.
        QTest::newRow("create: phone not a text") << QByteArray("POST") << "/api/contacts"
                                                  << QByteArray(R"({"name":"X","phone":341234567})")
                                                  << 400 << "Le champ « phone » doit être un texte";
        QTest::newRow("modify") << QByteArray("PUT") << "/api/contacts/{mine}" << ok << 200 << "";
        // Giving a contact its own number, written without spaces, is not a duplicate.
        QTest::newRow("modify: keeps its own number")
            << QByteArray("PUT") << "/api/contacts/{mine}"
            << QByteArray(R"({"name":"R","phone":"0341234567"})") << 200 << "";
        // The number of mine's second contact, so the change is refused.
        QTest::newRow("modify: takes another one's number")
            << QByteArray("PUT") << "/api/contacts/{mine}"
            << QByteArray(R"({"name":"R","phone":"0324567812"})") << 409
            << "Ce numéro est déjà dans vos contacts";
        QTest::newRow("modify: invalid")
            << QByteArray("PUT") << "/api/contacts/{mine}"
            << QByteArray(R"({"name":"","phone":"0341234567"})") << 400 << "Le nom est requis";
        QTest::newRow("modify: no name")
            << QByteArray("PUT") << "/api/contacts/{mine}"
            << QByteArray(R"({"phone":"0341234567"})") << 400 << "Le nom est requis";
        QTest::newRow("modify: invalid number, named as sent")
            << QByteArray("PUT") << "/api/contacts/{mine}"
            << QByteArray(R"({"name":"R","phone":"\t0341234\t"})") << 400
            << "Numéro invalide : \t0341234\t";
        // Another account's id answers exactly like an unknown one.
        QTest::newRow("modify: another account's")
            << QByteArray("PUT") << "/api/contacts/{theirs}" << ok << 404 << "Contact introuvable";
        QTest::newRow("modify: unknown")
            << QByteArray("PUT") << "/api/contacts/999999" << ok << 404 << "Contact introuvable";
        // A non-numeric id is treated as unknown rather than as a bad request.
        QTest::newRow("modify: not an id")
            << QByteArray("PUT") << "/api/contacts/abc" << ok << 404 << "Contact introuvable";
        QTest::newRow("delete") << QByteArray("DELETE") << "/api/contacts/{mine}" << QByteArray()
                                << 200 << "";
        QTest::newRow("delete: another account's")
            << QByteArray("DELETE") << "/api/contacts/{theirs}" << QByteArray() << 404
            << "Contact introuvable";
    }
    void contract() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Only {mine} and {theirs} are replaced.
        path.replace(QStringLiteral("{mine}"), QString::number(myContact));
        path.replace(QStringLiteral("{theirs}"), QString::number(theirContact));
        const QJsonArray before = list(mine);
        const auto reply = fx->probe->call(method, path, body, mine);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        // Only refusals are compared to the earlier list; a success is expected to change it.
        if (!error.isEmpty()) QCOMPARE(list(mine), before);  // a refusal changes nothing
        // Whatever the row does to mine, the other account keeps its single, unchanged contact.
        QCOMPARE(list(theirs).size(), 1);
        QCOMPARE(list(theirs)[0].toObject()["name"].toString(), QStringLiteral("Hery"));
    }

    // U+0000 in any text a client writes is refused the same way on both engines, and nothing is
    // stored nor charged; the six characters "\u0000" written as text are a text like any other.
    void nulIsRefusedInWhatClientsWrite_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        // One hour after the test's own clock reading, so that send_at itself is not the reason
        // for a refusal.
        const QByteArray soon =
            QDateTime::currentDateTimeUtc().addSecs(3600).toString(Qt::ISODate).toLatin1();
        QTest::newRow("contacts import")
            << QByteArray("POST") << "/api/contacts/import"
            << QByteArray(R"({"contacts":[{"name":"Ra\u0000koto","phone":"0341111111"}]})") << 400;
        QTest::newRow("contact") << QByteArray("POST") << "/api/contacts"
                                 << QByteArray(R"({"name":"Ra\u0000koto","phone":"0341111111"})")
                                 << 400;
        QTest::newRow("contact changed")
            << QByteArray("PUT") << "/api/contacts/{mine}"
            << QByteArray(R"({"name":"Rakoto\u0000","phone":"0341234567"})") << 400;
        QTest::newRow("send") << QByteArray("POST") << "/api/sms/send"
                              << QByteArray(R"({"to":["0341111111"],"text":"Bonjour\u0000"})")
                              << 400;
        QTest::newRow("scheduled send")
            << QByteArray("POST") << "/api/sms/send"
            << QByteArray(R"({"to":["0341111111"],"text":"Bonjour \u0000","send_at":")" + soon +
                          R"("})")
            << 400;
        // The NUL is in a key of the names object rather than in a value, and is still refused.
        QTest::newRow("a name's key")
            << QByteArray("POST") << "/api/sms/send"
            << QByteArray(R"({"to":["0341111111"],"text":"Bonjour","names":{"034\u0000":"A"}})")
            << 400;
        QTest::newRow("predefined message")
            << QByteArray("POST") << "/api/standard-messages"
            << QByteArray(R"({"title":"A","text":"B\u0000"})") << 400;
        // %00 decodes to U+0000 in the query string.
        QTest::newRow("query") << QByteArray("GET") << "/api/contacts?q=a%00b" << QByteArray()
                               << 400;
        QTest::newRow("the escape as text")
            << QByteArray("POST") << "/api/contacts"
            << QByteArray(R"({"name":"Ra\\u0000koto","phone":"0341111111"})") << 201;
    }
    void nulIsRefusedInWhatClientsWrite() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        path.replace(QStringLiteral("{mine}"), QString::number(myContact));
        const QJsonArray before = list(mine);
        const qint64 credits = fx->me(mine)["credits"].toInteger();
        // Counts the rows of three tables, so any row stored by a refused request would show.
        const auto rows = [this] {
            QList<qint64> counts;
            for (const char* table : {"messages", "campaigns", "standard_messages"})
                counts.append(fx->db().integer(
                    QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))));
            return counts;
        };
        const QList<qint64> stored = rows();
        const auto reply = fx->probe->call(method, path, body, mine);
        QCOMPARE(reply.status, status);
        if (status != 400) {
            // The new contact is last in creation order, and its name keeps the six literal
            // characters.
            QCOMPARE(list(mine).last()["name"].toString(), QStringLiteral("Ra\\u0000koto"));
            return;
        }
        QCOMPARE(reply.error(), QStringLiteral("Caractère non autorisé"));
        QCOMPARE(list(mine), before);
        // No request in this table may charge credits when it is refused.
        QCOMPARE(fx->me(mine)["credits"].toInteger(), credits);
        QCOMPARE(rows(), stored);
    }

    void listKeepsTheNumberAsTypedInOrderOfCreation() {
        // The name and number are sent with padding, which the server trims.
        fx->probe->post(QStringLiteral("/api/contacts"),
                        R"({"name":" Soa ","phone":" 038 22 360 67 "})", mine);
        const QJsonArray contacts = list(mine);
        QCOMPARE(contacts.size(), 3);
        QCOMPARE(contacts[0].toObject()["name"].toString(), QStringLiteral("Rakoto"));
        QCOMPARE(contacts[2].toObject()["name"].toString(), QStringLiteral("Soa"));
        // The number is kept as typed, inner spaces included, without the padding.
        QCOMPARE(contacts[2].toObject()["phone"].toString(), QStringLiteral("038 22 360 67"));
        QCOMPARE(contacts[2].toObject().keys(), (QStringList{"created_at", "id", "name", "phone"}));
        // The id is a JSON number, not a string.
        QVERIFY(contacts[2].toObject()["id"].isDouble());
    }

    void importTakesTheGoodOnesInOneGo() {
        QJsonArray entries{
            QJsonObject{{"name", "A"}, {"phone", "0341111111"}},
            QJsonObject{{"name", "B"}, {"phone", "+261 32 222 22 22"}},
            QJsonObject{{"name", "C"}, {"phone", "123"}},
            QJsonObject{{"name", "D"}, {"phone", "034 12 345 67"}},  // already there
            QJsonObject{{"name", "E"}, {"phone", "0341111111"}},     // twice in the list
            QJsonObject{{"name", " "}, {"phone", "0333333333"}},
            QJsonObject{{"name", QString::fromUtf8("😀").repeated(100)}, {"phone", "0344444444"}}};
        // Seven entries: A, B and the 100-emoji name are created; C (invalid number), D (already
        // in the book), E (repeats A's number) and the blank name are skipped.
        const auto reply =
            fx->probe->post(QStringLiteral("/api/contacts/import"),
                            QJsonDocument(QJsonObject{{"contacts", entries}}).toJson(), mine);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["created"].toInt(), 3);
        const QJsonArray skipped = reply.json()["skipped"].toArray();
        // The skipped entries come back in input order, each with its number and its reason.
        QCOMPARE(skipped.size(), 4);
        QCOMPARE(skipped[0].toObject()["reason"].toString(),
                 QStringLiteral("Numéro invalide : 123"));
        QCOMPARE(skipped[1].toObject()["reason"].toString(),
                 QStringLiteral("Ce numéro est déjà dans vos contacts"));
        QCOMPARE(skipped[2].toObject()["phone"].toString(), QStringLiteral("0341111111"));
        QCOMPARE(skipped[3].toObject()["reason"].toString(), QStringLiteral("Le nom est requis"));
        // The two contacts from init plus the three created make 5.
        QCOMPARE(list(mine).size(), 5);

        QJsonArray tooMany;
        // One entry over the limit of 10 000 is refused whole: the list stays at 5.
        for (int i = 0; i < 10001; ++i) tooMany.append(QJsonObject{{"name", "x"}, {"phone", "0"}});
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/contacts/import"),
                            QJsonDocument(QJsonObject{{"contacts", tooMany}}).toJson(), mine)
                     .status,
                 400);
        QCOMPARE(list(mine).size(), 5);
    }

    // The largest list an import takes, with names of 100 characters of 4 bytes each, fits its
    // body limit.
    void fullImportIsTaken() {
        QJsonArray entries;
        // A text of 100 characters, each taking four bytes in UTF-8.
        const QString name = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(100);
        // 10 000 distinct numbers, zero-padded to seven digits after 034: i = 5 gives 0340000005.
        for (int i = 0; i < 10000; ++i)
            entries.append(QJsonObject{
                {"name", name}, {"phone", QStringLiteral("034%1").arg(i, 7, 10, QChar(u'0'))}});
        const QByteArray body =
            QJsonDocument(QJsonObject{{"contacts", entries}}).toJson(QJsonDocument::Compact);
        // Over 4 MiB compact, so the route's body limit must be above that.
        QVERIFY(body.size() > 4 * 1024 * 1024);
        const auto reply = fx->probe->post(QStringLiteral("/api/contacts/import"), body, mine);
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.json()["created"].toInt(), 10000);
    }

    // An address book holds 200 000 entries: the last one is taken, the next refused, and an
    // import that would go past it takes nothing. Another account is not concerned.
    void addressBooksHaveASize() {
        // The account id is read from the user object of /api/auth/me.
        const qint64 myId = fx->probe->get(QStringLiteral("/api/auth/me"), mine)
                                .json()["user"]
                                .toObject()["id"]
                                .toInteger();
        // 199 997 more entries, written straight into the table (through the routes they would
        // take minutes).
        fx->db().run(QStringLiteral(
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                         "199997) INSERT INTO contacts (account_id, name, phone, phone_key, "
                         "created_at) SELECT ?, 'x', '+26130' || i, '+26130' || i, "
                         "'2026-01-01T00:00:00Z' FROM n"),
                     {myId});
        const QString full =
            QStringLiteral("Votre carnet d’adresses est plein (200 000 contacts au plus)");
        const QJsonArray two{QJsonObject{{"name", "A"}, {"phone", "0341111111"}},
                             QJsonObject{{"name", "B"}, {"phone", "0341111112"}}};
        // 2 from init + 199 997 = 199 999 contacts, so two more would make 200 001; the whole
        // import is refused and nothing is added.
        const auto import =
            fx->probe->post(QStringLiteral("/api/contacts/import"),
                            QJsonDocument(QJsonObject{{"contacts", two}}).toJson(), mine);
        QCOMPARE(import.status, 409);
        QCOMPARE(import.error(), full);
        // The single contact that fits brings the book to exactly 200 000.
        QVERIFY(create(mine, QStringLiteral("Dernier"), QStringLiteral("0341111113")) > 0);
        const auto refused = fx->probe->post(QStringLiteral("/api/contacts"),
                                             R"({"name":"Un de trop","phone":"0341111114"})", mine);
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.error(), full);
        QCOMPARE(fx->db().integer(
                     QStringLiteral("SELECT COUNT(*) FROM contacts WHERE account_id = ?"), {myId}),
                 200000);
        // The ceiling counts per account, so theirs can still add a contact.
        QVERIFY(create(theirs, QStringLiteral("Ailleurs"), QStringLiteral("0341111114")) > 0);
    }
};

QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"
