/*
 * Starts the real server executable as a child process and checks it from outside. The checks
 * cover bad settings and their one-line errors, administrator set-up and its sign-in file, and the
 * packs subcommand on a live data directory. They also cover version output and memory use under
 * large downloads, an oversized realtime frame and many half-sent bodies. ServerProcess holds a
 * started server with its data directory and port; HttpProbe or raw sockets talk to it, and memory
 * is read from the child's Linux /proc status. Each slot starts its own processes and temporary
 * directories, so slots share no state.
 */
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include "http_probe.h"
#include "server_process.h"
#include "vantiro_version.h"

namespace {

// `vantiro-server packs ARGUMENTS`: the exit code, stdout and stderr.
struct PackRun {
    // Stays -1 when the command does not finish within the 10 s wait, so a hang fails any
    // exit-code comparison.
    int exitCode = -1;
    QString out;
    QString err;
};
// Runs the executable synchronously with 'packs' as its first argument and collects both streams;
// out and err stay empty on a timeout.
PackRun packs(const QStringList& arguments) {
    QProcess command;
    command.start(QStringLiteral(VANTIRO_SERVER_BIN),
                  QStringList{QStringLiteral("packs")} + arguments);
    PackRun run;
    if (!command.waitForFinished(10000)) return run;
    run.exitCode = command.exitCode();
    run.out = QString::fromUtf8(command.readAllStandardOutput());
    run.err = QString::fromUtf8(command.readAllStandardError());
    return run;
}

// A line of /proc/PID/status in kibibytes ("VmRSS", "VmHWM").
qint64 statusKiB(qint64 pid, const char* field) {
    // Reads the whole status file and returns the first number after the field, skipping one
    // separator character. For example, 'VmRSS:' followed by spaces and '12345 kB' gives 12345;
    // callers pass the field with its colon. Returns -1 when the file cannot be opened or has no
    // such line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

}  // namespace

// The vantiro-server executable: its settings, its start-up lines, what it never prints, and the
// memory it takes under downloads and oversized realtime frames.
class TestServerProcess : public QObject {
    Q_OBJECT

    static QString freePort() {
        // Binds port 0 so the system picks a free port and returns its number; the listener closes
        // when the function returns, leaving the port for the server.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QString::number(probe.serverPort());
    }

private Q_SLOTS:
    // Each row is one bad setting, given as arguments or as one NAME=value environment variable,
    // plus the text its error must contain. Environment variables are reported under the matching
    // flag name. A missing smpp file is reported together with its path.
    void badSettingsStopTheStart_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("env");  // NAME=value or empty
        QTest::addColumn<QString>("message");
        QTest::newRow("listen without port") << QStringList{"--listen", "127.0.0.1"} << ""
                                             << "--listen";
        QTest::newRow("listen with a name") << QStringList{"--listen", "localhost:4000"} << ""
                                            << "--listen";
        QTest::newRow("negative credits") << QStringList{"--welcome-credits", "-3"} << ""
                                          << "--welcome-credits";
        QTest::newRow("credits from the environment")
            << QStringList{} << "VANTIRO_WELCOME_CREDITS=many"
            << "--welcome-credits";
        QTest::newRow("zero validity") << QStringList{"--welcome-validity-days", "0"} << ""
                                       << "--welcome-validity-days";
        QTest::newRow("admin without password") << QStringList{"--admin-email", "a@b.mg"} << ""
                                                << "go together";
        QTest::newRow("admin e-mail")
            << QStringList{"--admin-email", "ab.mg", "--admin-password", "secret1"} << ""
            << "--admin-email";
        QTest::newRow("other engine") << QStringList{"--database", "mysql://db/vantiro"} << ""
                                      << "--database";
        QTest::newRow("missing installer dir")
            << QStringList{"--installer-dir", "/nonexistent/dir"} << ""
            << "--installer-dir";
        QTest::newRow("unknown flag") << QStringList{"--frobnicate"} << ""
                                      << "frobnicate";
        QTest::newRow("unknown gateway") << QStringList{"--sms-gateway", "carrier-pigeon"} << ""
                                         << "--sms-gateway";
        QTest::newRow("failure rate above 1")
            << QStringList{} << "VANTIRO_SIMULATED_FAILURE_RATE=1.5"
            << "--simulated-failure-rate";
        QTest::newRow("reply rate below 0") << QStringList{"--simulated-reply-rate", "-0.1"} << ""
                                            << "--simulated-reply-rate";
        QTest::newRow("negative rate") << QStringList{"--sms-rate", "-1"} << ""
                                       << "--sms-rate";
        QTest::newRow("no connection at all") << QStringList{"--max-connections", "0"} << ""
                                              << "--max-connections";
        QTest::newRow("smpp without its file") << QStringList{"--sms-gateway", "smpp"} << ""
                                               << "--smpp-config";
        QTest::newRow("smpp file missing")
            << QStringList{"--sms-gateway", "smpp"} << "VANTIRO_SMPP_CONFIG=/nonexistent/smpp.json"
            << "--smpp-config /nonexistent/smpp.json";
    }
    void badSettingsStopTheStart() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, env);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // section splits at the first '=' only, so the value may itself contain '='.
        if (!env.isEmpty()) environment.insert(env.section(u'=', 0, 0), env.section(u'=', 1));
        server.setProcessEnvironment(environment);
        // Every run gets its own temporary --data-dir, so a failed start touches no shared data.
        server.start(QStringLiteral(VANTIRO_SERVER_BIN),
                     arguments + QStringList{"--data-dir", dir.path()});
        QVERIFY(server.waitForFinished(10000));
        QVERIFY(server.exitCode() != 0);
        const QString err = QString::fromUtf8(server.readAllStandardError()).trimmed();
        // Once trimmed, the error must contain no newline, so it is exactly one line.
        QCOMPARE(err.count(u'\n'), 0);  // one line
        QVERIFY2(err.contains(message), qPrintable(err));
    }

    // With no administrator in the database, an --admin-email that names a client's account does
    // not make that account the administrator: the server does not start, and the client keeps
    // its account, its password and its role.
    void anExistingClientIsNeverMadeAdministrator() {
        // A first server registers the client and is then stopped, so a second run can reuse its
        // data directory.
        ServerProcess first;
        QVERIFY(first.start());
        HttpProbe probe(first.port);
        QCOMPARE(
            probe
                .post(
                    QStringLiteral("/api/auth/register"),
                    R"({"name":"Client","email":"Owner@Vantiro.test","phone":"0340000000","password":"secret1"})")
                .status,
            201);
        first.process.terminate();
        QVERIFY(first.process.waitForFinished(5000));

        QProcess takeover;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // This e-mail differs from the registered one only in letter case, so the refusal shows
        // that e-mails are matched case-insensitively.
        environment.insert(QStringLiteral("VANTIRO_ADMIN_EMAIL"),
                           QStringLiteral("owner@vantiro.test"));
        environment.insert(QStringLiteral("VANTIRO_ADMIN_PASSWORD"), QStringLiteral("taken-over"));
        takeover.setProcessEnvironment(environment);
        takeover.start(QStringLiteral(VANTIRO_SERVER_BIN),
                       {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(freePort()),
                        QStringLiteral("--data-dir"), first.data.path()});
        QVERIFY(takeover.waitForFinished(10000));
        // The refusal is exit code 1 with a fixed one-line message that names the e-mail and the
        // option to change.
        QCOMPARE(takeover.exitCode(), 1);
        const QString err = QString::fromUtf8(takeover.readAllStandardError()).trimmed();
        QCOMPARE(err, QStringLiteral("vantiro-server: owner@vantiro.test belongs to a client "
                                     "account; choose another --admin-email"));

        // After a restart on the same data directory, the password from the refused run does not
        // sign in, the client's own still does, and the role is still client.
        QVERIFY(first.start());
        HttpProbe again(first.port);
        QCOMPARE(again
                     .post(QStringLiteral("/api/auth/login"),
                           R"({"email":"owner@vantiro.test","password":"taken-over"})")
                     .status,
                 401);
        const auto signedIn = again.post(QStringLiteral("/api/auth/login"),
                                         R"({"email":"owner@vantiro.test","password":"secret1"})");
        QCOMPARE(signedIn.status, 200);
        QCOMPARE(signedIn.json()["user"].toObject()["role"].toString(), QStringLiteral("client"));
    }

    // The help text must mention every flag and environment name in this list, plus the packs
    // subcommand.
    void helpListsEverySetting() {
        QProcess server;
        server.start(QStringLiteral(VANTIRO_SERVER_BIN), {QStringLiteral("--help")});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 0);
        const QString help = QString::fromUtf8(server.readAllStandardOutput());
        for (const char* name : {"--listen",
                                 "VANTIRO_LISTEN",
                                 "--data-dir",
                                 "--database",
                                 "VANTIRO_DATABASE_URL",
                                 "--admin-email",
                                 "--admin-password",
                                 "--welcome-credits",
                                 "--welcome-validity-days",
                                 "--default-sender",
                                 "--app-version",
                                 "--installer-dir",
                                 "--registrations-per-hour",
                                 "VANTIRO_REGISTRATIONS_PER_HOUR",
                                 "--sms-gateway",
                                 "VANTIRO_SMS_GATEWAY",
                                 "--smpp-config",
                                 "VANTIRO_SMPP_CONFIG",
                                 "--sms-rate",
                                 "--simulated-delivery-ms",
                                 "--simulated-failure-rate",
                                 "--simulated-reply-rate",
                                 "VANTIRO_SIMULATED_REPLY_RATE",
                                 "--max-body-memory",
                                 "VANTIRO_MAX_CONNECTIONS",
                                 "--max-connections-per-address",
                                 "--sign-in-file",
                                 "VANTIRO_SIGN_IN_FILE",
                                 "--version",
                                 "vantiro-server packs"})
            QVERIFY2(help.contains(QLatin1String(name)), name);
    }

    // The pack command on the data directory of a running server: what it adds and retires is
    // what the server offers next.
    void packCommandChangesWhatTheServerOffers() {
        ServerProcess server;
        QVERIFY(server.start());
        // packs runs while the server keeps this data directory in use, and the server's next
        // answers reflect each change without a restart.
        const QStringList dir{QStringLiteral("--data-dir"), server.data.path()};
        HttpProbe probe(server.port);
        const QString token =
            probe
                .post(
                    QStringLiteral("/api/auth/register"),
                    R"({"name":"Client","email":"c@vantiro.test","phone":"0340000000","password":"secret1"})")
                .json()["token"]
                .toString();
        // Formats each offered pack as credits/amount/validity days for a compact comparison.
        auto offered = [&] {
            QStringList figures;
            for (const QJsonValue& pack : probe.get(QStringLiteral("/api/topup/packs"), token)
                                              .json()["credit_packs"]
                                              .toArray())
                figures.append(QStringLiteral("%1/%2/%3")
                                   .arg(pack["credits"].toInteger())
                                   .arg(pack["amount_ar"].toInteger())
                                   .arg(pack["validity_days"].toInteger()));
            return figures;
        };
        // A fresh data directory offers three default packs.
        QCOMPARE(offered(), (QStringList{"100/5000/30", "500/22500/60", "1000/40000/90"}));

        PackRun list = packs(QStringList{QStringLiteral("list")} + dir);
        QCOMPARE(list.exitCode, 0);
        QCOMPARE(list.out.count(QLatin1String("offered")), 3);
        // The list output has one row per pack: id, credits, price, days and state, separated by
        // white space.
        QVERIFY2(list.out.contains(
                     QRegularExpression(QStringLiteral("\\b1\\s+100\\s+5000\\s+30\\s+offered"))),
                 qPrintable(list.out));

        // The new pack gets id 4, after the three defaults.
        const PackRun added = packs(
            QStringList{"add", "--credits", "250", "--price-ar", "12000", "--days", "45"} + dir);
        QCOMPARE(added.exitCode, 0);
        QVERIFY2(added.out.contains(
                     QRegularExpression(QStringLiteral("\\b4\\s+250\\s+12000\\s+45\\s+offered"))),
                 qPrintable(added.out));
        // Retiring pack 1 stops it being offered; list still shows it, marked retired, alongside
        // the three that are offered.
        QCOMPARE(packs(QStringList{"retire", "1"} + dir).exitCode, 0);
        QCOMPARE(offered(), (QStringList{"250/12000/45", "500/22500/60", "1000/40000/90"}));
        list = packs(QStringList{QStringLiteral("list")} + dir);
        QCOMPARE(list.out.count(QLatin1String("retired")), 1);
        QCOMPARE(list.out.count(QLatin1String("offered")), 3);
    }

    // Usage errors exit with 2 and a message naming the problem; a well-formed retire of an
    // unknown id exits with 1.
    void packCommandRefusals_data() {
        QTest::addColumn<QStringList>("arguments");  // the data directory is added
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command") << QStringList{} << 2 << "no command given";
        QTest::newRow("unknown command") << QStringList{"delete", "1"} << 2 << "unknown command";
        QTest::newRow("list with figures") << QStringList{"list", "--days", "3"} << 2 << "--days";
        QTest::newRow("add without price") << QStringList{"add", "--credits", "10", "--days", "3"}
                                           << 2 << "--price-ar is required";
        QTest::newRow("add zero credits")
            << QStringList{"add", "--credits", "0", "--price-ar", "100", "--days", "3"} << 2
            << "--credits: expected a whole number";
        QTest::newRow("add words")
            << QStringList{"add", "--credits", "ten", "--price-ar", "100", "--days", "3"} << 2
            << "--credits: expected a whole number";
        QTest::newRow("retire without id") << QStringList{"retire"} << 2 << "wrong number";
        QTest::newRow("retire a word") << QStringList{"retire", "first"} << 2 << "not a pack id";
        QTest::newRow("retire unknown") << QStringList{"retire", "99"} << 1 << "no pack 99";
        QTest::newRow("unknown option") << QStringList{"list", "--all"} << 2 << "all";
    }
    void packCommandRefusals() {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        ServerProcess server;  // creates the database, then stops
        QVERIFY(server.start());
        const PackRun run = packs(arguments + QStringList{"--data-dir", server.data.path()});
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // After each refusal the three default packs are still offered, so a refused command
        // changes nothing.
        QCOMPARE(
            packs({"list", "--data-dir", server.data.path()}).out.count(QLatin1String("offered")),
            3);
    }

    // A directory without a database is not made into one.
    void packCommandNeedsADatabase() {
        QTemporaryDir empty;
        const QString dir = empty.filePath(QStringLiteral("typo"));
        // The path does not exist; the command must fail with exit code 1 instead of creating the
        // directory and an empty database.
        const PackRun run = packs({"list", "--data-dir", dir});
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(QLatin1String("no database")), qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(dir));
    }

    void startsCreatesTheAdministratorAndNeverPrintsItsPassword() {
        QTemporaryDir dir;
        const QString password = QStringLiteral("Very-Secret-Pw-123");
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VANTIRO_ADMIN_EMAIL"),
                           QStringLiteral("root@vantiro.test"));
        environment.insert(QStringLiteral("VANTIRO_ADMIN_PASSWORD"), password);
        server.setProcessEnvironment(environment);
        const QString port = freePort();
        server.start(QStringLiteral(VANTIRO_SERVER_BIN),
                     {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:") + port,
                      QStringLiteral("--data-dir"), dir.path()});
        QVERIFY(server.waitForStarted());
        QByteArray output;
        // Accumulates standard output until 'listening' appears or the process stops; the next
        // check tells those two cases apart.
        QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput()).contains("listening") ||
                                     server.state() != QProcess::Running,
                                 10000);
        QCOMPARE(server.state(), QProcess::Running);
        // The database file is created in the data directory at start-up.
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("vantiro.db"))));
        // terminate asks the process to stop; a normal exit with code 0 shows the stop request is
        // handled rather than ending in a crash.
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        // Everything printed before and after the stop must name the administrator's e-mail but
        // never contain the password.
        const QByteArray everything =
            output + server.readAllStandardOutput() + server.readAllStandardError();
        QVERIFY(everything.contains("root@vantiro.test"));
        QVERIFY(!everything.contains(password.toUtf8()));
    }

    // --version names this build, and the version offered for update is this build's unless said.
    void versionIsThisBuilds() {
        QProcess version;
        version.start(QStringLiteral(VANTIRO_SERVER_BIN), {QStringLiteral("--version")});
        QVERIFY(version.waitForFinished(10000));
        QCOMPARE(version.exitCode(), 0);
        // The output is exactly one line: the program name, the build's version string and a
        // newline.
        QCOMPARE(version.readAllStandardOutput(),
                 QByteArray("vantiro-server " VANTIRO_VERSION "\n"));
        ServerProcess server;
        QVERIFY(server.start());
        // With no installer directory, /api/downloads holds only app_version, which falls back to
        // the build's version when --app-version is not given.
        QCOMPARE(HttpProbe(server.port).get(QStringLiteral("/api/downloads")).json(),
                 (QJsonObject{{QStringLiteral("app_version"), QStringLiteral(VANTIRO_VERSION)}}));
    }

    // With no administrator and no password given, the first start makes one up and writes its
    // sign-in for the operator (0600); later starts leave the account and the file alone. A file
    // that cannot be written stops the start before any account exists.
    void signInFileHoldsTheMadeUpAdministrator() {
        ServerProcess server;
        const QString file = server.data.filePath(QStringLiteral("sign-in.txt"));
        // Its parent directory does not exist, so this file cannot be written.
        const QString unwritable = server.data.filePath(QStringLiteral("missing/sign-in.txt"));

        QProcess refused;
        refused.start(QStringLiteral(VANTIRO_SERVER_BIN),
                      {QStringLiteral("--data-dir"), server.data.path(),
                       QStringLiteral("--sign-in-file"), unwritable});
        // The refused start exits with 1 and a one-line error naming the path. It stops before any
        // account exists, so the next start on the same data directory still makes the
        // administrator up.
        QVERIFY(refused.waitForFinished(10000));
        QCOMPARE(refused.exitCode(), 1);
        const QString error = QString::fromUtf8(refused.readAllStandardError()).trimmed();
        QVERIFY2(error.contains(unwritable) && !error.contains(u'\n'), qPrintable(error));

        QVERIFY(server.start({QStringLiteral("--sign-in-file"), file}));
        QFile signIn(file);
        // The file must be readable and writable by its owner only. The user bits are masked out
        // because Qt can report them alongside the owner bits, and no group or other bit may be
        // set.
        QCOMPARE(signIn.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QVERIFY(signIn.open(QIODevice::ReadOnly));
        // Splitting on newlines must give three entries: the e-mail line, the password line, and
        // what follows the second newline.
        const QStringList lines = QString::fromUtf8(signIn.readAll()).split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral("admin-email: admin@vantiro.local"));
        QVERIFY(lines[1].startsWith(QLatin1String("admin-password: ")));
        // 'admin-password: ' is 16 characters long, so mid(16) is the password, which must itself
        // be at least 16 characters.
        const QString password = lines[1].mid(16);
        QVERIFY(password.size() >= 16);
        const auto signedIn =
            HttpProbe(server.port)
                .post(QStringLiteral("/api/auth/login"),
                      QStringLiteral(R"({"email":"admin@vantiro.local","password":"%1"})")
                          .arg(password)
                          .toUtf8());
        QCOMPARE(signedIn.status, 200);
        QCOMPARE(signedIn.json().value("user").toObject().value("role").toString(),
                 QStringLiteral("admin"));
        // The start-up output points to the file but never prints the password.
        QVERIFY2(server.output.contains("its sign-in is in " + file.toUtf8()),
                 server.output.constData());
        QVERIFY(!server.output.contains(password.toUtf8()));

        // A later start: the administrator exists, so nothing is made up or written.
        server.process.terminate();
        QVERIFY(server.process.waitForFinished(10000));
        QVERIFY(signIn.remove());
        // The file was deleted; starting again with the same option does not recreate it, and the
        // made-up password still signs in.
        QVERIFY(server.start({QStringLiteral("--sign-in-file"), file}));
        QVERIFY(!QFileInfo::exists(file));
        QCOMPARE(HttpProbe(server.port)
                     .post(QStringLiteral("/api/auth/login"),
                           QStringLiteral(R"({"email":"admin@vantiro.local","password":"%1"})")
                               .arg(password)
                               .toUtf8())
                     .status,
                 200);
    }

    // A given administrator is created as given: no sign-in file is written.
    void givenAdministratorWritesNoSignInFile() {
        ServerProcess server;
        const QString file = server.data.filePath(QStringLiteral("sign-in.txt"));
        QVERIFY(server.start({QStringLiteral("--sign-in-file"), file,
                              QStringLiteral("--admin-email"), QStringLiteral("root@vantiro.test"),
                              QStringLiteral("--admin-password"), QStringLiteral("secret-42")}));
        QVERIFY(!QFileInfo::exists(file));
    }

    // Four downloads of a 200 MB installer at once: the server streams from disk, so its peak
    // memory stays far below the file's size.
    void downloadsStreamFromDisk() {
        QTemporaryDir installers;
        // The file is 200 MiB. The growth allowed below is 50 MiB, a quarter of one file and a
        // sixteenth of the 800 MiB served to four clients.
        const qint64 size = 200LL * 1024 * 1024;
        {
            QFile big(installers.filePath(QStringLiteral("Vantiro-Setup.exe")));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(size));  // sparse: quick to make, read back as zeros
        }
        ServerProcess server;
        QVERIFY(server.start({QStringLiteral("--installer-dir"), installers.path()}));
        // Resident memory before the downloads, later compared with VmHWM, the process's peak
        // resident size.
        const qint64 idle = statusKiB(server.pid(), "VmRSS:");
        QList<QTcpSocket*> downloads;
        QList<qint64> received(4, 0);
        QByteArray head;  // the start of the first answer
        for (int i = 0; i < 4; ++i) {
            auto* socket = new QTcpSocket(this);
            // Each socket counts every byte it receives; the first also keeps the start of its
            // reply for the header checks.
            connect(socket, &QTcpSocket::readyRead, this, [socket, &received, &head, i] {
                const QByteArray data = socket->readAll();
                // head grows only while it is under 4096 bytes, by at most 4096 at a time, so it
                // keeps the status line and headers without holding the body.
                if (i == 0 && head.size() < 4096) head += data.left(4096);
                received[i] += data.size();
            });
            socket->connectToHost(QHostAddress::LocalHost, server.port);
            socket->write("GET /download/Vantiro-Setup.exe HTTP/1.1\r\nHost: x\r\n\r\n");
            downloads.append(socket);
        }
        // Each socket must receive more than 200 MiB, which is the whole body plus the response
        // head. The QTRY loop runs the event loop that drives the readyRead handlers.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(received.begin(), received.end(), [size](qint64 n) { return n > size; }),
            120000);
        const qint64 peak = statusKiB(server.pid(), "VmHWM:");
        qInfo("server memory: idle %lld KiB, peak during 4 downloads %lld KiB", idle, peak);
        QVERIFY2(head.startsWith("HTTP/1.1 200") &&
                     head.toLower().contains("content-length: " + QByteArray::number(size)),
                 head.left(head.indexOf("\r\n\r\n")).constData());
        // 50 × 1024 KiB allows 50 MiB of growth while 800 MiB are served.
        QVERIFY2(peak - idle < 50 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(peak - idle)));
        qDeleteAll(downloads);
    }

    // A client frame larger than the announced 1 MB closes that socket at its header; the
    // server's memory stays bounded and another realtime client keeps being served.
    void oversizedRealtimeFrameClosesOnlyItsSocket() {
        ServerProcess server;
        QVERIFY(server.start());
        // The Engine.IO 4 WebSocket URL that a Socket.IO client opens.
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4&transport=websocket")
                           .arg(server.port));
        // A well-behaved realtime client that must stay connected and keep being answered
        // throughout.
        QWebSocket bystander;
        QStringList heard;
        connect(&bystander, &QWebSocket::textMessageReceived, this,
                [&heard](const QString& text) { heard.append(text); });
        bystander.open(url);
        // A first message starting with '0' is the Engine.IO open packet, so the session is up
        // before memory is measured.
        QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty() && heard.first().startsWith(u'0'),
                                 10000);  // the open packet
        const qint64 idle = statusKiB(server.pid(), "VmRSS:");

        QTcpSocket attacker;
        attacker.connectToHost(QHostAddress::LocalHost, server.port);
        QVERIFY(attacker.waitForConnected(5000));
        // A hand-written WebSocket upgrade on a plain TCP socket, so the frame below can be built
        // byte by byte.
        attacker.write(
            "GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: "
            "websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: "
            "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QByteArray handshake;
        QTRY_VERIFY_WITH_TIMEOUT((handshake += attacker.readAll()).contains("\r\n\r\n"), 10000);
        // Status 101 means the upgrade was accepted and the socket now carries WebSocket frames.
        QVERIFY2(handshake.startsWith("HTTP/1.1 101"), handshake.constData());
        // One masked text frame announcing 10 MB, then its payload.
        const quint64 length = 10 * 1024 * 1024;
        QByteArray header("\x81\xFF", 2);
        // The 64-bit payload length is sent in network byte order, most significant byte first,
        // with shifts of 56, 48, … 0.
        for (int shift = 56; shift >= 0; shift -= 8) header.append(char((length >> shift) & 0xFF));
        // Client frames carry a four-byte masking key after the length.
        header.append("\x01\x02\x03\x04", 4);
        attacker.write(header);
        const QByteArray chunk(256 * 1024, 'x');
        // Sends the 10 MiB in 256 KiB chunks but stops once the server has closed the socket; the
        // short wait lets bytes drain and the state update between chunks.
        for (quint64 sent = 0; sent < length && attacker.state() == QAbstractSocket::ConnectedState;
             sent += chunk.size()) {
            attacker.write(chunk);
            attacker.waitForBytesWritten(100);
        }
        // The server must close this connection within 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(attacker.state(), QAbstractSocket::UnconnectedState, 10000);
        const qint64 peak = statusKiB(server.pid(), "VmHWM:");
        qInfo("server memory: idle %lld KiB, peak during a 10 MB frame %lld KiB", idle, peak);
        // The allowed growth of 8 MiB is less than the 10 MiB announced, so the payload cannot
        // have been buffered whole.
        QVERIFY2(peak - idle < 8 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(peak - idle)));

        // The other realtime client was not disconnected along with the oversized one.
        QCOMPARE(bystander.state(), QAbstractSocket::ConnectedState);
        bystander.sendTextMessage(QStringLiteral("40"));  // Socket.IO connect: answered with a sid
        QTRY_VERIFY_WITH_TIMEOUT(heard.last().startsWith(QLatin1String("40{")), 10000);
    }

    // Forty clients each send half of a 6 MiB body and stop there: the bodies being received are
    // bounded in memory (64 MiB), so the later ones are answered 503 at their head and the
    // server's memory stays well below forty half bodies.
    void halfSentBodiesCannotTakeTheMemory() {
        ServerProcess server;
        QVERIFY(server.start());
        const qint64 idle = statusKiB(server.pid(), "VmRSS:");
        // Each body declares 6 MiB less 1 KiB, which is 6,290,432 bytes. Ten of them come to
        // 62,904,320 bytes, under 64 MiB (67,108,864), and an eleventh would go over.
        const qint64 length = 6 * 1024 * 1024 - 1024;
        const QByteArray head =
            "POST /api/contacts/import HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
            "application/json\r\nContent-Length: " +
            QByteArray::number(length) + "\r\n\r\n";
        // Each client sends half of its declared body, 3,145,216 bytes, and never the rest.
        const QByteArray half(int(length / 2), ' ');
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        QList<QByteArray> answers(40);
        for (int i = 0; i < 40; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            QTcpSocket* c = client.get();
            connect(c, &QTcpSocket::readyRead, this,
                    [&answers, c, i] { answers[i] += c->readAll(); });
            c->connectToHost(QHostAddress::LocalHost, server.port);
            QVERIFY(c->waitForConnected(5000));
            // The head first: a refusal comes at once, before the body would reset it.
            c->write(head);
            QTest::qWait(30);
            // A client that already has an answer, the 503 refusal, sends no body.
            if (answers[i].isEmpty()) c->write(half);
            clients.push_back(std::move(client));
            // The short pauses let the server admit or refuse each head in turn.
            QTest::qWait(20);
        }
        // With about ten bodies admitted, some thirty of the forty clients must be refused; the
        // check accepts 29 or more.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::count_if(answers.begin(), answers.end(),
                          [](const QByteArray& a) { return a.startsWith("HTTP/1.1 503"); }) >= 29,
            20000);
        // The pause lets the last half bodies be read before the peak is taken.
        QTest::qWait(500);
        const qint64 peak = statusKiB(server.pid(), "VmHWM:");
        const auto refused = std::count_if(answers.begin(), answers.end(), [](const QByteArray& a) {
            return a.startsWith("HTTP/1.1 503");
        });
        qInfo(
            "server memory: idle %lld KiB, peak with 40 half-sent 6 MiB bodies %lld KiB; %lld "
            "refused 503",
            idle, peak, qlonglong(refused));
        // Ten bodies fit the 64 MiB; each holds half of its 6 MiB: some 30 MiB, and no more.
        QVERIFY2(peak - idle < 100 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(peak - idle)));
        // The server still answers a new request while all forty connections are held open.
        QCOMPARE(HttpProbe(server.port).get(QStringLiteral("/api/health")).status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_server_process.moc"
