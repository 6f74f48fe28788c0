#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QString>
#include <cstring>
#include <functional>
#include <memory>

#include "utils/listeners.h"

class SessionService;
class SocketIoClient;

Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

// The server's pushed events, in this order.
enum class RealtimeEvent {
    messageNew,
    messageStatus,
    creditsUpdate,
    senderStatus,
    senderUpdated,
    senderDeleted,
    topupStatus,
    adminStats,
    adminNewSender,
    adminNewTopup,
    replyNew,
    optoutUpdate,
    campaignProgress,
    scheduledUpdate,
};

// "RealtimeEvent.messageNew", for logs.
QString toString(RealtimeEvent event);
// The server's name for the event ("message:new").
QString eventName(RealtimeEvent event);

// A registered event handler. Two handlers are the same when they have the same owner and
// operation, so a screen registering the same member function twice is one handler.
struct RealtimeHandler {
    const void* owner = nullptr;
    QByteArray operation;
    std::function<void(RealtimeEvent, const QJsonObject&)> call;

    template <typename Owner>
    static RealtimeHandler of(Owner* owner,
                              void (Owner::*member)(RealtimeEvent, const QJsonObject&)) {
        QByteArray id(sizeof member, '\0');
        std::memcpy(id.data(), &member, sizeof member);
        return {owner, id,
                [owner, member](RealtimeEvent e, const QJsonObject& p) { (owner->*member)(e, p); }};
    }
    bool sameAs(const RealtimeHandler& other) const {
        return owner == other.owner && operation == other.operation;
    }
};

// One realtime connection to the platform server, authenticated with the session token; it
// turns pushed events into RealtimeEvent values for the registered handlers, updates the
// balance on "credits:update", and notifies its listeners when the connection comes up or
// drops, after every event and on disconnect.
class RealtimeService {
public:
    explicit RealtimeService(SessionService& session);
    ~RealtimeService();

    void connect();
    QCoro::Task<> _connect();
    void disconnect();
    bool hasSocket() const { return m_socket != nullptr; }

    void addEventHandler(RealtimeHandler handler);
    void removeEventHandler(const RealtimeHandler& handler);
    qsizetype handlerCount() const { return m_handlers.size(); }
    void _dispatch(RealtimeEvent event, const QJsonValue& payload);

    ListenerList::Id addListener(std::function<void()> listener) {
        return m_listeners.add(std::move(listener));
    }
    void removeListener(ListenerList::Id id) { m_listeners.remove(id); }

    // Builds the connection for a realtime URL (the default client unless tests give another).
    std::function<SocketIoClient*(const QString& url)> socketFactory;

private:
    void _onCreditsUpdate(const QJsonValue& payload);

    SessionService& m_session;
    SocketIoClient* m_socket = nullptr;
    bool m_connecting = false;
    QList<RealtimeHandler> m_handlers;
    ListenerList m_listeners;
};
