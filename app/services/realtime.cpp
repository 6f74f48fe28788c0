/*
 * Drives one socket connection for the session. connect looks up the socket URL, builds the client
 * and wires its signals. On connection it sends an auth event carrying the session token, then
 * maps each pushed event name through a fixed table to a RealtimeEvent for the registered
 * handlers. A credits update is validated and stored in the session before its handlers run.
 * disconnect detaches the client, so a later connect starts over.
 */
#include "services/realtime.h"

#include <array>
#include <cmath>

#include "config.h"
#include "services/server_config.h"
#include "services/session.h"
#include "services/socketio_client.h"
#include "utils/json_writer.h"

Q_LOGGING_CATEGORY(lcRealtime, "vantiro.realtime", QtInfoMsg)

namespace {

struct EventInfo {
    RealtimeEvent event;
    const char* valueName;
    const char* serverName;
};

// Indexed by the enum's numeric value, so entries must stay in the enum's order and the count must
// match the number of enumerators.
constexpr std::array<EventInfo, 14> kEvents{{
    {RealtimeEvent::messageNew, "messageNew", "message:new"},
    {RealtimeEvent::messageStatus, "messageStatus", "message:status"},
    {RealtimeEvent::creditsUpdate, "creditsUpdate", "credits:update"},
    {RealtimeEvent::senderStatus, "senderStatus", "sender:status"},
    {RealtimeEvent::senderUpdated, "senderUpdated", "sender:updated"},
    {RealtimeEvent::senderDeleted, "senderDeleted", "sender:deleted"},
    {RealtimeEvent::topupStatus, "topupStatus", "topup:status"},
    {RealtimeEvent::adminStats, "adminStats", "admin:stats"},
    {RealtimeEvent::adminNewSender, "adminNewSender", "admin:new-sender"},
    {RealtimeEvent::adminNewTopup, "adminNewTopup", "admin:new-topup"},
    {RealtimeEvent::replyNew, "replyNew", "reply:new"},
    {RealtimeEvent::optoutUpdate, "optoutUpdate", "optout:update"},
    {RealtimeEvent::campaignProgress, "campaignProgress", "campaign:progress"},
    {RealtimeEvent::scheduledUpdate, "scheduledUpdate", "scheduled:update"},
}};

const EventInfo& info(RealtimeEvent event) {
    // Precondition: event is one of the enumerators, since its value indexes the table directly.
    return kEvents[static_cast<size_t>(event)];
}

}  // namespace

QString toString(RealtimeEvent event) {
    return QStringLiteral("RealtimeEvent.") + QLatin1String(info(event).valueName);
}

QString eventName(RealtimeEvent event) {
    return QLatin1String(info(event).serverName);
}

RealtimeService::RealtimeService(SessionService& session) : m_session(session) {}

RealtimeService::~RealtimeService() {
    // Deleted at once: the signal lambdas capture this, and their connections end with the socket
    // they use as context.
    if (m_socket) {
        m_socket->disconnect();
        delete m_socket;
    }
}

void RealtimeService::connect() {
    // Either connected already or a URL lookup is still pending, so a second call does nothing.
    if (m_socket || m_connecting) return;
    // Not awaited: the task runs to its first suspension here and then continues on its own.
    _connect();
}

QCoro::Task<> RealtimeService::_connect() {
    m_connecting = true;
    const QString url = co_await ServerConfig::socketUrl();
    m_connecting = false;
    if (m_socket) co_return;  // a second connect raced this one

    // Tests may supply the client through socketFactory. Either way the service deletes it, in
    // disconnect or in the destructor.
    SocketIoClient* socket = socketFactory ? socketFactory(url) : new SocketIoClient(url);
    m_socket = socket;
    QObject::connect(socket, &SocketIoClient::connected, socket, [this] {
        m_listeners.notify();
        QJsonObject auth;
        // A signed-out session sends a JSON null token rather than leaving the field out.
        const auto& token = m_session.token();
        auth.insert(QStringLiteral("token"),
                    token ? QJsonValue(*token) : QJsonValue(QJsonValue::Null));
        auth.insert(QStringLiteral("platform"), AppConfig::realtimePlatform);
        // Checked again because the notify above runs listeners that may have called disconnect().
        if (m_socket) m_socket->emitEvent(QStringLiteral("auth"), auth);
    });
    QObject::connect(socket, &SocketIoClient::connectError, socket,
                     [] { qCDebug(lcRealtime, "⚠️ Erreur de connexion temps réel"); });
    QObject::connect(socket, &SocketIoClient::connectTimeout, socket, [] {
        qCDebug(lcRealtime, "⏱️ Délai de connexion temps réel dépassé");
    });
    QObject::connect(socket, &SocketIoClient::eventReceived, socket,
                     [this](const QString& name, const QJsonValue& payload) {
                         // auth:ok is only logged; it is not in kEvents and reaches no handler.
                         if (name == QLatin1String("auth:ok")) {
                             qCDebug(lcRealtime, "🟢 Connecté au temps réel (user %s)",
                                     qUtf8Printable(jsonTextForm(
                                         payload.toObject().value(QStringLiteral("user_id")))));
                             return;
                         }
                         // Taken before the table lookup so the session's balance is updated
                         // before any handler runs. The loop alone would dispatch it without
                         // touching the session.
                         if (name == QLatin1String("credits:update"))
                             return _onCreditsUpdate(payload);
                         // Linear search over the table's server names; unknown names are ignored.
                         for (const EventInfo& e : kEvents) {
                             if (name == QLatin1String(e.serverName))
                                 return _dispatch(e.event, payload);
                         }
                     });
    QObject::connect(socket, &SocketIoClient::disconnected, socket,
                     [this] { m_listeners.notify(); });
    socket->open();
}

void RealtimeService::_onCreditsUpdate(const QJsonValue& payload) {
    const QJsonObject object = payload.toObject();
    const QJsonValue credits = object.value(QStringLiteral("credits"));
    const QJsonValue expiry = object.value(QStringLiteral("credits_expiry"));
    // An invalid payload is dropped whole, with no session update and no dispatch. A valid balance
    // is truncated toward zero: 12.9 becomes 12, and -3.7 becomes -3.
    if (!credits.isDouble() || !std::isfinite(credits.toDouble())) return;
    // Expiry may be a string, null or absent. Null and absent both pass nullopt.
    if (!(expiry.isString() || expiry.isNull() || expiry.isUndefined())) return;
    m_session.updateCredits(
        qint64(std::trunc(credits.toDouble())),
        expiry.isString() ? std::optional<QString>(expiry.toString()) : std::nullopt);
    _dispatch(RealtimeEvent::creditsUpdate, payload);
}

void RealtimeService::disconnect() {
    if (m_socket) {
        // Cleared before the calls below, so anything they trigger sees no socket.
        SocketIoClient* socket = m_socket;
        m_socket = nullptr;
        socket->disconnect();  // releases every listener first
        socket->close();
        // Deleted later rather than now, since this may run from inside one of the socket's own
        // signals.
        socket->deleteLater();
    }
    // Listeners hear this even when there was no socket.
    m_listeners.notify();
}

void RealtimeService::addEventHandler(RealtimeHandler handler) {
    // A duplicate, by owner and operation, is ignored, so one removal undoes any number of
    // identical adds.
    for (const auto& existing : m_handlers)
        if (existing.sameAs(handler)) return;
    m_handlers.append(std::move(handler));
}

void RealtimeService::removeEventHandler(const RealtimeHandler& handler) {
    m_handlers.removeIf([&handler](const RealtimeHandler& h) { return h.sameAs(handler); });
}

void RealtimeService::_dispatch(RealtimeEvent event, const QJsonValue& payload) {
    // Non-object payloads reach handlers as an empty object.
    const QJsonObject map = payload.isObject() ? payload.toObject() : QJsonObject();
    // Iterates over a copy, so handlers that add or remove handlers do not disturb the loop. A
    // handler removed mid-loop still runs this time.
    const auto snapshot = m_handlers;
    for (const auto& handler : snapshot) handler.call(event, map);
    m_listeners.notify();
}
