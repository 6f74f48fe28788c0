/*
 * Checks what the server's database keeps when the server restarts on the same data, and how
 * numbered migrations move a file's schema forward. The first three tests run a whole server
 * through ServerFixture, restart it and query its Database directly. The last three open Database
 * on a file in a temporary directory with explicit migration lists. Each of those closes its
 * instance at the end of an inner block before the file is opened again.
 */
#include <QtTest>

#include "server_fixture.h"

// What the server keeps across restarts, and how its schema moves forward.
class TestServerStorage : public QObject {
    Q_OBJECT

    static int count(Database& db, const QString& sql) {
        // Returns the first column of the first row as an int, or -1 when the query yields no row,
        // so a missing result can never pass as a count of 0.
        QSqlQuery& q = db.exec(sql);
        return q.next() ? q.value(0).toInt() : -1;
    }

private Q_SLOTS:
    void dataSurvivesARestart() {
        ServerFixture fx;
        const QString token =
            fx.registerClient(QStringLiteral("kept@vantiro.test"), QStringLiteral("secret9"));
        fx.restart();
        // The token issued before the restart must still be accepted, so the session has to
        // outlive the server process.
        QCOMPARE(fx.probe->get(QStringLiteral("/api/auth/me"), token).status, 200);
        QCOMPARE(fx.probe
                     ->post(QStringLiteral("/api/auth/login"),
                            R"({"email":"kept@vantiro.test","password":"secret9"})")
                     .status,
                 200);
        // SQLite reports 1 here only when foreign-key enforcement is on for this connection, so
        // the restarted connection must have turned it on again.
        QCOMPARE(count(fx.server->database(), QStringLiteral("PRAGMA foreign_keys")), 1);
        QSqlQuery& mode = fx.server->database().exec(QStringLiteral("PRAGMA journal_mode"));
        QVERIFY(mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
    }

    void firstAdministratorIsCreatedOnce() {
        ServerFixture fx;
        QVERIFY(fx.server->createdFirstAdmin());
        fx.restart();
        // After the restart the account already exists, so no second administrator is made; the
        // count below proves there is no duplicate.
        QVERIFY(!fx.server->createdFirstAdmin());
        QCOMPARE(count(fx.server->database(),
                       QStringLiteral("SELECT COUNT(*) FROM accounts WHERE role = 'admin'")),
                 1);
        // These credentials must come from the fixture's default settings, since nothing else in
        // the test creates them.
        const auto login =
            fx.probe->post(QStringLiteral("/api/auth/login"),
                           R"({"email":"admin@vantiro.test","password":"admin-secret-42"})");
        QCOMPARE(login.status, 200);
        QCOMPARE(login.json()
                     .value(QStringLiteral("user"))
                     .toObject()
                     .value(QStringLiteral("role"))
                     .toString(),
                 QStringLiteral("admin"));
    }

    void noAdministratorWithoutSettings() {
        ServerSettings settings = ServerFixture::defaults();
        // With both the email and the password empty, no account of any kind is created.
        settings.adminEmail.clear();
        settings.adminPassword.clear();
        ServerFixture fx(settings);
        QVERIFY(!fx.server->createdFirstAdmin());
        QCOMPARE(count(fx.server->database(), QStringLiteral("SELECT COUNT(*) FROM accounts")), 0);
    }

    void olderFileMigratesForward() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.db"));
        // One migration brings a new file to version 1; v2 below, with two, reaches version 2.
        const QList<Migration> v1{
            Migration{{QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)")}}};
        {
            Database db(path, v1);
            QCOMPARE(db.schemaVersion(), 1);
            db.exec(QStringLiteral("INSERT INTO notes (text) VALUES (?)"),
                    {QStringLiteral("gardée")});
        }
        // v2 repeats v1 and appends one step, so a file already at version 1 runs only the ALTER
        // TABLE.
        const QList<Migration> v2 =
            v1 + QList<Migration>{Migration{{QStringLiteral(
                     "ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0")}}};
        Database db(path, v2);
        QCOMPARE(db.schemaVersion(), 2);
        QSqlQuery& q = db.exec(QStringLiteral("SELECT text, pinned FROM notes"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toString(), QStringLiteral("gardée"));
        // The row written under version 1 receives the new column's default of 0.
        QCOMPARE(q.value(1).toInt(), 0);
    }

    void failedMigrationChangesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("half.db"));
        const QList<Migration> v1{Migration{{QStringLiteral("CREATE TABLE a (id INTEGER)")}}};
        { Database db(path, v1); }
        // The first statement would succeed on its own, so finding no table b afterwards shows the
        // whole migration is undone when its second statement fails.
        const QList<Migration> broken =
            v1 + QList<Migration>{Migration{{QStringLiteral("CREATE TABLE b (id INTEGER)"),
                                             QStringLiteral("THIS IS NOT SQL")}}};
        QVERIFY_THROWS_EXCEPTION(DatabaseError, Database(path, broken));
        Database db(path, v1);
        QCOMPARE(db.schemaVersion(), 1);
        QCOMPARE(count(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'b'")),
                 0);
    }

    void newerFileIsRefused() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("new.db"));
        {
            Database db(path);
            // Marks the file as newer than the version the next open expects.
            db.exec(QStringLiteral("PRAGMA user_version = 99"));
        }
        try {
            Database db(path);
            // Reached only if opening the file did not throw.
            QFAIL("a newer schema must be refused");
        } catch (const DatabaseError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QLatin1String("newer")));
        }
    }
};

QTEST_GUILESS_MAIN(TestServerStorage)
#include "tst_server_storage.moc"
