#pragma once

#include <QList>
#include <functional>

// Change notification by listener callbacks. Each listener is called in the order it was
// added; a listener added or removed while listeners are being called takes effect at the
// next notification.
class ListenerList {
public:
    using Id = quint64;

    Id add(std::function<void()> listener) {
        const Id id = ++m_lastId;
        m_listeners.append({id, std::move(listener)});
        return id;
    }

    void remove(Id id) {
        m_listeners.removeIf([id](const Entry& e) { return e.id == id; });
    }

    void notify() const {
        const auto snapshot = m_listeners;
        for (const auto& entry : snapshot) entry.callback();
    }

    qsizetype size() const { return m_listeners.size(); }

private:
    struct Entry {
        Id id;
        std::function<void()> callback;
    };
    QList<Entry> m_listeners;
    Id m_lastId = 0;
};
