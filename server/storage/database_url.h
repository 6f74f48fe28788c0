#pragma once

#include <QString>
#include <QStringList>
#include <variant>

// Where the data lives: an SQLite file (the embedded default) or a PostgreSQL database.
//   sqlite:PATH  (or sqlite://PATH)
//   postgresql://USER[:PASSWORD]@HOST[:PORT]/DB[?key=value&...]   (postgres:// too)
//   postgresql://USER@/DB?host=/socket/dir                       (a Unix socket)
// A PostgreSQL password may also come from PGPASSWORD or a .pgpass file (libpq reads them). The
// password is never part of `describe()`, never logged.
struct DatabaseUrl {
    enum class Engine { sqlite, postgresql };
    Engine engine = Engine::sqlite;
    QString path;  // sqlite
    QString host;  // postgresql: a name, an address or a socket directory
    int port = 5432;
    QString user;
    QString password;
    QString name;
    QStringList options;  // other libpq connection keys, "key=value"

    bool isPostgres() const { return engine == Engine::postgresql; }
    // Answers the location, or one line saying what is wrong with the text.
    static std::variant<DatabaseUrl, QString> parse(const QString& text);
    static DatabaseUrl sqliteFile(const QString& path);
    // The same database with another name (for the tests' throw-away databases).
    DatabaseUrl withName(const QString& other) const;
    // For logs and messages: everything but the password.
    QString describe() const;
    // The URL again (with its password): what a child process is given.
    QString toString() const;
};
