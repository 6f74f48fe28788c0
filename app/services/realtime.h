#pragma once

#include <QCoroTask>
#include <functional>

#include "utils/listeners.h"

class SessionService;

// The realtime connection to the platform server. The start-up, the session-expired hook and
// sign-out open and close it through `connect` and `disconnect`.
class RealtimeService {
public:
    explicit RealtimeService(SessionService& session);

    QCoro::Task<> connect();
    void disconnect();
    bool isConnected() const { return m_connected; }

    ListenerList::Id addListener(std::function<void()> listener) {
        return m_listeners.add(std::move(listener));
    }
    void removeListener(ListenerList::Id id) { m_listeners.remove(id); }

private:
    SessionService& m_session;
    bool m_connected = false;
    ListenerList m_listeners;
};
