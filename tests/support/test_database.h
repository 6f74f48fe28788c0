#pragma once

#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include "storage/database_url.h"

// Which engine the server tests run on: SQLite by default; PostgreSQL when ctest runs their "_pg"
// variant (VANTIRO_TEST_DATABASE=postgresql), on the throw-away cluster its fixture started
// (tests/support/pg_cluster.sh; its URL in VANTIRO_TEST_PG_DIR/url). Each server of a test gets a
// database of its own, dropped when the test ends with it.
namespace test_database {

inline bool postgres() {
    return qEnvironmentVariable("VANTIRO_TEST_DATABASE") == QLatin1String("postgresql");
}

// The cluster's maintenance database.
inline DatabaseUrl cluster() {
    QFile file(qEnvironmentVariable("VANTIRO_TEST_PG_DIR") + QStringLiteral("/url"));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("no PostgreSQL test cluster (run the test through ctest, which starts one)");
    return std::get<DatabaseUrl>(DatabaseUrl::parse(QString::fromUtf8(file.readAll()).trimmed()));
}

// Runs one statement on the maintenance database.
inline void maintain(const QString& sql) {
    const DatabaseUrl url = cluster();
    const QString name =
        QStringLiteral("maintenance-%1").arg(QRandomGenerator::global()->generate());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(url.host);
        db.setPort(url.port);
        db.setUserName(url.user);
        db.setDatabaseName(url.name);
        if (!db.open()) qFatal("cannot reach the PostgreSQL test cluster");
        QSqlQuery query(db);
        if (!query.exec(sql)) qFatal("%s failed", qPrintable(sql));
    }
    QSqlDatabase::removeDatabase(name);
}

// A new empty database on the cluster.
inline DatabaseUrl create() {
    const QString name = QStringLiteral("t%1").arg(QRandomGenerator::global()->generate64(), 0, 36);
    maintain(QStringLiteral("CREATE DATABASE %1").arg(name));
    return cluster().withName(name);
}

inline void drop(const DatabaseUrl& url) {
    maintain(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(url.name));
}

}  // namespace test_database
