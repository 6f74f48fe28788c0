#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QtTest>
#include <array>
#include <csignal>
#include <list>

#include "http_probe.h"
#include "node_peer.h"
#include "server_process.h"
#include "storage/cluster_link.h"
#include "storage/database.h"
#include "test_database.h"

namespace {

constexpr const char* kPasswordEnv = "VANTIRO_TEST_SMPP_PASSWORD";
constexpr const char* kPassword = "s3cr3t-pw";
constexpr const char* kAdminEmail = "admin@vantiro.test";
constexpr const char* kAdminPassword = "admin-secret-42";

}  // namespace

// Several vantiro-server processes on one PostgreSQL database: a token from one works on the
// others, what happens through one reaches the sockets held by another (reference Socket.IO
// client), and the operator's bind (reference SMPP server) is held by one instance at a time and
// taken over when its holder is killed, no message handed over twice.
class TestCluster : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::optional<DatabaseUrl> database;
    std::list<ServerProcess> servers;
    NodePeer smsc;
    quint16 smscPort = 0;

    // An instance on the test's database, launched; `startServer` waits for it to listen.
    ServerProcess& launchServer(const QStringList& extra) {
        ServerProcess& server = servers.emplace_back();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kPasswordEnv), QString::fromLatin1(kPassword));
        server.process.setProcessEnvironment(environment);
        server.launch(QStringList{QStringLiteral("--database"), database->toString(),
                                  QStringLiteral("--admin-email"), QString::fromLatin1(kAdminEmail),
                                  QStringLiteral("--admin-password"),
                                  QString::fromLatin1(kAdminPassword)} +
                      extra);
        return server;
    }
    ServerProcess& startServer(const QStringList& extra) {
        ServerProcess& server = launchServer(extra);
        if (!server.waitListening())
            qFatal("vantiro-server did not start: %s", server.output.constData());
        return server;
    }

    QStringList smppOptions() {
        QFile file(dir.filePath(QStringLiteral("smpp.json")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) qFatal("smpp.json");
        const QJsonObject bind{
            {"name", "orange"},       {"host", "127.0.0.1"},          {"port", smscPort},
            {"system_id", "vantiro"}, {"password_env", kPasswordEnv}, {"prefixes", QJsonArray()},
            {"rate", 1000},           {"enquire_link_s", 1},          {"reconnect_s", 0.2},
            {"timeout_s", 30}};
        file.write(QJsonDocument(QJsonObject{{"binds", QJsonArray{bind}}}).toJson());
        return {QStringLiteral("--sms-gateway"), QStringLiteral("smpp"),
                QStringLiteral("--smpp-config"), file.fileName(),
                QStringLiteral("--sms-rate"),    QStringLiteral("0")};
    }

    static QString signIn(HttpProbe& probe, const QString& email, const QString& password) {
        return probe
            .post(QStringLiteral("/api/auth/login"),
                  QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson())
            .json()
            .value(QStringLiteral("token"))
            .toString();
    }

    static QString registerClient(HttpProbe& probe, const QString& email) {
        return probe
            .post(QStringLiteral("/api/auth/register"),
                  QJsonDocument(QJsonObject{{"name", "Client"},
                                            {"email", email},
                                            {"phone", "0340000000"},
                                            {"password", "secret1"}})
                      .toJson())
            .json()
            .value(QStringLiteral("token"))
            .toString();
    }

    // A send to `recipients` numbers, from the `first`th of a list.
    static int send(HttpProbe& probe, const QString& token, int recipients, int first = 0) {
        QJsonArray to;
        for (int i = first; i < first + recipients; ++i)
            to.append(QStringLiteral("+26134%1").arg(1000000 + i));
        return probe
            .post(QStringLiteral("/api/sms/send"),
                  QJsonDocument(QJsonObject{{"to", to}, {"text", "Bonjour"}}).toJson(), token)
            .status;
    }

    // The state of the bind as the instance behind `probe` sees it ("bound", "elsewhere", …).
    static QString bindState(HttpProbe& probe, const QString& admin) {
        return probe.get(QStringLiteral("/api/health"), admin)
            .json()["gateway"]
            .toObject()["binds"]
            .toArray()
            .at(0)
            .toObject()["state"]
            .toString();
    }

    // One direct connection to the servers' database, for what the test sets and checks there:
    // the first value of the statement's answer.
    qint64 count(const QString& sql) {
        const QString name = QStringLiteral("cluster-check");
        qint64 value = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            connectPostgres(db, *database);
            QSqlQuery query(db);
            if (query.exec(sql) && query.next()) value = query.value(0).toLongLong();
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }

private Q_SLOTS:
    void init() {
        if (!test_database::postgres()) QSKIP("instances share a PostgreSQL database");
        database = test_database::create();
    }

    void cleanup() {
        servers.clear();
        smsc.stop();
        if (database) test_database::drop(*database);
        database.reset();
    }

    // Instances started at the same moment on a new database: one creates the first
    // administrator and the demonstration account, the others find them; all serve.
    void instancesStartTogether() {
        std::array<ServerProcess*, 3> instance{};
        for (ServerProcess*& server : instance)
            server =
                &launchServer({QStringLiteral("--demo-email"), QStringLiteral("demo@vantiro.test"),
                               QStringLiteral("--demo-password"), QStringLiteral("demo-pass")});
        for (ServerProcess* server : instance) {
            QVERIFY2(server->waitListening(), server->output.constData());
            HttpProbe probe(server->port);
            QVERIFY(!signIn(probe, QString::fromLatin1(kAdminEmail),
                            QString::fromLatin1(kAdminPassword))
                         .isEmpty());
            QVERIFY(!signIn(probe, QStringLiteral("demo@vantiro.test"), QStringLiteral("demo-pass"))
                         .isEmpty());
        }
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM accounts")), 2);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages")), 30);
    }

    // The link itself, between three instances: each sees whether another lives, a named lock is
    // held by one at a time and passes on when its holder goes, messages reach the others (a
    // batch larger than a notification too) and not their sender, and a platform-wide turn is
    // taken by one instance per interval.
    void linkBetweenInstances() {
        Database schema(*database);
        auto a = std::make_unique<ClusterLink>(*database);
        ClusterLink b(*database);
        ClusterLink c(*database);
        QVERIFY(a->instanceId() != b.instanceId());
        // Each learns of the others: the later ones count them, the first hears their hello.
        QVERIFY(b.hasPeers());
        QTRY_VERIFY(a->hasPeers());
        QVERIFY(b.isAlive(a->instanceId()));

        QVERIFY(a->tryHold(QStringLiteral("bind:orange")));
        QVERIFY(!b.tryHold(QStringLiteral("bind:orange")));
        QVERIFY(b.tryHold(QStringLiteral("bind:other")));

        QList<QJsonObject> toB;
        QList<QJsonObject> toA;
        connect(&b, &ClusterLink::received, this, [&](const QJsonObject& m) { toB.append(m); });
        connect(a.get(), &ClusterLink::received, this,
                [&](const QJsonObject& m) { toA.append(m); });
        a->publish({{"n", 1}});
        a->publish({{"text", QString(9000, u'é')}});
        QTRY_COMPARE(toB.size(), 2);
        QCOMPARE(toB[0]["n"].toInt(), 1);
        QCOMPARE(toB[1]["text"].toString().size(), 9000);
        // What b sends reaches a after a's own two, which a never got back.
        b.publish({{"n", 2}});
        QTRY_COMPARE(toA.size(), 1);
        QCOMPARE(toA[0]["n"].toInt(), 2);
        QCOMPARE(toB.size(), 2);

        QVERIFY(b.takeTurn(QStringLiteral("admin:stats"), 1000));
        QVERIFY(!c.takeTurn(QStringLiteral("admin:stats"), 1000));
        // A second later the turn is free again (taken once: the wait asks more than once).
        bool taken = false;
        QTRY_VERIFY_WITH_TIMEOUT(taken = taken || c.takeTurn(QStringLiteral("admin:stats"), 1000),
                                 3000);

        const qint64 gone = a->instanceId();
        a.reset();
        QTRY_VERIFY(!b.isAlive(gone));
        QVERIFY(c.tryHold(QStringLiteral("bind:orange")));
        QVERIFY(!b.tryHold(QStringLiteral("bind:orange")));
    }

    // A session that one instance served is refused there as soon as another instance ends it or
    // removes its account, also when that instance kept it while it ran alone.
    void sessionsEndedElsewhereAreRefusedAtOnce() {
        ServerProcess& first = startServer({});
        HttpProbe a(first.port);
        const QString admin =
            signIn(a, QString::fromLatin1(kAdminEmail), QString::fromLatin1(kAdminPassword));
        const QString alone = registerClient(a, QStringLiteral("alone@vantiro.test"));
        QCOMPARE(a.get(QStringLiteral("/api/auth/me"), alone).status, 200);

        ServerProcess& second = startServer({});
        HttpProbe b(second.port);
        QCOMPARE(b.post(QStringLiteral("/api/auth/logout"), {}, alone).status, 200);
        QCOMPARE(a.get(QStringLiteral("/api/auth/me"), alone).status, 401);

        const QString client = registerClient(b, QStringLiteral("gone@vantiro.test"));
        const QString again =
            signIn(a, QStringLiteral("gone@vantiro.test"), QStringLiteral("secret1"));
        QCOMPARE(a.get(QStringLiteral("/api/auth/me"), client).status, 200);
        QCOMPARE(b.get(QStringLiteral("/api/auth/me"), again).status, 200);
        // A new password on one ends the other sessions everywhere.
        QCOMPARE(b.put(QStringLiteral("/api/auth/profile"),
                       R"({"name":"Client","password":"nouveau9"})", client)
                     .status,
                 200);
        QCOMPARE(a.get(QStringLiteral("/api/auth/me"), again).status, 401);
        QCOMPARE(a.get(QStringLiteral("/api/auth/me"), client).status, 200);
        // The account removed through one is refused by the other.
        const qint64 id = a.get(QStringLiteral("/api/auth/me"), client)
                              .json()["user"]
                              .toObject()["id"]
                              .toInteger();
        QCOMPARE(b.call("DELETE", QStringLiteral("/api/admin/users/%1").arg(id), {}, admin).status,
                 200);
        QCOMPARE(a.get(QStringLiteral("/api/auth/me"), client).status, 401);
    }

    // A token from one instance works on the other; a send through one reaches the owner's
    // socket on the other (events of a large send too, past one notification), and the
    // administrators' counters event crosses as well.
    void eventsReachSocketsOnAnotherInstance() {
        const QStringList simulated{
            QStringLiteral("--simulated-delivery-ms"), QStringLiteral("200"),
            QStringLiteral("--simulated-failure-rate"), QStringLiteral("0")};
        ServerProcess& first = startServer(simulated);
        ServerProcess& second = startServer(simulated);
        HttpProbe one(first.port);
        HttpProbe two(second.port);
        const QString owner = registerClient(one, QStringLiteral("owner@vantiro.test"));
        QVERIFY(!owner.isEmpty());
        QCOMPARE(two.get(QStringLiteral("/api/auth/me"), owner).status, 200);
        const QString admin =
            signIn(two, QString::fromLatin1(kAdminEmail), QString::fromLatin1(kAdminPassword));
        QVERIFY(!admin.isEmpty());
        count(QStringLiteral("UPDATE accounts SET credits = 100 WHERE role = 'client'"));

        NodePeer clients;
        QVERIFY(clients.start(QStringLiteral("reference_client.js")).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(clients.find(QStringLiteral("ready")).has_value(), 15000);
        for (const auto& [id, token] : {std::pair{"owner", owner}, std::pair{"admin", admin}}) {
            clients.send({{"op", "connect"}, {"id", id}, {"url", second.url()}});
            QTRY_VERIFY_WITH_TIMEOUT(clients.find("connect", {{"id", id}}).has_value(), 10000);
            clients.send({{"op", "emit"},
                          {"id", id},
                          {"name", "auth"},
                          {"payload", QJsonObject{{"token", token}}}});
            QTRY_VERIFY_WITH_TIMEOUT(clients.find("auth:ok", {{"id", id}}).has_value(), 10000);
        }

        QCOMPARE(send(one, owner, 1), 200);
        QTRY_VERIFY_WITH_TIMEOUT(clients.find("message:new", {{"id", "owner"}}).has_value(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(clients.find("credits:update", {{"id", "owner"}}).has_value(),
                                 5000);
        QTRY_VERIFY_WITH_TIMEOUT(clients.find("admin:stats", {{"id", "admin"}}).has_value(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(clients.count("message:status", {{"id", "owner"}}), 2, 10000);

        // Forty messages' events make a batch larger than one notification carries.
        QCOMPARE(send(one, owner, 40), 200);
        QTRY_COMPARE_WITH_TIMEOUT(clients.count("message:new", {{"id", "owner"}}), 41, 10000);
        QCOMPARE(clients.count("message:new", {{"id", "admin"}}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = 'delivered'")), 41,
            20000);
    }

    // One instance holds the bind; killed, the other takes it within 20 s. What was sent
    // meanwhile waited as pending rows and goes then; every message reaches the operator once.
    void bindMovesWhenItsHolderDies() {
        QVERIFY(
            smsc.start(QStringLiteral("smsc.js"),
                       {QString::fromUtf8(
                           QJsonDocument(QJsonObject{{"users", QJsonObject{{"vantiro", kPassword}}},
                                                     {"auto_receipt_ms", 100}})
                               .toJson(QJsonDocument::Compact))})
                .isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(smsc.find(QStringLiteral("listening")).has_value(), 15000);
        smscPort = quint16(smsc.find(QStringLiteral("listening"))->value("port").toInt());
        const QStringList options = smppOptions();
        std::array<ServerProcess*, 2> instance{&startServer(options), &startServer(options)};
        HttpProbe one(instance[0]->port);
        HttpProbe two(instance[1]->port);
        const QString owner = registerClient(one, QStringLiteral("owner@vantiro.test"));
        const QString admin =
            signIn(one, QString::fromLatin1(kAdminEmail), QString::fromLatin1(kAdminPassword));
        count(QStringLiteral("UPDATE accounts SET credits = 100 WHERE role = 'client'"));
        QTRY_VERIFY_WITH_TIMEOUT(smsc.find("bind", {{"ok", true}}).has_value(), 15000);
        QCOMPARE(smsc.count("bind", {{"ok", true}}), 1);
        const QStringList states{bindState(one, admin), bindState(two, admin)};
        QCOMPARE(states.count(QStringLiteral("bound")), 1);
        QCOMPARE(states.count(QStringLiteral("elsewhere")), 1);

        // Sent through the instance that does not hold the bind: its holder writes it.
        const int holder = states[0] == QLatin1String("bound") ? 0 : 1;
        HttpProbe& other = holder == 0 ? two : one;
        QCOMPARE(send(other, owner, 5), 200);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.count("submit_sm"), 5, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = 'delivered'")), 5,
            10000);

        // The holder dies without a word; what is sent now waits, then goes through the other.
        ::kill(pid_t(instance[holder]->pid()), SIGKILL);
        instance[holder]->process.waitForFinished(5000);
        QCOMPARE(send(other, owner, 5, 5), 200);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.count("bind", {{"ok", true}}), 2, 25000);
        QTRY_COMPARE_WITH_TIMEOUT(smsc.count("submit_sm"), 10, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = 'delivered'")), 10,
            15000);
        QStringList destinations;
        for (const QJsonObject& line : smsc.lines)
            if (line["event"] == QLatin1String("submit_sm"))
                destinations.append(line["destination_addr"].toString());
        QCOMPARE(destinations.size(), 10);
        QCOMPARE(QSet<QString>(destinations.begin(), destinations.end()).size(), 10);
        QCOMPARE(count(QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = 'pending'")),
                 0);
    }
};

QTEST_GUILESS_MAIN(TestCluster)
#include "tst_cluster.moc"
