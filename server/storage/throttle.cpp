/*
 * Counts attempts per key inside a sliding time window, separately per scope. Without PostgreSQL
 * every call goes to m_local; on PostgreSQL each attempt is a timestamped throttle_events row that
 * record adds, exceeded counts, release takes back and clear wipes.
 */
#include "storage/throttle.h"

#include "storage/database.h"

Throttle::Throttle(Database& db, QString scope, int limit, qint64 windowSeconds)
    : m_db(db), m_scope(std::move(scope)), m_limit(limit), m_windowMs(windowSeconds * 1000) {
    if (!m_db.isPostgres()) m_local.emplace(limit, windowSeconds);
}

bool Throttle::exceeded(const QString& key, const QDateTime& now) {
    if (m_local) return m_local->exceeded(key, now);
    // A limit of zero or below turns throttling off, and record then stores nothing.
    if (m_limit <= 0) return false;
    // For a 60 s window at now = 100000 ms, only rows above 40000 count; with limit 5, five such
    // rows already report exceeded.
    return m_db.integer(QStringLiteral("SELECT COUNT(*) FROM throttle_events WHERE scope = ? AND "
                                       "key = ? AND at_ms > ?"),
                        {m_scope, key, now.toMSecsSinceEpoch() - m_windowMs}) >= m_limit;
}

void Throttle::record(const QString& key, const QDateTime& now) {
    if (m_local) return m_local->record(key, now);
    if (m_limit <= 0) return;
    const qint64 ms = now.toMSecsSinceEpoch();
    m_db.transaction([&] {
        // What fell out of the window is forgotten as attempts come.
        m_db.run(QStringLiteral("DELETE FROM throttle_events WHERE scope = ? AND at_ms <= ?"),
                 {m_scope, ms - m_windowMs});
        m_db.run(QStringLiteral("INSERT INTO throttle_events (scope, key, at_ms) VALUES (?, ?, ?)"),
                 {m_scope, key, ms});
    });
}

void Throttle::release(const QString& key) {
    if (m_local) return m_local->release(key);
    // Only on PostgreSQL: its row address names the one row to take back.
    m_db.run(QStringLiteral("DELETE FROM throttle_events WHERE ctid IN (SELECT ctid FROM "
                            "throttle_events WHERE scope = ? AND key = ? ORDER BY at_ms DESC "
                            "LIMIT 1)"),
             {m_scope, key});
}

void Throttle::clear(const QString& key) {
    if (m_local) return m_local->clear(key);
    m_db.run(QStringLiteral("DELETE FROM throttle_events WHERE scope = ? AND key = ?"),
             {m_scope, key});
}
