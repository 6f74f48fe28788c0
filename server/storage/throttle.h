#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "core/rate_limiter.h"

class Database;

// Attempts counted per key within a sliding window (sign-in failures, registrations): in memory
// when the server is alone on its SQLite file, in the database when several instances share a
// PostgreSQL one, so that an attacker spreading attempts over the instances meets one limit.
class Throttle {
public:
    Throttle(Database& db, QString scope, int limit, qint64 windowSeconds);

    // True when the key has reached the limit within the window.
    bool exceeded(const QString& key, const QDateTime& now);
    void record(const QString& key, const QDateTime& now);
    // Takes back the key's latest attempt (one that turned out fine).
    void release(const QString& key);
    void clear(const QString& key);

private:
    Database& m_db;
    QString m_scope;
    int m_limit;
    qint64 m_windowMs;
    std::optional<RateLimiter> m_local;
};
