/*
 * Tests the server's storage layer: data kept across restarts through ServerFixture, first-run
 * seeding of an administrator and a demo account, schema migrations applied by Database from an
 * ordered Migration list, nested and failing transactions, the bulk inserter, and copying an
 * installation from SQLite to PostgreSQL with runCopyData. Each test runs on whichever engine
 * test_database::postgres() selects, and cases tied to one engine skip themselves with QSKIP.
 * Databases come from fresh(), which puts SQLite files in the shared temporary directory and
 * records PostgreSQL databases so cleanupTestCase can drop them. Several tests open one path
 * twice, first inside a block that closes it, then again with a longer migration list.
 */
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include "server_fixture.h"
#include "storage/copy_data.h"

namespace {
// One migration of two statements. The deferred reference lets an insert into links succeed and
// fail only at COMMIT, which failingCommitRollsBack depends on; the bulk test uses links as a
// table with no id column.
const QList<Migration> kNotes{Migration{{
    QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)"),
    // A reference checked at COMMIT: a row that breaks it makes the COMMIT itself fail.
    QStringLiteral(
        "CREATE TABLE links (note_id INTEGER REFERENCES notes(id) DEFERRABLE INITIALLY DEFERRED)"),
}}};

// Note texts in id order, which in these tests is insertion order; an empty table gives an empty
// list. Used after rollbacks to show exactly which rows survived.
QStringList texts(Database& db) {
    QStringList list;
    for (const Row& row : db.all(QStringLiteral("SELECT text FROM notes ORDER BY id")))
        list.append(row.text(0));
    return list;
}
}  // namespace

// What the server keeps across restarts, how its schema moves forward, and how its
// transactions behave when something fails.
class TestStorage : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Each PostgreSQL database fresh() made, kept for cleanupTestCase. SQLite files need no entry
    // because they live inside dir and go with it.
    QList<DatabaseUrl> created;

    // A new empty database of the engine the tests run on.
    DatabaseUrl fresh(const QString& name) {
        // On SQLite the name becomes a file in dir, so each test needs its own name or two tests
        // share one file. On PostgreSQL the name is ignored and test_database::create() picks the
        // database.
        if (!test_database::postgres()) return DatabaseUrl::sqliteFile(dir.filePath(name + ".db"));
        created.append(test_database::create());
        return created.last();
    }

private Q_SLOTS:
    // QtTest calls this once after every test has run, so databases from skipped or failed tests
    // are dropped too.
    void cleanupTestCase() {
        for (const DatabaseUrl& url : created) test_database::drop(url);
    }

    // The token issued before the restart must still be accepted afterwards, and the password must
    // still log in.
    void dataSurvivesARestart() {
        ServerFixture fx;
        const QString token =
            fx.registerClient(QStringLiteral("kept@vantiro.test"), QStringLiteral("secret9"));
        fx.restart();
        QCOMPARE(fx.probe->get(QStringLiteral("/api/auth/me"), token).status, 200);
        QCOMPARE(fx.probe
                     ->post(QStringLiteral("/api/auth/login"),
                            R"({"email":"kept@vantiro.test","password":"secret9"})")
                     .status,
                 200);
        if (test_database::postgres()) return;
        QCOMPARE(fx.db().integer(QStringLiteral("PRAGMA foreign_keys")), 1);
        QCOMPARE(fx.db().one(QStringLiteral("PRAGMA journal_mode"))->text(0),
                 QStringLiteral("wal"));
    }

    // createdFirstAdmin() is true only on the start that inserted the administrator; after the
    // restart it is false and there is still one admin row, not two.
    void firstAdministratorIsCreatedOnce() {
        ServerFixture fx;
        QVERIFY(fx.server->createdFirstAdmin());
        fx.restart();
        QVERIFY(!fx.server->createdFirstAdmin());
        QCOMPARE(
            fx.db().integer(QStringLiteral("SELECT COUNT(*) FROM accounts WHERE role = 'admin'")),
            1);
        // The e-mail and password here must match the administrator settings in
        // ServerFixture::defaults().
        const auto login =
            fx.probe->post(QStringLiteral("/api/auth/login"),
                           R"({"email":"admin@vantiro.test","password":"admin-secret-42"})");
        QCOMPARE(login.status, 200);
        QCOMPARE(login.json()["user"].toObject()["role"].toString(), QStringLiteral("admin"));
    }

    // With both administrator settings empty, no account of any kind is created, not merely no
    // admin.
    void noAdministratorWithoutSettings() {
        ServerSettings settings = ServerFixture::defaults();
        settings.adminEmail.clear();
        settings.adminPassword.clear();
        ServerFixture fx(settings);
        QVERIFY(!fx.server->createdFirstAdmin());
        QCOMPARE(fx.db().integer(QStringLiteral("SELECT COUNT(*) FROM accounts")), 0);
    }

    // The restart comes before any check, so seeding twice would show up as doubled figures, for
    // example 40 contacts instead of 20.
    void demoAccountIsSeededOnce() {
        ServerSettings settings = ServerFixture::defaults();
        settings.demoEmail = QStringLiteral("demo@vantiro.test");
        settings.demoPassword = QStringLiteral("demo-pass");
        ServerFixture fx(settings);
        fx.restart();
        const QString token =
            fx.signIn(QStringLiteral("demo@vantiro.test"), QStringLiteral("demo-pass"));
        const QJsonObject dashboard = fx.probe->get(QStringLiteral("/api/dashboard"), token).json();
        QCOMPARE(dashboard["credits"].toInt(), 200);
        QCOMPARE(dashboard["total_sent"].toInt(), 30);
        QCOMPARE(dashboard["pending_senders"].toInt(), 1);
        // The credits must expire more than 59 days from now.
        QVERIFY(QDateTime::fromString(dashboard["credits_expiry"].toString(), Qt::ISODate) >
                QDateTime::currentDateTimeUtc().addDays(59));
        QCOMPARE(fx.probe->get(QStringLiteral("/api/contacts"), token)
                     .json()["contacts"]
                     .toArray()
                     .size(),
                 20);
        QCOMPARE(fx.probe->get(QStringLiteral("/api/standard-messages"), token)
                     .json()["messages"]
                     .toArray()
                     .size(),
                 3);
        QCOMPARE(
            fx.probe->get(QStringLiteral("/api/senders"), token).json()["senders"].toArray().size(),
            2);
        // Every status in the first 100 history entries is collected; each of the four statuses
        // must appear at least once, and QVERIFY2 names the missing one.
        QSet<QString> statuses;
        for (const QJsonValue& m :
             fx.probe->get(QStringLiteral("/api/sms/history?limit=100"), token)
                 .json()["messages"]
                 .toArray())
            statuses.insert(m["status"].toString());
        for (const char* status : {"delivered", "failed", "sent", "uncertain"})
            QVERIFY2(statuses.contains(QLatin1String(status)), status);
    }

    // A second demo e-mail on the same data: its sender names and Trans Ids are already held by
    // the first demo account, yet the server starts and the new account gets its full balance.
    void secondDemoAccountOnTheSameData() {
        // A data directory of its own, and on PostgreSQL a database of its own, so that first and
        // second open the same data.
        QTemporaryDir data;
        ServerSettings settings = ServerFixture::defaults();
        settings.dataDir = data.path();
        if (test_database::postgres()) settings.databaseUrl = fresh(QString()).toString();
        settings.demoEmail = QStringLiteral("demo@vantiro.test");
        settings.demoPassword = QStringLiteral("demo-pass");
        { ServerFixture first(settings); }
        settings.demoEmail = QStringLiteral("demo2@vantiro.test");
        ServerFixture second(settings);
        const QString token =
            second.signIn(QStringLiteral("demo2@vantiro.test"), QStringLiteral("demo-pass"));
        const QJsonObject dashboard =
            second.probe->get(QStringLiteral("/api/dashboard"), token).json();
        QCOMPARE(dashboard["credits"].toInt(), 200);
        QCOMPARE(dashboard["total_sent"].toInt(), 30);
        // The sender names belong to the first demo account, so the second gets none, while
        // credits and totals match the first account's.
        QCOMPARE(second.probe->get(QStringLiteral("/api/senders"), token)
                     .json()["senders"]
                     .toArray()
                     .size(),
                 0);
    }

    // The schema version equals the number of migrations applied: one after v1, two after v2. The
    // row written under v1 must survive, and the new column takes its default 0.
    void olderFileMigratesForward() {
        const DatabaseUrl path = fresh(QStringLiteral("old"));
        const QList<Migration> v1{
            Migration{{QStringLiteral("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)")}}};
        {
            // The block closes this connection before the path is reopened with v2.
            Database db(path, v1);
            QCOMPARE(db.schemaVersion(), 1);
            db.run(QStringLiteral("INSERT INTO notes (text) VALUES (?)"),
                   {QStringLiteral("gardée")});
        }
        const QList<Migration> v2 =
            v1 + QList<Migration>{Migration{{QStringLiteral(
                     "ALTER TABLE notes ADD COLUMN pinned INTEGER NOT NULL DEFAULT 0")}}};
        Database db(path, v2);
        QCOMPARE(db.schemaVersion(), 2);
        const auto row = db.one(QStringLiteral("SELECT text, pinned FROM notes"));
        QVERIFY(row);
        QCOMPARE(row->text(0), QStringLiteral("gardée"));
        QCOMPARE(row->integer(1), 0);
    }

    // The credits given at registration before they had a transaction row get one: what the rows
    // do not explain of a balance.
    void welcomeCreditsGetTheirRow() {
        const DatabaseUrl path = fresh(QStringLiteral("welcome"));
        // Only the first three migrations, so the accounts are written as they were before the
        // later migrations ran; opening with the full list below runs the rest.
        const QList<Migration> before = Database::migrations().mid(0, 3);
        {
            Database db(path, before);
            const char* insert =
                "INSERT INTO accounts (name, email, email_key, role, credits, password_hash, "
                "created_at) VALUES (?, ?, ?, ?, ?, 'x', ?)";
            // Three accounts: fresh holds 20 credits, sent 15, admin 0. The credits % 9 day digit
            // gives each account its own created_at, so the last column below can only match its
            // own account.
            for (const auto& [email, role, credits] :
                 {std::tuple{"fresh", "client", 20}, std::tuple{"sent", "client", 15},
                  std::tuple{"admin", "admin", 0}})
                db.insert(QString::fromLatin1(insert),
                          {QString::fromLatin1(email), QString::fromLatin1(email),
                           QString::fromLatin1(email), QString::fromLatin1(role), credits,
                           QStringLiteral("2026-01-0%1T08:00:00Z").arg(credits % 9)});
            // The single debit of -5 means sent once had 15 - (-5) = 20 credits, which no row
            // explains.
            db.run(
                QStringLiteral("INSERT INTO transactions (account_id, type, credits, note, "
                               "created_at) SELECT id, 'debit', -5, 'Envoi SMS', "
                               "'2026-01-10T08:00:00Z' FROM accounts WHERE email = 'sent'"));
        }
        Database db(path);
        QStringList rows;
        for (const Row& row : db.all(QStringLiteral(
                 "SELECT a.email, t.type, t.credits, t.note, t.created_at = a.created_at FROM "
                 "transactions t JOIN accounts a ON a.id = t.account_id ORDER BY a.id, t.id")))
            rows.append(QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(row.text(0), row.text(1))
                            .arg(row.integer(2))
                            .arg(row.text(3))
                            .arg(row.integer(4)));
        // Ordered by account, then row: fresh gets a topup of 20 with no other rows; sent keeps
        // its earlier debit and gains a topup of 20, the part its rows left unexplained; admin,
        // with 0 credits, gets nothing. The 1 shows the topup carries the account's created_at.
        QCOMPARE(rows,
                 (QStringList{"fresh topup 20 Crédits de bienvenue 1", "sent debit -5 Envoi SMS 0",
                              "sent topup 20 Crédits de bienvenue 1"}));
        // The full migration list also leaves three active credit packs.
        QCOMPARE(db.integer(QStringLiteral("SELECT COUNT(*) FROM credit_packs WHERE active = 1")),
                 3);
    }

    // The broken migration's first statement is valid, yet table b must not exist and the version
    // stays 1: a migration is applied whole or not at all.
    void failedMigrationChangesNothing() {
        const DatabaseUrl path = fresh(QStringLiteral("half"));
        const QList<Migration> v1{Migration{{QStringLiteral("CREATE TABLE a (id INTEGER)")}}};
        { Database db(path, v1); }
        const QList<Migration> broken =
            v1 + QList<Migration>{Migration{{QStringLiteral("CREATE TABLE b (id INTEGER)"),
                                             QStringLiteral("THIS IS NOT SQL")}}};
        QVERIFY_THROWS_EXCEPTION(DatabaseError, Database(path, broken));
        Database db(path, v1);
        QCOMPARE(db.schemaVersion(), 1);
        QVERIFY(db.tables().contains(QStringLiteral("a")));
        QVERIFY(!db.tables().contains(QStringLiteral("b")));
    }

    void newerFileIsRefused() {
        const DatabaseUrl path = fresh(QStringLiteral("new"));
        {
            Database db(path);
            db.run(test_database::postgres()
                       ? QStringLiteral("UPDATE schema_version SET version = 99")
                       : QStringLiteral("PRAGMA user_version = 99"));
        }
        try {
            Database db(path);
            // Reached only if opening did not throw.
            QFAIL("a newer schema must be refused");
        } catch (const DatabaseError& e) {
            // The error text must say the schema is newer.
            QVERIFY(QString::fromUtf8(e.what()).contains(QLatin1String("newer")));
        }
    }

    // The same SQL run again while its earlier answer is still being read: both answers whole.
    void answersAreNeverRewound() {
        // Each inner texts() call runs the same SQL while the outer loop is still walking its
        // answer: every inner call must see all three rows and the outer loop a, b, c.
        Database db(fresh(QStringLiteral("rewind")), kNotes);
        for (const char* text : {"a", "b", "c"})
            db.run(QStringLiteral("INSERT INTO notes (text) VALUES (?)"), {text});
        QStringList outer;
        for (const Row& row : db.all(QStringLiteral("SELECT text FROM notes ORDER BY id"))) {
            outer.append(row.text(0));
            QCOMPARE(texts(db).size(), 3);
        }
        QCOMPARE(outer, (QStringList{"a", "b", "c"}));
    }

    // A failure inside an inner block that the outer block catches undoes the inner writes only.
    void innerFailureCaughtOutsideUndoesOnlyTheInnerWrites() {
        // depth() counts open transaction levels: 1 inside the outer block, 0 after it commits.
        // The inner exception is caught by the outer block, so only 'inner' is undone.
        Database db(fresh(QStringLiteral("nested")), kNotes);
        db.transaction([&] {
            db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('outer before')"));
            try {
                db.transaction([&] {
                    db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('inner')"));
                    throw std::runtime_error("inner rule refused");
                });
            } catch (const std::runtime_error&) {
            }
            QCOMPARE(db.depth(), 1);
            db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('outer after')"));
        });
        QCOMPARE(db.depth(), 0);
        QCOMPARE(texts(db), (QStringList{"outer before", "outer after"}));
    }

    // BEGIN waits for another connection's write lock until the busy time-out, then throws;
    // nothing changed and the next transaction works.
    void beginThatTimesOutChangesNothing() {
        // SQLite only. DatabaseOptions{100} sets a short busy time-out so the blocked BEGIN gives
        // up quickly.
        if (test_database::postgres()) QSKIP("SQLite's busy time-out");
        const QString path = dir.filePath(QStringLiteral("busy.db"));
        Database db(path, kNotes, DatabaseOptions{100});
        {
            // A separate Qt connection named other holds the write lock with BEGIN IMMEDIATE.
            QSqlDatabase other =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            other.setDatabaseName(path);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            bool ran = false;
            QVERIFY_THROWS_EXCEPTION(DatabaseError, db.transaction([&] {
                ran = true;
                db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('blocked')"));
            }));
            // The body never ran: BEGIN itself failed, and no level was left open.
            QVERIFY(!ran);
            QCOMPARE(db.depth(), 0);
            // The lock is released, the query finished and the connection closed inside the block,
            // so both objects are gone before removeDatabase; Qt warns when a connection still in
            // use is removed.
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
            lock.finish();
            other.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        db.transaction(
            [&] { db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('later')")); });
        QCOMPARE(texts(db), QStringList{"later"});
    }

    // The bulk inserter writes every row across its statements' boundaries, answers the ids the
    // rows got, and writes into a table without an id column as well.
    void bulkInsertKeepsEveryRowAndItsId() {
        Database db(fresh(QStringLiteral("bulk")), kNotes);
        // 1234 rows, enough to cross the inserter's statement boundaries the comment above
        // describes.
        constexpr int kRows = 1234;
        QList<qint64> ids;
        db.transaction([&] {
            const auto notes = db.inserter(QStringLiteral("INSERT INTO notes (text) VALUES (?)"));
            for (int i = 0; i < kRows; ++i) {
                notes->bind(1, QString::number(i));
                // insert() answers the id the row received.
                ids.append(notes->insert());
            }
            notes->finish();
            const auto links =
                db.inserter(QStringLiteral("INSERT INTO links (note_id) VALUES (?)"));
            // Links reuse the notes' ids; their insert() results are ignored, since links has no
            // id column.
            for (const qint64 id : std::as_const(ids)) {
                links->bind(1, id);
                links->insert();
            }
            links->finish();
        });
        // All 1234 ids distinct, and in id order row i holds text i, so ids come back in insertion
        // order.
        QCOMPARE(QSet<qint64>(ids.begin(), ids.end()).size(), kRows);
        const QList<Row> rows = db.all(QStringLiteral("SELECT id, text FROM notes ORDER BY id"));
        QCOMPARE(rows.size(), kRows);
        for (int i = 0; i < kRows; ++i) {
            QCOMPARE(rows[i].integer(0), ids[i]);
            QCOMPARE(rows[i].text(1), QString::number(i));
        }
        // The join counts only links whose note exists, so 1234 shows every link found its note.
        QCOMPARE(db.integer(QStringLiteral("SELECT COUNT(*) FROM links JOIN notes ON notes.id = "
                                           "links.note_id")),
                 qint64(kRows));
    }

    // An id once given is never given again by the bulk inserter (AUTOINCREMENT), even when the
    // rows that had the largest ones were removed, and a failed statement writes no row.
    void bulkInsertNeverGivesAnIdTwice() {
        Database db(fresh(QStringLiteral("bulk-ids")),
                    {Migration{{QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY "
                                               "AUTOINCREMENT, name TEXT NOT NULL UNIQUE)")}}});
        // Inserts names item from to item from+count-1 in one transaction and returns their ids.
        const auto add = [&](int from, int count) {
            QList<qint64> ids;
            db.transaction([&] {
                const auto items =
                    db.inserter(QStringLiteral("INSERT INTO items (name) VALUES (?)"));
                for (int i = from; i < from + count; ++i) {
                    items->bind(1, QStringLiteral("item %1").arg(i));
                    ids.append(items->insert());
                }
                items->finish();
            });
            return ids;
        };
        const QList<qint64> first = add(0, 150);
        // Keeps the ten smallest ids and deletes the other 140, including the largest.
        db.run(QStringLiteral("DELETE FROM items WHERE id > ?"), {first[9]});
        const QList<qint64> second = add(150, 3);
        // The new ids lie past every id ever given, even the deleted ones, and are consecutive:
        // three rows differ by 2. Count: 10 kept + 3 new = 13.
        QVERIFY(second.first() > first.last());
        QCOMPARE(second.last() - second.first(), 2);
        QCOMPARE(db.integer(QStringLiteral("SELECT COUNT(*) FROM items")), 13);
        // A name already there: the whole transaction goes, and the next ids still follow.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, add(0, 1));
        QCOMPARE(db.integer(QStringLiteral("SELECT COUNT(*) FROM items")), 13);
        QVERIFY(add(500, 1).first() > second.last());
    }

    // A COMMIT that fails rolls everything back and throws; the next transaction commits.
    void failingCommitRollsBack() {
        // Note 999 does not exist, but the deferred check lets both inserts pass; COMMIT then
        // fails, throws DatabaseError and undoes both rows.
        Database db(fresh(QStringLiteral("commit")), kNotes);
        QVERIFY_THROWS_EXCEPTION(DatabaseError, db.transaction([&] {
            db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('half')"));
            db.run(
                QStringLiteral("INSERT INTO links (note_id) VALUES (999)"));  // refused at COMMIT
        }));
        // No level stays open, so the next transaction starts at depth 0 and commits normally.
        QCOMPARE(db.depth(), 0);
        QVERIFY(texts(db).isEmpty());
        QCOMPARE(db.integer(QStringLiteral("SELECT COUNT(*) FROM links")), 0);
        db.transaction(
            [&] { db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('whole')")); });
        QCOMPARE(texts(db), QStringList{"whole"});
    }

    // An installation moves from its SQLite file to PostgreSQL: every row with its id, the
    // accounts' passwords and sessions, the sequences past the largest ids; a target that holds
    // data is refused.
    void copyFromSqliteKeepsEverything() {
        // The source is an SQLite installation seeded with the demo account; its token and history
        // are saved, and the block closes it before copying.
        if (!test_database::postgres()) QSKIP("a PostgreSQL server");
        QTemporaryDir data;
        ServerSettings settings = ServerFixture::defaults();
        settings.dataDir = data.path();
        settings.databaseUrl = QStringLiteral("sqlite:") + data.filePath(QStringLiteral("old.db"));
        settings.demoEmail = QStringLiteral("demo@vantiro.test");
        settings.demoPassword = QStringLiteral("demo-pass");
        QString token;
        QJsonObject history;
        {
            ServerFixture old(settings);
            token = old.signIn(settings.demoEmail, settings.demoPassword);
            history = old.probe->get(QStringLiteral("/api/sms/history?limit=500"), token).json();
        }
        const DatabaseUrl target = fresh(QStringLiteral("copy"));
        const QString source = settings.databaseUrl;
        // Runs the copy as from the command line, captures its error output, and returns the exit
        // code with that text.
        const auto copy = [&] {
            QString out;
            QString err;
            QTextStream outStream(&out);
            QTextStream errStream(&err);
            const int code = runCopyData(
                {QStringLiteral("--from"), source, QStringLiteral("--to"), target.toString()},
                outStream, errStream);
            return std::pair{code, err};
        };
        // Exit code 0 on an empty target.
        QCOMPARE(copy().first, 0);

        settings.databaseUrl = target.toString();
        // Without a demo e-mail the moved server seeds nothing, so the demo account it holds can
        // only have come from the copy.
        settings.demoEmail.clear();
        ServerFixture moved(settings);
        // The old token still works and shows the same history: sessions and messages were copied
        // with their ids.
        QCOMPARE(moved.probe->get(QStringLiteral("/api/sms/history?limit=500"), token).json(),
                 history);
        // The demo password still signs in, so the password hashes were copied.
        QVERIFY(!moved.signIn(QStringLiteral("demo@vantiro.test"), QStringLiteral("demo-pass"))
                     .isEmpty());
        // New rows take ids past the copied ones.
        const qint64 largest = moved.db().integer(QStringLiteral("SELECT MAX(id) FROM accounts"));
        // A new account takes an id past the largest copied one, so the copy moved the sequences
        // forward.
        moved.registerClient(QStringLiteral("after@vantiro.test"));
        QVERIFY(moved.db().integer(QStringLiteral(
                    "SELECT id FROM accounts WHERE email = 'after@vantiro.test'")) > largest);

        // The target now holds data: exit code 1 and an error saying it is not empty.
        const auto [code, error] = copy();
        QCOMPARE(code, 1);
        QVERIFY2(error.contains(QLatin1String("is not empty")), qPrintable(error));
    }

    // The PostgreSQL server drops the connection: the next statement says the database is
    // unavailable (nothing half-written), and a later one connects again by itself.
    void lostServerIsReachedAgain() {
        // PostgreSQL only. The maintenance connection ends every backend on this database,
        // including the one db holds.
        if (!test_database::postgres()) QSKIP("a PostgreSQL server");
        const DatabaseUrl url = fresh(QStringLiteral("lost"));
        Database db(url, kNotes);
        db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('avant')"));
        test_database::maintain(
            QStringLiteral(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1'")
                .arg(url.name));
        // The next statement reports DatabaseUnavailable and leaves no transaction level open.
        QVERIFY_THROWS_EXCEPTION(DatabaseUnavailable, db.transaction([&] {
            db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('perdu')"));
        }));
        QCOMPARE(db.depth(), 0);
        // Retries for up to 5000 ms until a read succeeds and shows only avant, so perdu was never
        // written.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The lambda runs on each retry; an unavailable database counts as not yet.
                try {
                    return texts(db) == QStringList{"avant"};
                } catch (const DatabaseUnavailable&) {
                    return false;
                }
            }(),
            5000);
        // Once reconnected, writes work again without reopening the Database.
        db.run(QStringLiteral("INSERT INTO notes (text) VALUES ('après')"));
        QCOMPARE(texts(db), (QStringList{"avant", "après"}));
    }
};

// Builds main with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStorage)
#include "tst_storage.moc"
