#include "database.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QDir>
#include <QSqlError>

namespace {
// Gives each Database its own connection name, since Qt registers connections by name.
QAtomicInt connectionCounter;
}

const QList<Migration>& Database::migrations() {
    static const QList<Migration> steps{
        // 1: accounts and sessions.
        Migration{{
            QStringLiteral(R"(CREATE TABLE accounts (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                name TEXT NOT NULL,
                email TEXT NOT NULL,
                email_key TEXT NOT NULL UNIQUE,
                phone TEXT,
                avatar TEXT,
                role TEXT NOT NULL DEFAULT 'client' CHECK (role IN ('client', 'admin')),
                credits INTEGER NOT NULL DEFAULT 0 CHECK (credits >= 0),
                credits_expiry TEXT,
                password_hash TEXT NOT NULL,
                created_at TEXT NOT NULL))"),
            QStringLiteral(R"(CREATE TABLE sessions (
                token_hash BLOB PRIMARY KEY,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                created_at TEXT NOT NULL,
                expires_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX sessions_by_account ON sessions(account_id)"),
        }},
    };
    return steps;
}

Database::Database(const QString& path, const QList<Migration>& steps)
    : m_connectionName(QStringLiteral("vantiro-%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        throw DatabaseError(QStringLiteral("cannot create the directory %1").arg(file.absolutePath()).toStdString());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    // Waits up to 5000 ms for another connection's lock before a statement fails as busy.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!m_db.open())
        throw DatabaseError(QStringLiteral("cannot open the database %1: %2").arg(path, m_db.lastError().text()).toStdString());
    exec(QStringLiteral("PRAGMA journal_mode = WAL"));
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    migrate(steps);
}

Database::~Database() {
    // Statements and the handle are released first, because removeDatabase expects no query or
    // handle of that connection to remain in use.
    m_statements.clear();
    m_transient.reset();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

int Database::schemaVersion() {
    QSqlQuery& q = exec(QStringLiteral("PRAGMA user_version"));
    return q.next() ? q.value(0).toInt() : 0;
}

void Database::migrate(const QList<Migration>& steps) {
    const int current = schemaVersion();
    if (current > steps.size())
        throw DatabaseError(QStringLiteral("the database schema (version %1) is newer than this server (version %2)")
                                .arg(current)
                                .arg(steps.size())
                                .toStdString());
    // Each step commits together with its version bump, so a failing step rolls back and leaves
    // user_version at the last completed step, e.g. at 3 when step 4 fails.
    for (int version = current + 1; version <= steps.size(); ++version) {
        transaction([&] {
            for (const QString& statement : steps[version - 1].statements) exec(statement);
            // PRAGMA takes no bound values; the version is a number from this code.
            exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
        });
    }
}

QSqlQuery& Database::exec(const QString& sql, std::initializer_list<QVariant> values) {
    auto cached = m_statements.find(sql);
    if (cached != m_statements.end()) {
        // finish releases the previous result set before re-executing, which is why an earlier
        // answer for the same SQL stops being valid.
        cached->second.finish();
        return execPrepared(cached->second, sql, values);
    }
    QSqlQuery prepared(m_db);
    if (!prepared.prepare(sql))
        throw DatabaseError(QStringLiteral("prepare failed: %1 [%2]").arg(prepared.lastError().text(), sql).toStdString());
    // Only plain queries are kept; a schema change prepares everything anew.
    static const QStringList schemaChanges{QStringLiteral("CREATE"), QStringLiteral("ALTER"), QStringLiteral("DROP")};
    static const QStringList oneOff{QStringLiteral("PRAGMA"), QStringLiteral("BEGIN"), QStringLiteral("COMMIT")};
    const auto startsWithAny = [&sql](const QStringList& verbs) {
        return std::any_of(verbs.begin(), verbs.end(), [&sql](const QString& verb) { return sql.startsWith(verb); });
    };
    // Verbs are matched case-sensitively at the start of the text; the cache is emptied because
    // its statements were prepared against the previous schema.
    if (startsWithAny(schemaChanges)) m_statements.clear();
    if (startsWithAny(schemaChanges) || startsWithAny(oneOff)) {
        m_transient.emplace(std::move(prepared));
        return execPrepared(*m_transient, sql, values);
    }
    auto [inserted, ok] = m_statements.emplace(sql, std::move(prepared));
    return execPrepared(inserted->second, sql, values);
}

QSqlQuery& Database::execPrepared(QSqlQuery& query, const QString& sql, std::initializer_list<QVariant> values) {
    // Values bind by position: the first value goes to the first placeholder.
    for (int i = 0; const QVariant& value : values) query.bindValue(i++, value);
    if (!query.exec())
        throw DatabaseError(QStringLiteral("query failed: %1 [%2]").arg(query.lastError().text(), sql).toStdString());
    return query;
}

void Database::begin() {
    // IMMEDIATE takes the write lock at the start, so a busy database is met here, under the busy
    // timeout, rather than midway through the work.
    if (m_depth++ == 0) exec(QStringLiteral("BEGIN IMMEDIATE"));
}

void Database::commit() {
    if (--m_depth == 0) exec(QStringLiteral("COMMIT"));
}

void Database::rollback() {
    // Inner levels only count down: a throw at depth 2 drops to 1 here, is rethrown, and the outer
    // rollback at 1 runs ROLLBACK. A separate query with its result ignored keeps this from
    // throwing while an exception is already propagating.
    if (--m_depth == 0) {
        QSqlQuery query(m_db);
        query.exec(QStringLiteral("ROLLBACK"));
    }
}
