#include "storage/database.h"

#include <sqlite3.h>
#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

QAtomicInt connectionCounter;

bool startsWithVerb(const QString& sql, std::initializer_list<const char*> verbs) {
    const QString head = sql.trimmed().left(16).toUpper();
    for (const char* verb : verbs)
        if (head.startsWith(QLatin1String(verb))) return true;
    return false;
}

}  // namespace

std::optional<QString> Row::optionalText(qsizetype column) const {
    const QVariant& value = m_values.at(column);
    if (value.isNull()) return std::nullopt;
    return value.toString();
}

std::optional<qint64> Row::optionalInteger(qsizetype column) const {
    const QVariant& value = m_values.at(column);
    if (value.isNull()) return std::nullopt;
    return value.toLongLong();
}

QVariant nullable(const std::optional<QString>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString));
}

QVariant nullable(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::LongLong));
}

// A kept prepared statement; `busy` while a call runs it (a statement in use is never shared:
// a call that finds it busy prepares its own).
struct Database::Statement {
    explicit Statement(const QSqlDatabase& db) : query(db) {}
    QSqlQuery query;
    bool busy = false;
};

Database::Database(const QString& path, const QList<Migration>& steps, Options options)
    : m_path(path),
      m_connectionName(QStringLiteral("vantiro-%1").arg(connectionCounter.fetchAndAddRelaxed(1))) {
    const QFileInfo file(path);
    if (!QDir().mkpath(file.absolutePath()))
        throw DatabaseError(QStringLiteral("cannot create the directory %1")
                                .arg(file.absolutePath())
                                .toStdString());
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
    if (!m_db.open())
        throw DatabaseError(QStringLiteral("cannot open the database %1: %2")
                                .arg(path, m_db.lastError().text())
                                .toStdString());
    runOneOff(QStringLiteral("PRAGMA journal_mode = WAL"));
    runOneOff(QStringLiteral("PRAGMA foreign_keys = ON"));
    runOneOff(QStringLiteral("PRAGMA synchronous = NORMAL"));
    migrate(steps);
}

Database::~Database() {
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

int Database::schemaVersion() {
    return static_cast<int>(integer(QStringLiteral("PRAGMA user_version")));
}

void Database::migrate(const QList<Migration>& steps) {
    const int current = schemaVersion();
    if (current > steps.size())
        throw DatabaseError(
            QStringLiteral(
                "the database schema (version %1) is newer than this server (version %2)")
                .arg(current)
                .arg(steps.size())
                .toStdString());
    for (int version = current + 1; version <= steps.size(); ++version) {
        transaction([&] {
            for (const QString& statement : steps[version - 1].statements) runOneOff(statement);
            if (steps[version - 1].code) steps[version - 1].code(*this);
            // PRAGMA takes no bound values; the version is a number from this code.
            runOneOff(QStringLiteral("PRAGMA user_version = %1").arg(version));
        });
    }
}

void Database::runOneOff(const QString& sql) {
    if (startsWithVerb(sql, {"CREATE", "ALTER", "DROP"})) m_statements.clear();
    QSqlQuery query(m_db);
    if (!query.exec(sql))
        throw DatabaseError(
            QStringLiteral("%1 [%2]").arg(query.lastError().text(), sql).toStdString());
    query.finish();
}

template <typename Read>
auto Database::execute(const QString& sql, const QVariantList& values, Read&& read) {
    // Schema statements and PRAGMAs are not kept; everything else is prepared once.
    if (startsWithVerb(sql, {"CREATE", "ALTER", "DROP", "PRAGMA"})) {
        if (startsWithVerb(sql, {"CREATE", "ALTER", "DROP"})) m_statements.clear();
        Statement once(m_db);
        if (!once.query.prepare(sql))
            throw DatabaseError(QStringLiteral("prepare failed: %1 [%2]")
                                    .arg(once.query.lastError().text(), sql)
                                    .toStdString());
        for (int i = 0; const QVariant& value : values) once.query.bindValue(i++, value);
        if (!once.query.exec())
            throw DatabaseError(QStringLiteral("query failed: %1 [%2]")
                                    .arg(once.query.lastError().text(), sql)
                                    .toStdString());
        auto result = read(once.query);
        once.query.finish();
        return result;
    }
    std::unique_ptr<Statement>& kept = m_statements[sql];
    std::unique_ptr<Statement> fresh;
    Statement* statement = kept.get();
    if (!statement || statement->busy) {
        auto prepared = std::make_unique<Statement>(m_db);
        if (!prepared->query.prepare(sql))
            throw DatabaseError(QStringLiteral("prepare failed: %1 [%2]")
                                    .arg(prepared->query.lastError().text(), sql)
                                    .toStdString());
        if (!kept) {
            kept = std::move(prepared);
            statement = kept.get();
        } else {
            fresh = std::move(prepared);  // the kept one is in use further up the stack
            statement = fresh.get();
        }
    }
    struct InUse {
        Statement* s;
        explicit InUse(Statement* s) : s(s) { s->busy = true; }
        ~InUse() {
            s->query.finish();
            s->busy = false;
        }
    } inUse(statement);
    QSqlQuery& query = statement->query;
    for (int i = 0; const QVariant& value : values) query.bindValue(i++, value);
    if (!query.exec())
        throw DatabaseError(QStringLiteral("query failed: %1 [%2]")
                                .arg(query.lastError().text(), sql)
                                .toStdString());
    return read(query);
}

namespace {

QList<Row> readRows(QSqlQuery& query, qsizetype limit) {
    QList<Row> rows;
    const int columns = query.record().count();
    while ((limit < 0 || rows.size() < limit) && query.next()) {
        QVariantList values;
        values.reserve(columns);
        for (int c = 0; c < columns; ++c) values.append(query.value(c));
        rows.append(Row(std::move(values)));
    }
    return rows;
}

}  // namespace

std::optional<Row> Database::one(const QString& sql, const QVariantList& values) {
    return execute(sql, values, [](QSqlQuery& query) -> std::optional<Row> {
        QList<Row> rows = readRows(query, 1);
        if (rows.isEmpty()) return std::nullopt;
        return std::move(rows.first());
    });
}

QList<Row> Database::all(const QString& sql, const QVariantList& values) {
    return execute(sql, values, [](QSqlQuery& query) { return readRows(query, -1); });
}

qint64 Database::run(const QString& sql, const QVariantList& values) {
    return execute(sql, values, [](QSqlQuery& query) { return qint64(query.numRowsAffected()); });
}

qint64 Database::insert(const QString& sql, const QVariantList& values) {
    return execute(sql, values, [](QSqlQuery& query) { return query.lastInsertId().toLongLong(); });
}

qint64 Database::integer(const QString& sql, const QVariantList& values, qint64 fallback) {
    return execute(sql, values, [fallback](QSqlQuery& query) {
        return query.next() ? query.value(0).toLongLong() : fallback;
    });
}

void Database::begin() {
    // The first level takes the write lock at once, so two writers never deadlock halfway.
    runOneOff(m_depth == 0 ? QStringLiteral("BEGIN IMMEDIATE")
                           : QStringLiteral("SAVEPOINT level%1").arg(m_depth));
    ++m_depth;
}

void Database::commit() {
    if (m_depth == 1) {
        try {
            runOneOff(QStringLiteral("COMMIT"));
        } catch (...) {
            rollback();
            throw;
        }
        m_depth = 0;
        return;
    }
    const int level = m_depth - 1;
    try {
        runOneOff(QStringLiteral("RELEASE level%1").arg(level));
    } catch (...) {
        rollback();
        throw;
    }
    --m_depth;
}

void Database::rollback() {
    // Never throws: it runs while another failure is on its way up.
    QSqlQuery query(m_db);
    if (m_depth == 1) {
        query.exec(QStringLiteral("ROLLBACK"));
    } else if (m_depth > 1) {
        const int level = m_depth - 1;
        query.exec(QStringLiteral("ROLLBACK TO level%1").arg(level));
        query.exec(QStringLiteral("RELEASE level%1").arg(level));
    }
    query.finish();
    if (m_depth > 0) --m_depth;
}

std::unique_ptr<Database::Inserter> Database::inserter(const QString& sql) {
    const QVariant handle = m_db.driver()->handle();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw DatabaseError("the database driver gives no SQLite handle");
    sqlite3* db = *static_cast<sqlite3* const*>(handle.constData());
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    if (sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &statement, nullptr) !=
        SQLITE_OK)
        throw DatabaseError(QStringLiteral("prepare failed: %1 [%2]")
                                .arg(QString::fromUtf8(sqlite3_errmsg(db)), sql)
                                .toStdString());
    return std::unique_ptr<Inserter>(new Inserter(db, statement, sql));
}

Database::Inserter::~Inserter() {
    sqlite3_finalize(m_statement);
}

void Database::Inserter::bind(int column, qint64 value) {
    sqlite3_bind_int64(m_statement, column, value);
}

void Database::Inserter::bind(int column, const QString& value) {
    const QByteArray utf8 = value.toUtf8();  // the database's own encoding
    sqlite3_bind_text(m_statement, column, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

void Database::Inserter::bind(int column, const std::optional<QString>& value) {
    if (value)
        bind(column, *value);
    else
        sqlite3_bind_null(m_statement, column);
}

qint64 Database::Inserter::insert() {
    const int result = sqlite3_step(m_statement);
    sqlite3_reset(m_statement);
    if (result != SQLITE_DONE)
        throw DatabaseError(QStringLiteral("insert failed: %1 [%2]")
                                .arg(QString::fromUtf8(sqlite3_errmsg(m_db)), m_sql)
                                .toStdString());
    return sqlite3_last_insert_rowid(m_db);
}
