// The soak (./dev soak, not part of the tests): a real vantiro-server process drains a few
// thousand messages while it is killed (SIGKILL) three times at random moments and restarted on
// the same data, and, with the operators' gateway, while the SMS centre goes away once. The SMS
// centre is the scripted one on the reference SMPP implementation (tests/interop/smsc.js), which
// sends a receipt for every part it takes, keeps the receipts it could not deliver and sends again
// those left unanswered. Afterwards it checks what must hold whatever happened:
//   no part written twice to the SMS centre; no message left unsettled; at most a window of
//   "uncertain" messages per interruption; the balance equal to the start minus the charges plus
//   the refunds, and the charges equal to the parts of the messages; the dashboard's counters
//   equal to the history.
//
// With --database postgresql the same runs on a throw-away PostgreSQL cluster with two instances
// on one database, killed in turn (the operator's bind moves to the survivor each time).
//
//   vantiro_soak [--database postgresql] [smpp|simulated]   (both gateways when none is named)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>
#include <csignal>
#include <cstdio>
#include <optional>
#include <vector>

#include "http_probe.h"
#include "node_peer.h"
#include "wait.h"

namespace {

// Credentials handed to the server through its environment: the SMPP password also goes to the
// scripted SMS centre as the "vantiro" user's password, so the bind only succeeds when both sides
// get the same value.
constexpr const char* kPassword = "soak-smpp-pw";
constexpr const char* kAdmin = "admin@soak.test";
constexpr const char* kAdminPassword = "soak-admin-42";
// 3000 recipients over 6 sends makes 500 per send; each of the 3 kills hits a running drain.
constexpr int kRecipients = 3000;
constexpr int kSends = 6;
constexpr int kKills = 3;
// Used twice: as the SMPP bind's window and as the most "uncertain" messages allowed per
// interruption. With SMPP that is 10 × (3 kills + 1 outage) = 40; with the simulated gateway it is
// 30.
constexpr int kWindow = 10;

// Binds port 0 so the system picks a free local port, then returns it once the probe server
// closes. The server is then started on that number.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Flushes after each line so the soak's output interleaves in order with the server's forwarded
// stderr.
void say(const char* format, auto... values) {
    std::printf(format, values...);
    std::fflush(stdout);
}

// One vantiro-server process on the soak's data.
class Server {
public:
    Server(QString dataDir, QStringList extra)
        : m_dataDir(std::move(dataDir)), m_extra(std::move(extra)) {}
    ~Server() { stop(); }

    quint16 port() const { return m_port; }
    // Each start picks a new port, so a port read before a kill is stale afterwards. The soak
    // makes a new probe for that reason.
    bool start() {
        m_port = freePort();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VANTIRO_ADMIN_EMAIL"), QString::fromLatin1(kAdmin));
        env.insert(QStringLiteral("VANTIRO_ADMIN_PASSWORD"), QString::fromLatin1(kAdminPassword));
        env.insert(QStringLiteral("VANTIRO_SOAK_SMPP_PASSWORD"), QString::fromLatin1(kPassword));
        m_process.setProcessEnvironment(env);
        // Only the server's stderr reaches the terminal; its stdout stays in the QProcess.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral(VANTIRO_SERVER_BIN),
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(m_port),
                        QStringLiteral("--data-dir"), m_dataDir} +
                m_extra);
        if (!m_process.waitForStarted(10000)) return false;
        HttpProbe probe(m_port);
        // Ready means the process is still running and /api/health answers 200, within 20 s. A
        // process that dies during startup fails the start rather than hanging.
        return test::waitUntil(
            [&] {
                return m_process.state() == QProcess::Running &&
                       probe.get(QStringLiteral("/api/health")).status == 200;
            },
            20000);
    }
    // SIGKILL gives the server no chance to finish writes or close binds. That is the interruption
    // the soak measures.
    void kill() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    // Asks politely first and escalates to SIGKILL after 15 s. Does nothing on a process that is
    // not running, so the destructor is harmless after a kill.
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(15000)) kill();
    }

private:
    QString m_dataDir;
    QStringList m_extra;
    QProcess m_process;
    quint16 m_port = 0;
};

// The soak's figures, read from the database once the server stopped.
struct Figures {
    // Message count per status, e.g. "delivered" → 2800. The segment totals of all statuses are
    // summed into `segments`.
    QMap<QString, qint64> statuses;
    // The stored dashboard counters. If the account has no row this stays empty, and every value()
    // reads as 0, which fails the comparison unless the history is empty too.
    QMap<QString, qint64> counters;
    qint64 credits = 0;
    qint64 charged = 0;   // debit rows, as a positive number
    qint64 refunded = 0;  // refund rows
    qint64 given = 0;     // top-up and adjustment rows (the start)
    qint64 segments = 0;  // the parts of the messages
};

// `database`: the SQLite file, or the PostgreSQL URL.
Figures read(const QString& database, qint64 accountId) {
    Figures f;
    {
        // The driver is chosen by the "postgresql:" prefix. Anything else is taken as a SQLite
        // file path.
        const bool postgres = database.startsWith(QLatin1String("postgresql:"));
        QSqlDatabase db = QSqlDatabase::addDatabase(
            postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), QStringLiteral("soak"));
        if (postgres) {
            const QUrl url(database);
            db.setHostName(url.host());
            db.setPort(url.port(5432));
            db.setUserName(url.userName());
            // The URL path without its leading slash is the database name.
            db.setDatabaseName(url.path().mid(1));
        } else {
            db.setDatabaseName(database);
            // Read-only, so the checks cannot change the file they judge.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        }
        db.open();
        QSqlQuery q(db);
        q.exec(
            QStringLiteral("SELECT status, COUNT(*), SUM(segments) FROM messages GROUP BY status"));
        while (q.next()) {
            f.statuses[q.value(0).toString()] = q.value(1).toLongLong();
            f.segments += q.value(2).toLongLong();
        }
        q.exec(QStringLiteral("SELECT total, pending, sent, delivered, failed, uncertain, "
                              "unreported FROM message_counters WHERE account_id = %1")
                   .arg(accountId));
        if (q.next()) {
            const char* names[] = {"total",  "pending",   "sent",      "delivered",
                                   "failed", "uncertain", "unreported"};
            for (int i = 0; i < 7; ++i)
                f.counters[QString::fromLatin1(names[i])] = q.value(i).toLongLong();
        }
        q.exec(QStringLiteral("SELECT credits FROM accounts WHERE id = %1").arg(accountId));
        if (q.next()) f.credits = q.value(0).toLongLong();
        // Debits are stored as negative amounts, hence the negation below. Any type other than
        // debit or refund counts as credits given.
        q.exec(QStringLiteral("SELECT type, SUM(credits) FROM transactions WHERE account_id = %1 "
                              "GROUP BY type")
                   .arg(accountId));
        while (q.next()) {
            const QString type = q.value(0).toString();
            const qint64 sum = q.value(1).toLongLong();
            if (type == QLatin1String("debit"))
                f.charged = -sum;
            else if (type == QLatin1String("refund"))
                f.refunded = sum;
            else
                f.given += sum;
        }
    }
    // Runs after the inner scope ends, so `db` and `q` are already destroyed. Qt wants no live
    // handle on a connection when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("soak"));
    return f;
}

QString text(int send) {
    // Sends 0 to 5 cycle through the three texts, two sends each. The 200- and 300-character
    // fillers make the multi-part messages.
    switch (send % 3) {
        case 0:
            return QStringLiteral("Bonjour, votre commande est prête. Merci de votre confiance.");
        case 1:
            return QStringLiteral("Promo %1 : ").arg(send) + QString(200, u'a');  // 2 parts
        default:
            return QStringLiteral("Rappel %1 : ").arg(send) + QString(300, u'b');  // 3 parts
    }
}

// A throw-away PostgreSQL cluster (tests/support/pg_cluster.sh) and a database on it.
class Postgres {
public:
    bool start() {
        // The temporary directory is owner-only by default. It is created if needed, then opened
        // for read and search by group and others before the cluster script runs in it.
        QDir(m_dir.path()).mkpath(QStringLiteral("."));
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                QFileDevice::ExeOther | QFileDevice::ReadGroup |
                                                QFileDevice::ExeGroup);
        // The script writes the cluster's connection URL into pg/url, which is read back. An empty
        // file counts as a failed start.
        if (QProcess::execute(QStringLiteral(VANTIRO_PG_CLUSTER),
                              {QStringLiteral("start"), cluster()}) != 0)
            return false;
        QFile file(cluster() + QStringLiteral("/url"));
        file.open(QIODevice::ReadOnly);
        m_url = QString::fromUtf8(file.readAll()).trimmed();
        return !m_url.isEmpty();
    }
    ~Postgres() {
        // Only a cluster that started (it gave a URL) is stopped.
        if (!m_url.isEmpty())
            QProcess::execute(QStringLiteral(VANTIRO_PG_CLUSTER),
                              {QStringLiteral("stop"), cluster()});
    }
    // A new database on the cluster, by its URL.
    QString create(const QString& name) {
        QProcess::execute(QStringLiteral("psql"),
                          {QStringLiteral("-q"), QStringLiteral("-X"), m_url, QStringLiteral("-c"),
                           QStringLiteral("CREATE DATABASE %1").arg(name)});
        // Keeps the URL up to and including its last slash and appends the new name, so the new
        // database sits on the same server with the same user.
        return m_url.left(m_url.lastIndexOf(u'/') + 1) + name;
    }

private:
    QString cluster() const { return m_dir.path() + QStringLiteral("/pg"); }
    QTemporaryDir m_dir;
    QString m_url;
};

// One soak; answers whether every check held. `database`: "" for the SQLite file of one instance,
// else the PostgreSQL URL two instances share.
bool soak(const QString& gateway, const QString& database) {
    // An empty `database` means one instance on its own SQLite file. Any URL means two instances
    // sharing it.
    const bool shared = !database.isEmpty();
    say("\n== soak through the %s gateway%s: %d recipients in %d sends, %d kills%s\n",
        qPrintable(gateway), shared ? ", two instances on PostgreSQL" : "", kRecipients, kSends,
        kKills, gateway == QLatin1String("smpp") ? ", one SMS centre outage" : "");
    QTemporaryDir dir;
    const bool smpp = gateway == QLatin1String("smpp");
    NodePeer smsc;
    QStringList extra{QStringLiteral("--sms-rate"), QStringLiteral("300")};
    const QString log = dir.filePath(QStringLiteral("smsc.log"));
    if (smpp) {
        // The scripted SMS centre sends a receipt 300 ms after each part and logs every part to
        // `log`. That log is read after the drain to find duplicates.
        const QJsonObject options{{"users", QJsonObject{{"vantiro", kPassword}}},
                                  {"quiet", true},
                                  {"auto_receipt_ms", 300},
                                  {"log_file", log}};
        if (const QString e = smsc.start(
                QStringLiteral("smsc.js"),
                {QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact))});
            !e.isEmpty()) {
            say("soak: %s\n", qPrintable(e));
            return false;
        }
        // Blocks until the SMS centre reports "listening"; that message carries the port it chose.
        if (!smsc.next(QStringLiteral("listening"))) return false;
        const int port = smsc.find(QStringLiteral("listening"))->value("port").toInt();
        QFile config(dir.filePath(QStringLiteral("smpp.json")));
        config.open(QIODevice::WriteOnly);
        config.write(
            QJsonDocument(QJsonObject{{"binds", QJsonArray{QJsonObject{
                                                    {"name", "soak"},
                                                    {"host", "127.0.0.1"},
                                                    {"port", port},
                                                    {"system_id", "vantiro"},
                                                    {"password_env", "VANTIRO_SOAK_SMPP_PASSWORD"},
                                                    {"prefixes", QJsonArray()},
                                                    {"window", kWindow},
                                                    {"rate", 400},
                                                    {"reconnect_s", 0.2},
                                                    {"timeout_s", 5}}}}})
                .toJson());
        config.close();
        extra += {QStringLiteral("--sms-gateway"), QStringLiteral("smpp"),
                  QStringLiteral("--smpp-config"), config.fileName()};
    } else {
        extra += {QStringLiteral("--simulated-delivery-ms"), QStringLiteral("400"),
                  QStringLiteral("--simulated-failure-rate"), QStringLiteral("0.05")};
    }
    // Both instances get the same --database URL, so they share messages, balances and counters.
    if (shared) extra += {QStringLiteral("--database"), database};
    std::vector<std::unique_ptr<Server>> servers;
    // Each instance gets its own data directory, 0 and 1. With SQLite the database later read is
    // 0/vantiro.db.
    for (int i = 0; i < (shared ? 2 : 1); ++i) {
        QDir(dir.path()).mkpath(QString::number(i));
        servers.push_back(std::make_unique<Server>(dir.filePath(QString::number(i)), extra));
        if (!servers.back()->start()) {
            say("soak: the server did not start\n");
            return false;
        }
    }
    // A client with the credits of the whole soak, given by the administrator.
    std::unique_ptr<HttpProbe> probe = std::make_unique<HttpProbe>(servers[0]->port());
    const QString client =
        probe
            ->post(
                QStringLiteral("/api/auth/register"),
                R"({"name":"Soak","email":"soak@soak.test","phone":"0340000000","password":"soak-client"})")
            .json()["token"]
            .toString();
    const QString admin = probe
                              ->post(QStringLiteral("/api/auth/login"),
                                     QStringLiteral(R"({"email":"%1","password":"%2"})")
                                         .arg(QLatin1String(kAdmin), QLatin1String(kAdminPassword))
                                         .toUtf8())
                              .json()["token"]
                              .toString();
    const qint64 accountId = probe->get(QStringLiteral("/api/auth/me"), client)
                                 .json()["user"]
                                 .toObject()["id"]
                                 .toInteger();
    // The 20000 credits given here are the "given" side of the balance check.
    probe->post(QStringLiteral("/api/admin/users/%1/credits").arg(accountId),
                R"({"credits":20000})", admin);

    QElapsedTimer clock;
    clock.start();
    qint64 answeredSegments = 0;
    for (int send = 0; send < kSends; ++send) {
        QJsonArray to;
        // Numbers are unique across sends. For example, send 2, recipient 7 gives 40000000 +
        // 2000000 + 7, i.e. "+261342000007".
        for (int i = 0; i < kRecipients / kSends; ++i)
            to.append(QStringLiteral("+2613%1").arg(40000000 + send * 1000000 + i));
        const auto reply = probe->post(
            QStringLiteral("/api/sms/send"),
            QJsonDocument(QJsonObject{{"to", to}, {"text", text(send)}}).toJson(), client);
        if (reply.status != 200) {
            say("soak: a send was refused: %s\n", reply.body.constData());
            return false;
        }
        // Sums the parts the server reported charging for. They must later equal both the debit
        // total and the stored segment total.
        answeredSegments += reply.json()["segments"].toInteger();
    }
    say("  sent %d recipients (%lld parts) in %lld ms\n", kRecipients, qlonglong(answeredSegments),
        qlonglong(clock.elapsed()));

    // Kills at random moments of the drain (the instances in turn); the SMS centre goes away once
    // between two of them.
    auto* random = QRandomGenerator::global();
    for (int kill = 1; kill <= kKills; ++kill) {
        // The delay is 800 ms plus 0 to 2499 ms, so between 0.8 and 3.3 s after the previous kill.
        const int after = 800 + int(random->bounded(2500));
        // A predicate that never holds turns the wait into a pause of `after` ms.
        test::waitUntil([] { return false; }, after);
        // With one instance, index 0 is hit every time. With two, kills 1, 2 and 3 hit indexes 1,
        // 0, 1, printed as instances 2, 1, 2.
        Server& server = *servers[size_t(kill) % servers.size()];
        server.kill();
        say("  kill %d after %d ms more (%lld ms in)%s\n", kill, after, qlonglong(clock.elapsed()),
            shared ? qPrintable(QStringLiteral(", instance %1").arg(kill % servers.size() + 1))
                   : "");
        // The SMS centre goes down for 2 s only once, right after the first kill and before the
        // restart, so the restarted server binds during or after the outage.
        if (smpp && kill == 1) {
            smsc.send({{"op", "restart"}, {"down_ms", 2000}});
            say("  SMS centre down for 2 s\n");
        }
        if (!server.start()) {
            say("soak: the server did not start again\n");
            return false;
        }
    }
    // The drain ends: nothing waits and nothing awaits its receipt any more.
    probe = std::make_unique<HttpProbe>(servers[0]->port());
    // Waits up to 5 minutes for the dashboard's in_flight to reach 0. toInt(-1) keeps a failed
    // request or missing field from looking drained.
    const bool drained = test::waitUntil(
        [&] {
            const QJsonObject d = probe->get(QStringLiteral("/api/dashboard"), client).json();
            return d["in_flight"].toInt(-1) == 0;
        },
        300000);
    say("  drain %s after %lld ms\n", drained ? "ended" : "did NOT end",
        qlonglong(clock.elapsed()));
    // Destroying the servers stops them, so the figures are read from a database nothing writes to
    // any more.
    servers.clear();

    const Figures f =
        read(shared ? database : dir.filePath(QStringLiteral("0/vantiro.db")), accountId);
    // Starts from `drained`, so an unfinished drain fails the soak even if every later check
    // holds.
    bool ok = drained;
    auto check = [&ok](bool holds, const char* what, const QString& detail) {
        say("  %s %-44s %s\n", holds ? "ok  " : "FAIL", what, qPrintable(detail));
        ok = ok && holds;
    };
    if (smpp) {
        QFile file(log);
        file.open(QIODevice::ReadOnly);
        QHash<QByteArray, int> parts;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) ++parts[line.left(line.lastIndexOf(' '))];
        qint64 twice = 0;
        // Counts the parts seen more than once; a part written three times still counts once.
        for (int n : std::as_const(parts)) twice += n > 1;
        check(twice == 0, "parts written twice to the SMS centre",
              QStringLiteral("%1 of %2 parts written").arg(twice).arg(parts.size()));
    }
    // Anything still pending or sent after the drain was neither settled nor marked uncertain.
    const qint64 unsettled =
        f.statuses.value(QStringLiteral("pending")) + f.statuses.value(QStringLiteral("sent"));
    check(unsettled == 0, "messages not settled after the drain", QString::number(unsettled));
    const qint64 uncertain = f.statuses.value(QStringLiteral("uncertain"));
    const int interruptions = kKills + (smpp ? 1 : 0);
    check(uncertain <= qint64(kWindow) * interruptions, "uncertain messages",
          QStringLiteral("%1 (at most %2: a window of %3 per interruption)")
              .arg(uncertain)
              .arg(kWindow * interruptions)
              .arg(kWindow));
    check(f.credits == f.given - f.charged + f.refunded, "balance = given - charged + refunded",
          QStringLiteral("%1 = %2 - %3 + %4")
              .arg(f.credits)
              .arg(f.given)
              .arg(f.charged)
              .arg(f.refunded));
    // Both must hold: the debits match the parts stored with the messages and the parts the send
    // replies announced.
    check(f.charged == f.segments && f.charged == answeredSegments,
          "charged = parts of the messages",
          QStringLiteral("%1 charged, %2 parts stored, %3 answered")
              .arg(f.charged)
              .arg(f.segments)
              .arg(answeredSegments));
    qint64 total = 0;
    for (qint64 n : f.statuses) total += n;
    // The stored counters must match the statuses one by one. The sent counter plus the unreported
    // one must equal the messages with status "sent".
    const bool counters =
        f.counters.value(QStringLiteral("total")) == total &&
        f.counters.value(QStringLiteral("pending")) ==
            f.statuses.value(QStringLiteral("pending")) &&
        f.counters.value(QStringLiteral("sent")) + f.counters.value(QStringLiteral("unreported")) ==
            f.statuses.value(QStringLiteral("sent")) &&
        f.counters.value(QStringLiteral("delivered")) ==
            f.statuses.value(QStringLiteral("delivered")) &&
        f.counters.value(QStringLiteral("failed")) == f.statuses.value(QStringLiteral("failed")) &&
        f.counters.value(QStringLiteral("uncertain")) ==
            f.statuses.value(QStringLiteral("uncertain"));
    // Lists each status's count, e.g. "2850 delivered, 150 failed", as the detail of the last
    // check.
    QStringList history;
    for (auto it = f.statuses.cbegin(); it != f.statuses.cend(); ++it)
        history.append(QStringLiteral("%1 %2").arg(it.value()).arg(it.key()));
    check(counters, "dashboard counters = history", history.join(QStringLiteral(", ")));
    return ok;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Arguments after the program name, left holding only gateway names once --database and its
    // value are removed.
    QStringList gateways = app.arguments().mid(1);
    std::optional<Postgres> postgres;
    const qsizetype engine = gateways.indexOf(QStringLiteral("--database"));
    if (engine >= 0) {
        // Only "postgresql" is accepted after --database. Anything else, or nothing, gives the
        // usage text and exit code 2.
        if (gateways.value(engine + 1) != QLatin1String("postgresql")) {
            say("usage: vantiro_soak [--database postgresql] [smpp|simulated]\n");
            return 2;
        }
        gateways.remove(engine, 2);
        // The cluster lives for the whole run, and its destructor stops it after every soak.
        postgres.emplace();
        if (!postgres->start()) {
            say("soak: the PostgreSQL cluster did not start\n");
            return 1;
        }
    }
    if (gateways.isEmpty()) gateways = {QStringLiteral("smpp"), QStringLiteral("simulated")};
    bool ok = true;
    // Each gateway gets its own database, soak_smpp or soak_simulated. The soak call comes before
    // `&& ok`, so a failed earlier soak does not skip the later ones.
    for (const QString& gateway : gateways)
        ok = soak(gateway,
                  postgres ? postgres->create(QStringLiteral("soak_") + gateway) : QString()) &&
             ok;
    say("\nsoak: %s\n", ok ? "every check held" : "a check FAILED");
    // Exits 0 only when every check of every soak held; a setup failure exits 1 too.
    return ok ? 0 : 1;
}
