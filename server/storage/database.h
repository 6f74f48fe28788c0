#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

class QSqlQuery;
struct sqlite3;
struct sqlite3_stmt;

// A failure of the storage; the HTTP layer answers it with a 500 and logs the detail.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Database;

// One forward step of the schema; step N brings `PRAGMA user_version` from N-1 to N. Its
// statements run first, then `code` (for data that SQL alone cannot carry over), in one
// transaction.
struct Migration {
    QStringList statements;
    std::function<void(Database&)> code = {};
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

// The server's SQLite database: WAL, foreign keys on, schema versioned by user_version.
// Statements are prepared once and kept; every call reads its whole answer before it returns,
// so no caller ever holds a statement that the next run of the same SQL could rewind.
class Database {
public:
    using Options = DatabaseOptions;

    // The schema steps of this server, in order (storage/migrations.cpp).
    static const QList<Migration>& migrations();

    // Opens (creating) the file and migrates it forward. Throws DatabaseError with one clear line,
    // also when the file's schema is newer than `steps` knows.
    explicit Database(const QString& path, const QList<Migration>& steps = migrations(),
                      Options options = Options());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    int schemaVersion();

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

    // Many rows of one INSERT through SQLite's own interface: Qt's binding costs more per value
    // than the insert itself, which shows on the thousands of rows of one send. Prepared once;
    // finalized when it goes.
    class Inserter {
    public:
        Inserter(const Inserter&) = delete;
        Inserter& operator=(const Inserter&) = delete;
        ~Inserter();
        // Columns count from 1, as the statement's ? placeholders.
        void bind(int column, qint64 value);
        void bind(int column, const QString& value);
        void bind(int column, const std::optional<QString>& value);
        // Runs the statement with the values bound; answers the new row's id.
        qint64 insert();

    private:
        friend class Database;
        Inserter(sqlite3* db, sqlite3_stmt* statement, QString sql)
            : m_db(db), m_statement(statement), m_sql(std::move(sql)) {}
        sqlite3* m_db;
        sqlite3_stmt* m_statement;
        QString m_sql;
    };
    std::unique_ptr<Inserter> inserter(const QString& sql);

    // How many transactions are open (0 outside any).
    int depth() const { return m_depth; }
    QString path() const { return m_path; }

private:
    struct Statement;
    template <typename Read>
    auto execute(const QString& sql, const QVariantList& values, Read&& read);
    void runOneOff(const QString& sql);
    void begin();
    void commit();
    void rollback();
    void migrate(const QList<Migration>& steps);

    QString m_path;
    QString m_connectionName;
    QSqlDatabase m_db;
    std::unordered_map<QString, std::unique_ptr<Statement>> m_statements;
    int m_depth = 0;
};
