#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <list>

// Counts events per key (an address, an e-mail and an address) in a sliding window, in a table
// of fixed size: when it is full the key whose last event is oldest is forgotten, so a flood of
// distinct keys cannot grow the server's memory.
class RateLimiter {
public:
    RateLimiter(int limit, qint64 windowSeconds, qsizetype capacity = 4096)
        : m_limit(limit), m_windowMs(windowSeconds * 1000), m_capacity(capacity) {}

    // True when the key has reached the limit within the window.
    bool exceeded(const QString& key, const QDateTime& now);
    void record(const QString& key, const QDateTime& now);
    // Takes back the key's latest event (an attempt that turned out fine).
    void release(const QString& key);
    void clear(const QString& key);
    qsizetype size() const { return m_entries.size(); }
    int limit() const { return m_limit; }

private:
    struct Entry {
        QList<qint64> times;  // at most `limit` of them, oldest first
        std::list<QString>::iterator order;
    };
    void prune(Entry& entry, qint64 now) const;

    int m_limit;
    qint64 m_windowMs;
    qsizetype m_capacity;
    QHash<QString, Entry> m_entries;
    std::list<QString> m_order;  // least recently recorded first
};
