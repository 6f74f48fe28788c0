#include "services/realtime.h"

#include "services/session.h"

RealtimeService::RealtimeService(SessionService& session) : m_session(session) {}

QCoro::Task<> RealtimeService::connect() {
    // The Socket.IO connection itself is built by the realtime issue.
    co_return;
}

void RealtimeService::disconnect() {
    m_connected = false;
    m_listeners.notify();
}
