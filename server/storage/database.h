#pragma once

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "storage/database_url.h"

class QSqlQuery;

// A failure of the storage; the HTTP layer answers it with a 500 and logs the detail.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The database server cannot be reached (PostgreSQL went away): nothing was written; the HTTP
// layer answers 503 and the next use tries to connect again.
class DatabaseUnavailable : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
};

class Database;

// Opens a connection (added with the QPSQL driver) to the PostgreSQL database the URL names;
// throws DatabaseUnavailable when the server cannot be reached.
void connectPostgres(QSqlDatabase& db, const DatabaseUrl& url);

// One forward step of the schema, the same for both engines: step N brings the schema's version
// from N-1 to N. Its statements run first, then `code` (for data that SQL alone cannot carry
// over), in one transaction. On PostgreSQL the statements' types are read as PostgreSQL's
// (`Database::forPostgres`); a step whose SQL cannot be the same on both gives PostgreSQL's own
// in `postgres`.
struct Migration {
    QStringList statements;
    std::function<void(Database&)> code = {};
    std::optional<QStringList> postgres = std::nullopt;
};

// One result row, read out of its statement: the values by column position.
class Row {
public:
    explicit Row(QVariantList values) : m_values(std::move(values)) {}
    const QVariant& operator[](qsizetype column) const { return m_values.at(column); }
    qsizetype size() const { return m_values.size(); }
    bool isNull(qsizetype column) const { return m_values.at(column).isNull(); }
    qint64 integer(qsizetype column) const { return m_values.at(column).toLongLong(); }
    double real(qsizetype column) const { return m_values.at(column).toDouble(); }
    QString text(qsizetype column) const { return m_values.at(column).toString(); }
    std::optional<QString> optionalText(qsizetype column) const;
    std::optional<qint64> optionalInteger(qsizetype column) const;

private:
    QVariantList m_values;
};

// A bound value that is SQL NULL when absent.
QVariant nullable(const std::optional<QString>& value);
QVariant nullable(const std::optional<qint64>& value);

struct DatabaseOptions {
    int busyTimeoutMs = 5000;  // how long a write waits for another connection's lock
};

// The server's database: an SQLite file (WAL, foreign keys on, schema versioned by user_version)
// or a PostgreSQL database (schema versioned in `schema_version`, migrated under an advisory lock
// by whichever instance starts first). The SQL of the domains is the same for both; where it must
// differ, the difference is here.
// Statements are prepared once and kept; every call reads its whole answer before it returns,
// so no caller ever holds a statement that the next run of the same SQL could rewind.
class Database {
public:
    using Options = DatabaseOptions;
    using Engine = DatabaseUrl::Engine;

    // The schema steps of this server, in order (storage/migrations.cpp).
    static const QList<Migration>& migrations();
    // A statement of a migration step as PostgreSQL reads it: identity columns, 64-bit integers,
    // BYTEA for blobs.
    static QString forPostgres(const QString& sql);

    // Opens (creating) the SQLite file and migrates it forward. Throws DatabaseError with one clear
    // line, also when the file's schema is newer than `steps` knows.
    explicit Database(const QString& path, const QList<Migration>& steps = migrations(),
                      Options options = Options());
    // Opens the database the URL names and migrates it forward; the same refusals, and
    // DatabaseUnavailable when a PostgreSQL server cannot be reached.
    explicit Database(const DatabaseUrl& url, const QList<Migration>& steps = migrations(),
                      Options options = Options());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const DatabaseUrl& url() const { return m_url; }
    bool isPostgres() const { return m_url.isPostgres(); }
    int schemaVersion();

    // Where several instances take rows from one table, each row is locked by the one that takes
    // it and skipped by the others (" FOR UPDATE SKIP LOCKED" on PostgreSQL); SQLite has one
    // writer at a time and needs nothing.
    QString skipLocked() const;
    // The tables of the schema, parents before the tables that refer to them (a table added by a
    // migration is added here too).
    static const QStringList& tableOrder();
    // The tables the database holds (the schema's, and any other).
    QStringList tables();
    // A table's columns, in their order.
    QStringList columns(const QString& table);
    // After rows were written with their ids: the table's next id follows the largest (nothing to
    // do on SQLite, nor for a table without an id sequence).
    void continueSequence(const QString& table);

    // Prepared statements with bound values; each throws DatabaseError on failure.
    std::optional<Row> one(const QString& sql, const QVariantList& values = {});
    QList<Row> all(const QString& sql, const QVariantList& values = {});
    // Answers the number of rows changed.
    qint64 run(const QString& sql, const QVariantList& values = {});
    // Answers the new row's id.
    qint64 insert(const QString& sql, const QVariantList& values = {});
    // The first column of the first row as an integer; `fallback` when there is no row.
    qint64 integer(const QString& sql, const QVariantList& values = {}, qint64 fallback = 0);

    // Runs `work` in one transaction: committed when it returns, rolled back when it throws.
    // Nested calls are savepoints, so an inner failure that an outer block catches undoes the
    // inner writes only. A BEGIN that fails throws and changes nothing; a COMMIT that fails rolls
    // the whole transaction back and throws.
    template <typename Work>
    auto transaction(Work&& work) {
        begin();
        if constexpr (std::is_void_v<decltype(work())>) {
            try {
                work();
            } catch (...) {
                rollback();
                throw;
            }
            commit();
        } else {
            std::optional<decltype(work())> result;
            try {
                result.emplace(work());
            } catch (...) {
                rollback();
                throw;
            }
            commit();
            return std::move(*result);
        }
    }

    // Many rows of one INSERT ("INSERT INTO t (columns) VALUES (?, …)"), inside the caller's
    // transaction, written as statements of many rows whose ids, when the table has an `id` key,
    // are known beforehand (PostgreSQL: taken from its sequence; SQLite: the next ones of the
    // table, through SQLite's own interface, as Qt's binding costs more per value than the insert
    // itself). Nothing else inserts into the table until `finish`, which writes what is left; the
    // caller calls it before its transaction ends.
    class Inserter {
    public:
        Inserter() = default;
        Inserter(const Inserter&) = delete;
        Inserter& operator=(const Inserter&) = delete;
        virtual ~Inserter() = default;
        // Columns count from 1, as the statement's ? placeholders.
        virtual void bind(int column, qint64 value) = 0;
        virtual void bind(int column, const QString& value) = 0;
        virtual void bind(int column, const std::optional<QString>& value) = 0;
        // Adds a row with the values bound; answers its id (0 for a table without an id column).
        virtual qint64 insert() = 0;
        virtual void finish() {}
    };
    std::unique_ptr<Inserter> inserter(const QString& sql);

    // Held while a starting instance creates what the first start creates (the first
    // administrator, the demonstration account): instances starting together do it one after the
    // other (on PostgreSQL; SQLite has one server).
    class StartLock {
    public:
        explicit StartLock(Database& db);
        ~StartLock();
        StartLock(const StartLock&) = delete;
        StartLock& operator=(const StartLock&) = delete;

    private:
        Database& m_db;
    };

    // How many times something may have changed rows of `table` that existed before: a statement
    // that updates or deletes its rows, upserts into it or changes its schema (the table named in
    // its SQL), and every rollback (a row read between a change and its undoing was never
    // committed). A plain INSERT adds rows and changes none. A cache of the table's rows holds
    // while the count stays; the reference stays valid as long as the database.
    const quint64& changes(const QString& table);

    // How many transactions are open (0 outside any).
    int depth() const { return m_depth; }
    QString path() const { return m_url.path; }

private:
    struct Statement;
    class SqliteInserter;
    class PostgresInserter;
    void open(const Options& options);
    // The SQLite connection's own handle.
    struct sqlite3* sqliteHandle();
    // Called by SQLite after each commit with the pages in its write-ahead log.
    static int walCommitted(void* database, struct sqlite3*, const char*, int pages);
    void checkpoint();
    template <typename Read>
    auto execute(const QString& sql, const QVariantList& values, Read&& read);
    void runOneOff(const QString& sql);
    void begin();
    void commit();
    void rollback();
    void migrate(const QList<Migration>& steps);
    // After a failed statement: whether the PostgreSQL server went away (the connection is then
    // closed, and opened again at the next use).
    bool lostConnection();
    void ensureConnected();
    [[noreturn]] void fail(const QString& what, const QSqlQuery& query, const QString& sql);
    // The counts of `changes` that running `sql` moves.
    std::vector<quint64*> changedBy(const QString& sql);
    static void count(const std::vector<quint64*>& changed) {
        for (quint64* n : changed) ++*n;
    }

    DatabaseUrl m_url;
    Options m_options;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unordered_map<QString, std::unique_ptr<Statement>> m_statements;
    std::unordered_map<QString, bool> m_tablesWithIds;  // the bulk inserter's, read once a table
    struct Watched {
        QRegularExpression name;  // the table's name as a word
        quint64 changes = 0;
    };
    std::unordered_map<QString, Watched> m_watched;  // nodes stay put: `changes` hands out refs
    int m_depth = 0;
    // SQLite: the write-ahead log is copied back into the database once the request that filled
    // it has been answered, instead of inside that request's commit.
    std::unique_ptr<QTimer> m_checkpoint;
    bool m_broken = false;
    qint64 m_lastAttemptMs = 0;
};
