#include <QProcess>
#include <QTcpServer>
#include <QtTest>

// The vantiro-server executable: its settings, its start-up lines, what it never prints.
class TestServerProcess : public QObject {
    Q_OBJECT

    static QString freePort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return QString::number(probe.serverPort());
    }

private Q_SLOTS:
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
        QTest::newRow("other database")
            << QStringList{"--database", "postgresql://db/vantiro"} << ""
            << "--database";
        QTest::newRow("missing installer dir")
            << QStringList{"--installer-dir", "/nonexistent/dir"} << ""
            << "--installer-dir";
        QTest::newRow("unknown flag") << QStringList{"--frobnicate"} << ""
                                      << "frobnicate";
    }
    void badSettingsStopTheStart() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, env);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QProcess server;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!env.isEmpty()) environment.insert(env.section(u'=', 0, 0), env.section(u'=', 1));
        server.setProcessEnvironment(environment);
        server.start(QStringLiteral(VANTIRO_SERVER_BIN),
                     arguments + QStringList{"--data-dir", dir.path()});
        QVERIFY(server.waitForFinished(10000));
        QVERIFY(server.exitCode() != 0);
        const QString err = QString::fromUtf8(server.readAllStandardError()).trimmed();
        QCOMPARE(err.count(u'\n'), 0);  // one line
        QVERIFY2(err.contains(message), qPrintable(err));
    }

    void helpListsEverySetting() {
        QProcess server;
        server.start(QStringLiteral(VANTIRO_SERVER_BIN), {QStringLiteral("--help")});
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitCode(), 0);
        const QString help = QString::fromUtf8(server.readAllStandardOutput());
        for (const char* name :
             {"--listen", "VANTIRO_LISTEN", "--data-dir", "--database", "VANTIRO_DATABASE_URL",
              "--admin-email", "--admin-password", "--welcome-credits", "--welcome-validity-days",
              "--default-sender", "--app-version", "--installer-dir"})
            QVERIFY2(help.contains(QLatin1String(name)), name);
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
        QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput()).contains("listening") ||
                                     server.state() != QProcess::Running,
                                 10000);
        QCOMPARE(server.state(), QProcess::Running);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("vantiro.db"))));
        server.terminate();
        QVERIFY(server.waitForFinished(10000));
        QCOMPARE(server.exitStatus(), QProcess::NormalExit);
        QCOMPARE(server.exitCode(), 0);
        const QByteArray everything =
            output + server.readAllStandardOutput() + server.readAllStandardError();
        QVERIFY(everything.contains("root@vantiro.test"));
        QVERIFY(!everything.contains(password.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestServerProcess)
#include "tst_server_process.moc"
