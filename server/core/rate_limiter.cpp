/*
 * Keeps each key's event times trimmed to the window and to the limit, and keeps m_order in
 * least-recently-recorded order. Each record moves the key's list node to the back, so the front
 * is the key evicted when the table is full.
 */
#include "core/rate_limiter.h"

void RateLimiter::prune(Entry& entry, qint64 now) const {
    while (!entry.times.isEmpty() && entry.times.first() <= now - m_windowMs)
        entry.times.removeFirst();
}

// Looks without recording, so it neither creates an entry nor moves the key in m_order; a key
// never recorded always passes.
bool RateLimiter::exceeded(const QString& key, const QDateTime& now) {
    if (m_limit <= 0) return false;
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return false;
    prune(*it, now.toMSecsSinceEpoch());
    return it->times.size() >= m_limit;
}

void RateLimiter::record(const QString& key, const QDateTime& now) {
    if (m_limit <= 0) return;
    const qint64 ms = now.toMSecsSinceEpoch();
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= m_capacity) {
            m_entries.remove(m_order.front());
            m_order.pop_front();
        }
        m_order.push_back(key);
        it = m_entries.insert(key, Entry{{}, std::prev(m_order.end())});
    } else {
        // splice relinks the existing node, so the iterator stored in the entry stays valid and no
        // string is copied.
        m_order.splice(m_order.end(), m_order, it->order);
    }
    prune(*it, ms);
    it->times.append(ms);
    // With limit 3, a fourth event inside the window drops the oldest, keeping the list at most
    // limit long.
    if (it->times.size() > m_limit) it->times.removeFirst();
}

void RateLimiter::clear(const QString& key) {
    auto it = m_entries.find(key);
    if (it == m_entries.end()) return;
    m_order.erase(it->order);
    m_entries.erase(it);
}

void RateLimiter::release(const QString& key) {
    auto it = m_entries.find(key);
    if (it != m_entries.end() && !it->times.isEmpty()) it->times.removeLast();
}
