#pragma once

#include <optional>
#include <unordered_map>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <stdexcept>

// A failure of the storage; the HTTP layer answers it with a 500 and logs the detail.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One forward step of the schema; step N brings `PRAGMA user_version` from N-1 to N.
struct Migration {
    QStringList statements;
};

// The server's SQLite database: WAL, foreign keys on, schema versioned by user_version.
class Database {
public:
    // The schema steps of this server, in order.
    static const QList<Migration>& migrations();

    // Opens (creating) the file and migrates it forward. Throws DatabaseError with one clear line,
    // also when the file's schema is newer than `steps` knows.
    explicit Database(const QString& path, const QList<Migration>& steps = migrations());
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    int schemaVersion();

    // A prepared statement with bound values, executed; throws DatabaseError on failure.
    // Statements are prepared once and kept: the answer is valid until the same SQL runs again.
    QSqlQuery& exec(const QString& sql, std::initializer_list<QVariant> values = {});

    // Runs `work` in one transaction: committed when it returns, rolled back when it throws.
    template <typename Work>
    auto transaction(Work&& work) {
        begin();
        try {
            if constexpr (std::is_void_v<decltype(work())>) {
                work();
                commit();
            } else {
                auto result = work();
                commit();
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    QSqlDatabase& handle() { return m_db; }

private:
    void begin();
    void commit();
    void rollback();
    void migrate(const QList<Migration>& steps);
    QSqlQuery& execPrepared(QSqlQuery& query, const QString& sql, std::initializer_list<QVariant> values);

    QString m_connectionName;
    QSqlDatabase m_db;
    std::unordered_map<QString, QSqlQuery> m_statements;
    std::optional<QSqlQuery> m_transient;  // the last schema statement
    int m_depth = 0;
};
