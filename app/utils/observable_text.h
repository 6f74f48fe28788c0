#pragma once

#include <QString>

#include "utils/listeners.h"

// A text that tells its observers when it is set to a different value.
class ObservableText {
public:
    const QString& value() const { return m_value; }
    void setValue(const QString& value) {
        if (value == m_value) return;
        m_value = value;
        m_listeners.notify();
    }
    ListenerList::Id observe(std::function<void()> observer) {
        return m_listeners.add(std::move(observer));
    }
    void unobserve(ListenerList::Id id) { m_listeners.remove(id); }
    qsizetype observers() const { return m_listeners.size(); }

private:
    QString m_value;
    ListenerList m_listeners;
};
