/*
 * Exercises the sender-name routes of an in-process server over HTTP, as one client with a second
 * client standing for another account. init builds a fresh fixture before every test slot and
 * cleanup destroys it, so no slot sees another's changes. After init the first client has one
 * rejected, one approved and one pending name, and the second client one pending name. The
 * decisions go straight to the server's senderNames service rather than over HTTP. contract checks
 * each row's status and error text, and checks that a refusal leaves the client's list as it was.
 */
#include <QtTest>

#include "sender_names/sender_names.h"
#include "server_fixture.h"

// A client's sender names over real HTTP: the naming rule, names taken elsewhere, changes only
// while pending, another account's ids.
class TestSenderNames : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Recreated in init and reset in cleanup, so each slot starts from the same four names.
    std::unique_ptr<ServerFixture> fx;
    // The tokens of the two registered clients, passed on every probe call.
    QString mine;
    QString theirs;
    // Ids of the names made in init, substituted into the contract paths.
    qint64 myPending = 0;
    qint64 myApproved = 0;
    qint64 myRejected = 0;
    qint64 theirPending = 0;

    // Posts a name request and returns the new id from the reply's sender object, or 0 when the
    // reply carries no such id, as on a refusal.
    qint64 request(const QString& token, const QString& name) {
        const auto reply =
            fx->probe->post(QStringLiteral("/api/senders"),
                            QJsonDocument(QJsonObject{{"name", name}}).toJson(), token);
        return reply.json()["sender"].toObject()["id"].toInteger();
    }
    QJsonArray list(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/senders"), token).json()["senders"].toArray();
    }

private Q_SLOTS:
    void init() {
        // The manual clock starts at the current time and moves only when the test advances it.
        clock.set(QDateTime::currentDateTimeUtc());
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(),
                                             PlatformServer::Options{{}, {}, &clock, nullptr});
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        myRejected = request(mine, QStringLiteral("Refuse"));
        // The decisions are made through the service directly, not over HTTP.
        fx->server->context().senderNames.reject(myRejected, std::nullopt,
                                                 QStringLiteral("Marque déposée"));
        myApproved = request(mine, QStringLiteral("MaBoutique"));
        fx->server->context().senderNames.approve(myApproved, std::nullopt);
        // The clock moves before the pending name is created, so that name is strictly newer than
        // the two decided ones.
        clock.advance(10);
        myPending = request(mine, QStringLiteral("Promo Tana"));
        theirPending = request(theirs, QStringLiteral("Chez Hery"));
        // Each id must be positive, meaning the request was accepted.
        QVERIFY(myPending > 0 && myApproved > 0 && theirPending > 0);
    }
    void cleanup() { fx.reset(); }

    // Each row gives a method, a path whose placeholders become init's ids, a body, the expected
    // status and the error text ('' on success). Names are trimmed before the 3-to-11 rule, so '
    // Ab ' has 2 characters and is refused while '  Soa Shop ' has 8 and passes. Only unaccented
    // letters, digits and spaces are allowed.
    void contract_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString rule = QStringLiteral(
            "Le nom d’expéditeur doit faire 3 à 11 caractères (lettres, chiffres, espaces)");
        const QString taken = QStringLiteral("Ce nom d’expéditeur est déjà pris");
        const char* senders = "/api/senders";
        QTest::newRow("request, trimmed") << QByteArray("POST") << senders
                                          << QByteArray(R"({"name":"  Soa Shop "})") << 201 << "";
        QTest::newRow("request: 11 characters")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"Abcdefghijk"})") << 201
            << "";
        QTest::newRow("request: 12 characters")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"Abcdefghijkl"})") << 400
            << rule;
        QTest::newRow("request: 2 characters")
            << QByteArray("POST") << senders << QByteArray(R"({"name":" Ab "})") << 400 << rule;
        QTest::newRow("request: a dash")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"Soa-Shop"})") << 400 << rule;
        QTest::newRow("request: an accent")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"Café"})") << 400 << rule;
        // A name counts as taken case-insensitively across every account, including the default
        // sender name and the client's own approved name.
        QTest::newRow("request: another account's, other case")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"CHEZ HERY"})") << 409
            << taken;
        QTest::newRow("request: the default sender")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"vantiro"})") << 409 << taken;
        QTest::newRow("request: its own again")
            << QByteArray("POST") << senders << QByteArray(R"({"name":"maboutique"})") << 409
            << taken;
        QTest::newRow("rename pending") << QByteArray("PUT") << "/api/senders/{pending}"
                                        << QByteArray(R"({"name":"Tana Promo"})") << 200 << "";
        // Renaming a pending name to its own current name is not treated as taken.
        QTest::newRow("rename pending: same name")
            << QByteArray("PUT") << "/api/senders/{pending}"
            << QByteArray(R"({"name":"Promo Tana"})") << 200 << "";
        QTest::newRow("rename: rule") << QByteArray("PUT") << "/api/senders/{pending}"
                                      << QByteArray(R"({"name":"x"})") << 400 << rule;
        QTest::newRow("rename: taken") << QByteArray("PUT") << "/api/senders/{pending}"
                                       << QByteArray(R"({"name":"Chez Hery"})") << 409 << taken;
        // Only pending names can be renamed or withdrawn; approved and rejected ones answer 409
        // with a message of their own.
        QTest::newRow("rename approved")
            << QByteArray("PUT") << "/api/senders/{approved}" << QByteArray(R"({"name":"Autre"})")
            << 409 << "Seuls les noms en attente peuvent être modifiés";
        QTest::newRow("rename rejected")
            << QByteArray("PUT") << "/api/senders/{rejected}" << QByteArray(R"({"name":"Autre"})")
            << 409 << "Seuls les noms en attente peuvent être modifiés";
        // Another account's id answers 404 with the not-found message.
        QTest::newRow("rename another account's")
            << QByteArray("PUT") << "/api/senders/{theirs}" << QByteArray(R"({"name":"Autre"})")
            << 404 << "Nom d’expéditeur introuvable";
        QTest::newRow("withdraw pending")
            << QByteArray("DELETE") << "/api/senders/{pending}" << QByteArray() << 200 << "";
        QTest::newRow("withdraw approved")
            << QByteArray("DELETE") << "/api/senders/{approved}" << QByteArray() << 409
            << "Seuls les noms en attente peuvent être supprimés";
        QTest::newRow("withdraw rejected")
            << QByteArray("DELETE") << "/api/senders/{rejected}" << QByteArray() << 409
            << "Seuls les noms en attente peuvent être supprimés";
        QTest::newRow("withdraw another account's")
            << QByteArray("DELETE") << "/api/senders/{theirs}" << QByteArray() << 404
            << "Nom d’expéditeur introuvable";
    }
    void contract() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // The placeholders are replaced only here because QtTest runs the _data slot before init,
        // when the ids do not exist yet.
        path.replace(QStringLiteral("{pending}"), QString::number(myPending));
        path.replace(QStringLiteral("{approved}"), QString::number(myApproved));
        path.replace(QStringLiteral("{rejected}"), QString::number(myRejected));
        path.replace(QStringLiteral("{theirs}"), QString::number(theirPending));
        // A snapshot of the client's own list, so a refused call can be shown to change nothing.
        const QJsonArray before = list(mine);
        const auto reply = fx->probe->call(method, path, body, mine);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        if (!error.isEmpty()) QCOMPARE(list(mine), before);
        // Every row, successful or not, must leave the other account with its single pending name.
        QCOMPARE(list(theirs).size(), 1);
    }

    // A client holds three pending requests at most: a fourth is refused until one is decided.
    void pendingRequestsAreCapped() {
        // init already left one pending name, so these two make three.
        QVERIFY(request(mine, QStringLiteral("Second")) > 0);
        const qint64 third = request(mine, QStringLiteral("Troisieme"));
        QVERIFY(third > 0);
        // The fourth pending request is refused with 409 even though its name is free.
        const auto fourth =
            fx->probe->post(QStringLiteral("/api/senders"), R"({"name":"ORANGE"})", mine);
        QCOMPARE(fourth.status, 409);
        QCOMPARE(fourth.error(), QStringLiteral("Vous avez déjà 3 demandes en attente"));
        // The cap is counted per client: the other account still has room.
        QCOMPARE(request(theirs, QStringLiteral("TELMA")) > 0, true);
        // Approving one pending name lowers the count to two, and the name refused a moment ago
        // now goes through.
        fx->server->context().senderNames.approve(third, std::nullopt);
        QVERIFY(request(mine, QStringLiteral("ORANGE")) > 0);
    }

    // Entries come newest first: the pending name created after the clock moved, then the approved
    // and rejected names. QJsonObject::keys is sorted, so comparing the keys pins the exact set of
    // fields on an entry.
    void listIsNewestFirstWithTheReviewDetails() {
        const QJsonArray senders = list(mine);
        QCOMPARE(senders.size(), 3);
        const QJsonObject newest = senders[0].toObject();
        QCOMPARE(newest["name"].toString(), QStringLiteral("Promo Tana"));
        QCOMPARE(newest["status"].toString(), QStringLiteral("pending"));
        QCOMPARE(newest.keys(), (QStringList{"created_at", "id", "name", "reject_reason",
                                             "reviewer_name", "status"}));
        QCOMPARE(senders[1].toObject()["status"].toString(), QStringLiteral("approved"));
        QVERIFY(senders[1].toObject()["reject_reason"].isNull());
        QCOMPARE(senders[2].toObject()["status"].toString(), QStringLiteral("rejected"));
        QCOMPARE(senders[2].toObject()["reject_reason"].toString(),
                 QStringLiteral("Marque déposée"));
        // A withdrawn name is free again, for anyone.
        QCOMPARE(
            fx->probe
                ->call("DELETE", QStringLiteral("/api/senders/%1").arg(theirPending), {}, theirs)
                .status,
            200);
        // The name the contract refused as taken is accepted once its owner has withdrawn it.
        QVERIFY(request(mine, QStringLiteral("Chez Hery")) > 0);
    }
};

QTEST_GUILESS_MAIN(TestSenderNames)
#include "tst_sender_names.moc"
