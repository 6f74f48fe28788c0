/*
 * Drives the predefined-message routes through the fixture's HTTP probe, with a fresh server for
 * each test function. init registers two accounts and gives each one message, so every test starts
 * with one entry per library. contract replays a table of requests as the first account and checks
 * the status and error text, that a refused request leaves the list as it was, and that the other
 * account is untouched. The remaining tests fill a library to its limit by inserting rows straight
 * into the database, and check that the list is ordered by last change, using the manual clock to
 * separate timestamps.
 */
#include <QtTest>

#include "server_fixture.h"

// Predefined messages over real HTTP: the contract of each route and the order of the list.
class TestPredefinedMessages : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Rebuilt in init and destroyed in cleanup, so no row or token carries over between test
    // functions or data rows.
    std::unique_ptr<ServerFixture> fx;
    // Bearer tokens of the two accounts: tests act as mine and use theirs to show another account
    // is untouched.
    QString mine;
    QString theirs;
    // Ids of the message each account got in init; contract substitutes them for the {mine} and
    // {theirs} path placeholders.
    qint64 myMessage = 0;
    qint64 theirMessage = 0;

    // Returns the id under message.id; a refused request has no such field, so toInteger yields 0,
    // which the callers' checks read as a refusal.
    qint64 create(const QString& token, const QString& title, const QString& text) {
        const auto reply = fx->probe->post(
            QStringLiteral("/api/standard-messages"),
            QJsonDocument(QJsonObject{{"title", title}, {"text", text}}).toJson(), token);
        return reply.json()["message"].toObject()["id"].toInteger();
    }
    // The order of this array is what mostRecentlyChangedFirst checks: the most recent change
    // comes first.
    QJsonArray list(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/standard-messages"), token)
            .json()["messages"]
            .toArray();
    }

private Q_SLOTS:
    void init() {
        // The clock starts at the current time and moves only when a test advances it, so
        // timestamps written within one test compare predictably.
        clock.set(QDateTime::currentDateTimeUtc());
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(),
                                             PlatformServer::Options{{}, {}, &clock, nullptr});
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        myMessage = create(mine, QStringLiteral("Promo"), QStringLiteral("-20 % ce week-end"));
        theirMessage =
            create(theirs, QStringLiteral("Rappel"), QStringLiteral("Rendez-vous demain"));
        // A zero id means a create was refused, and every later test assumes both messages exist.
        QVERIFY(myMessage > 0 && theirMessage > 0);
    }
    void cleanup() { fx.reset(); }

    void contract_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The spaces around both values make the successful rows exercise trimming as well; the
        // stored values are checked in mostRecentlyChangedFirst.
        const QByteArray ok =
            R"({"title":"  Annulation ","text":"  Votre rendez-vous est annulé.  "})";
        const QByteArray longTitle = "{\"title\":\"" + QByteArray(61, 't') + "\",\"text\":\"x\"}";
        const QByteArray title60 = "{\"title\":\"" + QByteArray(60, 't') + "\",\"text\":\"x\"}";
        // Each emoji is two UTF-16 units and four UTF-8 bytes, so 320 of them make 640 units and
        // 1280 bytes; accepting them shows the 320 limit counts characters, and refusing 321 é
        // (642 bytes) confirms it.
        QByteArray text320 =
            "{\"title\":\"T\",\"text\":\"" + QString::fromUtf8("😀").repeated(320).toUtf8() + "\"}";
        QByteArray text321 =
            "{\"title\":\"T\",\"text\":\"" + QString::fromUtf8("é").repeated(321).toUtf8() + "\"}";
        const char* create = "/api/standard-messages";
        QTest::newRow("create") << QByteArray("POST") << create << ok << 201 << "";
        QTest::newRow("create: title of spaces")
            << QByteArray("POST") << create << QByteArray(R"({"title":"  ","text":"x"})") << 400
            << "Le titre est requis";
        // With both fields empty, only the title error comes back, so the title is validated
        // before the text.
        QTest::newRow("create: both empty, the title first")
            << QByteArray("POST") << create << QByteArray(R"({"title":"","text":""})") << 400
            << "Le titre est requis";
        QTest::newRow("create: empty text")
            << QByteArray("POST") << create << QByteArray(R"({"title":"T","text":" \n "})") << 400
            << "Le texte du message est requis";
        QTest::newRow("create: no title")
            << QByteArray("POST") << create << QByteArray(R"({"text":"x"})") << 400
            << "Le titre est requis";
        // A numeric title is answered like a missing one, while a numeric text gets its own type
        // message; the table pins both answers.
        QTest::newRow("create: title not a text")
            << QByteArray("POST") << create << QByteArray(R"({"title":7,"text":"x"})") << 400
            << "Le titre est requis";
        QTest::newRow("create: no text")
            << QByteArray("POST") << create << QByteArray(R"({"title":"T"})") << 400
            << "Le texte du message est requis";
        QTest::newRow("create: text not a text")
            << QByteArray("POST") << create << QByteArray(R"({"title":"T","text":5})") << 400
            << "Le champ « text » doit être un texte";
        QTest::newRow("create: title of 60")
            << QByteArray("POST") << create << title60 << 201 << "";
        QTest::newRow("create: title of 61") << QByteArray("POST") << create << longTitle << 400
                                             << "Titre trop long (60 caractères maximum)";
        QTest::newRow("create: 320 emoji") << QByteArray("POST") << create << text320 << 201 << "";
        QTest::newRow("create: 321 characters") << QByteArray("POST") << create << text321 << 400
                                                << "Message trop long (320 caractères maximum)";
        QTest::newRow("modify") << QByteArray("PUT") << "/api/standard-messages/{mine}" << ok << 200
                                << "";
        QTest::newRow("modify: refused")
            << QByteArray("PUT") << "/api/standard-messages/{mine}"
            << QByteArray(R"({"title":"","text":"x"})") << 400 << "Le titre est requis";
        QTest::newRow("modify: no text")
            << QByteArray("PUT") << "/api/standard-messages/{mine}"
            << QByteArray(R"({"title":"T"})") << 400 << "Le texte du message est requis";
        // The other account's message is reported as not found, and contract then checks that it
        // still exists.
        QTest::newRow("modify: another account's")
            << QByteArray("PUT") << "/api/standard-messages/{theirs}" << ok << 404
            << "Message introuvable";
        QTest::newRow("delete") << QByteArray("DELETE") << "/api/standard-messages/{mine}"
                                << QByteArray() << 200 << "";
        QTest::newRow("delete: another account's")
            << QByteArray("DELETE") << "/api/standard-messages/{theirs}" << QByteArray() << 404
            << "Message introuvable";
    }
    void contract() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // The placeholders are filled here because the ids only exist once init has run for this
        // row.
        path.replace(QStringLiteral("{mine}"), QString::number(myMessage));
        path.replace(QStringLiteral("{theirs}"), QString::number(theirMessage));
        // Snapshot taken before the call, so a refused request can be shown to have written
        // nothing.
        const QJsonArray before = list(mine);
        const auto reply = fx->probe->call(method, path, body, mine);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        // Only refused rows compare the list; successful rows change it by design.
        if (!error.isEmpty()) QCOMPARE(list(mine), before);
        // Whatever the row did, the other account keeps exactly its one message, even after the
        // PUT and DELETE aimed at it answered 404.
        QCOMPARE(list(theirs).size(), 1);
    }

    // Values are stored trimmed; the list is most recently changed first.
    // A library holds 500 texts: the 500th is taken, the next refused; another account is not
    // concerned.
    void librariesHaveASize() {
        const qint64 myId = fx->probe->get(QStringLiteral("/api/auth/me"), mine)
                                .json()["user"]
                                .toObject()["id"]
                                .toInteger();
        // Inserting 498 rows directly, with an old fixed timestamp, brings the library to 499
        // together with init's message, so the create below is the 500th and the next one is the
        // first over the limit.
        fx->db().run(QStringLiteral(
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                         "498) INSERT INTO standard_messages (account_id, title, text, created_at, "
                         "updated_at) SELECT ?, 't' || i, 'x', '2026-01-01T00:00:00Z', "
                         "'2026-01-01T00:00:00Z' FROM n"),
                     {myId});
        QVERIFY(create(mine, QStringLiteral("Le 500e"), QStringLiteral("Texte")) > 0);
        const auto refused = fx->probe->post(QStringLiteral("/api/standard-messages"),
                                             R"({"title":"De trop","text":"Texte"})", mine);
        // Reaching the ceiling is a conflict, 409, rather than a validation error, and the count
        // stays at 500.
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.error(), QStringLiteral("Vous avez atteint 500 messages prédéfinis : "
                                                 "supprimez-en avant d’en créer"));
        QCOMPARE(list(mine).size(), 500);
        // The limit is per account: the other library, which holds one message, still accepts new
        // ones.
        QVERIFY(create(theirs, QStringLiteral("Ailleurs"), QStringLiteral("Texte")) > 0);
    }

    void mostRecentlyChangedFirst() {
        // A minute later, the new message gets a later timestamp than init's, so it must be listed
        // first, stored without its surrounding spaces.
        clock.advance(60);
        const qint64 second =
            create(mine, QStringLiteral("  Annulation "), QStringLiteral(" Annulé.  "));
        QCOMPARE(list(mine)[0].toObject()["id"].toInteger(), second);
        QCOMPARE(list(mine)[0].toObject()["title"].toString(), QStringLiteral("Annulation"));
        QCOMPARE(list(mine)[0].toObject()["text"].toString(), QStringLiteral("Annulé."));
        clock.advance(60);
        // Another minute later, editing init's message makes it the most recently changed one and
        // moves it back to the top.
        QCOMPARE(fx->probe
                     ->put(QStringLiteral("/api/standard-messages/%1").arg(myMessage),
                           R"({"title":"Promo","text":"-30 %"})", mine)
                     .status,
                 200);
        const QJsonObject first = list(mine)[0].toObject();
        QCOMPARE(first["id"].toInteger(), myMessage);
        // The timestamps are compared as strings, which relies on both using one fixed-width
        // format; the edit must raise updated_at above created_at.
        QVERIFY(first["updated_at"].toString() > first["created_at"].toString());
        // QJsonObject returns its keys sorted, so this pins the exact set of fields that a listed
        // message exposes.
        QCOMPARE(first.keys(), (QStringList{"created_at", "id", "text", "title", "updated_at"}));
    }
};

// Runs the class under a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestPredefinedMessages)
#include "tst_predefined_messages.moc"
