#include "realtime/realtime_hub.h"

#include <QJsonObject>
#include <QUuid>
#include <deque>

#include "accounts/accounts.h"
#include "core/clock.h"
#include "protocol/packets.h"
#include "realtime/events.h"
#include "realtime/websocket_connection.h"
#include "storage/database.h"

using namespace protocol;
namespace ws = protocol::websocket;

namespace {
// One text message as the wire carries it, built once for every socket it goes to.
QByteArray textFrame(const QString& message) {
    return ws::serverFrame(ws::Opcode::Text, message.toUtf8());
}
}  // namespace

struct RealtimeHub::Peer {
    std::unique_ptr<WebSocketConnection> socket;
    QString sid;
    bool connected = false;  // Socket.IO CONNECT done
    std::optional<qint64> accountId;
    QByteArray session;  // the hash of the token the socket signed in with
    bool admin = false;
    quint64 signedInAs = 0;  // the hub's count of authentications when it signed in
    QDateTime sessionExpiry;
    // When the next ping goes, when a pong is due and when a sign-in is due, on the hub's clock
    // (0: none).
    qint64 pingAt = 0;
    qint64 pongDue = 0;
    qint64 authDue = 0;
};

// The deadlines of one kind for every socket: each is as long as the others from when it is
// set, so they come due in the order they were set, and one queue with one timer serves them
// all (a socket holds no timer of its own). A socket whose deadline was moved or cleared, or that
// is gone, is skipped when its old entry comes up.
struct RealtimeHub::Deadlines {
    Deadlines(RealtimeHub& hub, qint64 Peer::*field, int lengthMs, void (RealtimeHub::*due)(Peer*))
        : hub(hub), field(field), lengthMs(lengthMs), due(due) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &hub, [this] { fire(); });
    }
    void set(Peer* peer) { set(peer, lengthMs); }
    void set(Peer* peer, int inMs) {
        const qint64 at = std::max<qint64>(1, hub.m_clockMs.elapsed() + inMs);
        peer->*field = at;
        queue.push_back({hub.m_peers.value(peer), at});
        if (!timer.isActive()) timer.start(inMs);
    }
    bool isSet(const Peer* peer) const { return peer->*field != 0; }

    void fire() {
        const qint64 now = hub.m_clockMs.elapsed();
        while (!queue.empty() && queue.front().at <= now) {
            const Entry entry = std::move(queue.front());
            queue.pop_front();
            const std::shared_ptr<Peer> peer = entry.peer.lock();
            if (!peer || peer.get()->*field != entry.at || !hub.m_peers.contains(peer.get()))
                continue;
            peer.get()->*field = 0;
            (hub.*due)(peer.get());
        }
        if (!queue.empty()) timer.start(int(std::max<qint64>(0, queue.front().at - now)));
    }

    struct Entry {
        std::weak_ptr<Peer> peer;
        qint64 at;
    };
    RealtimeHub& hub;
    qint64 Peer::*field;
    int lengthMs;
    void (RealtimeHub::*due)(Peer*);
    std::deque<Entry> queue;
    QTimer timer;
};

RealtimeHub::RealtimeHub(Accounts& accounts, Clock& clock, Options options, QObject* parent)
    : QObject(parent), m_accounts(accounts), m_clock(clock), m_options(options) {
    m_clockMs.start();
    m_pings = std::make_unique<Deadlines>(*this, &Peer::pingAt, m_options.pingInterval,
                                          &RealtimeHub::ping);
    m_pongs = std::make_unique<Deadlines>(*this, &Peer::pongDue, m_options.pingTimeout,
                                          &RealtimeHub::pongMissed);
    m_signIns = std::make_unique<Deadlines>(*this, &Peer::authDue, m_options.authTimeout,
                                            &RealtimeHub::signInMissed);
    m_recheck.setSingleShot(true);
    m_recheck.setInterval(0);
    connect(&m_recheck, &QTimer::timeout, this, &RealtimeHub::recheckSessions);
    connect(&accounts, &Accounts::sessionsEnded, &m_recheck, qOverload<>(&QTimer::start));
    m_statsPause.setSingleShot(true);
    connect(&m_statsPause, &QTimer::timeout, this, [this] {
        if (!m_statsDirty) return;
        m_statsDirty = false;
        adminStatsChanged();
    });
}

RealtimeHub::~RealtimeHub() {
    for (const auto& peer : m_peers) peer->socket->disconnect(this);
}

qsizetype RealtimeHub::authenticatedCount() const {
    qsizetype count = 0;
    for (const auto& peer : m_peers) count += peer->accountId.has_value();
    return count;
}

qint64 RealtimeHub::bytesToWrite() const {
    qint64 bytes = 0;
    for (const auto& peer : m_peers) bytes += peer->socket->bytesToWrite();
    return bytes;
}

QObject& RealtimeHub::accept(qintptr descriptor, QByteArray key, QByteArray leftover) {
    auto peer = std::make_shared<Peer>();
    Peer* p = peer.get();
    // The announced limit, on frames and messages alike: a larger frame closes this socket at its
    // header instead of being buffered.
    peer->socket = std::make_unique<WebSocketConnection>(descriptor, std::move(key),
                                                         std::move(leftover), m_options.maxPayload);
    WebSocketConnection& connection = *peer->socket;
    peer->sid = QUuid::createUuid().toString(QUuid::Id128).left(20);
    m_peers.insert(p, peer);

    connect(peer->socket.get(), &WebSocketConnection::textReceived, this,
            [this, p](QByteArrayView frame) { onText(p, QString::fromUtf8(frame)); });
    connect(peer->socket.get(), &WebSocketConnection::binaryReceived, this,
            [this, p] { drop(p, ws::CloseUnsupportedData); });
    connect(peer->socket.get(), &WebSocketConnection::disconnected, this, [this, p] { drop(p); });

    OpenInfo open;
    open.sid = peer->sid;
    open.pingInterval = m_options.pingInterval;
    open.pingTimeout = m_options.pingTimeout;
    open.maxPayload = m_options.maxPayload;
    send(p, encode(EioPacket{EioType::Open, encode(open)}));
    m_pings->set(p);
    m_signIns->set(p);
    return connection;
}

void RealtimeHub::ping(Peer* peer) {
    send(peer, encode(EioPacket{EioType::Ping, {}}));
    if (!m_pongs->isSet(peer)) m_pongs->set(peer);
    if (m_peers.contains(peer)) m_pings->set(peer);
}

void RealtimeHub::pongMissed(Peer* peer) {
    drop(peer, ws::CloseGoingAway);
}

void RealtimeHub::signInMissed(Peer* peer) {
    if (!peer->accountId) drop(peer);
}

void RealtimeHub::send(Peer* peer, const QString& frame) {
    send(peer, textFrame(frame));
}

void RealtimeHub::send(Peer* peer, const QByteArray& wireFrame) {
    // Written at once: an event to thousands of sockets otherwise waits for as many write
    // notifications, each a pass over every socket.
    if (peer->socket) peer->socket->write(wireFrame);
}

void RealtimeHub::drop(Peer* peer, int code) {
    const auto it = m_peers.find(peer);
    if (it == m_peers.end()) return;
    std::shared_ptr<Peer> keep = *it;  // alive until this returns
    m_peers.erase(it);
    leaveRooms(peer);
    peer->pingAt = peer->pongDue = peer->authDue = 0;
    // A close frame, then the connection goes once the client answers it (or after a few
    // seconds when it does not).
    WebSocketConnection* socket = peer->socket.release();
    socket->disconnect(this);
    socket->closeAndDelete(quint16(code));
    // The peer's timers may be the ones calling: delete it once they have returned.
    QMetaObject::invokeMethod(
        this, [keep = std::move(keep)] {}, Qt::QueuedConnection);
}

void RealtimeHub::leaveRooms(Peer* peer) {
    if (peer->accountId) {
        auto room = m_accountRooms.find(*peer->accountId);
        if (room != m_accountRooms.end()) {
            room->remove(peer);
            if (room->isEmpty()) m_accountRooms.erase(room);
        }
    }
    m_admins.remove(peer);
    peer->accountId.reset();
    peer->session.clear();
    peer->admin = false;
}

void RealtimeHub::onText(Peer* peer, const QString& frame) {
    const auto eio = decodeEio(frame);
    if (std::holds_alternative<ProtocolError>(eio)) return drop(peer, ws::CloseProtocolError);
    const EioPacket& packet = std::get<EioPacket>(eio);
    switch (packet.type) {
        case EioType::Pong:
            peer->pongDue = 0;
            return;
        case EioType::Ping:
            send(peer, encode(EioPacket{EioType::Pong, packet.data}));
            return;
        case EioType::Close:
            return drop(peer);
        case EioType::Noop:
            return;
        case EioType::Message:
            break;
        default:
            return drop(peer, ws::CloseProtocolError);
    }
    const auto sio = decodeSio(packet.data);
    if (std::holds_alternative<ProtocolError>(sio)) return drop(peer, ws::CloseProtocolError);
    const SioPacket& message = std::get<SioPacket>(sio);
    if (message.nsp != QLatin1String("/")) {
        if (message.type == SioType::Connect) {
            SioPacket refusal{
                SioType::ConnectError,
                message.nsp,
                {},
                QJsonObject{{QStringLiteral("message"), QStringLiteral("Invalid namespace")}}};
            send(peer, encodeMessage(refusal));
        }
        return;
    }
    switch (message.type) {
        case SioType::Connect:
            peer->connected = true;
            send(peer, encodeMessage(SioPacket{SioType::Connect,
                                               QStringLiteral("/"),
                                               {},
                                               QJsonObject{{QStringLiteral("sid"), peer->sid}}}));
            return;
        case SioType::Disconnect:
            return drop(peer);
        case SioType::Event:
            if (!peer->connected) return drop(peer, ws::CloseProtocolError);
            {
                const auto [name, payload] = *message.eventNameAndPayload();
                onEvent(peer, name, payload);
            }
            return;
        default:
            return;
    }
}

void RealtimeHub::onEvent(Peer* peer, const QString& name, const QJsonValue& payload) {
    if (name != events::auth) return;
    const QJsonValue token = payload.toObject().value(QStringLiteral("token"));
    std::optional<Account> account;
    std::optional<QDateTime> expiry;
    try {
        if (token.isString()) account = m_accounts.authenticate(token.toString());
        if (account) expiry = m_accounts.sessionExpiry(account->session);
    } catch (const DatabaseUnavailable&) {
        drop(peer, ws::CloseInternalError);  // the client connects again once the database is back
        return;
    }
    leaveRooms(peer);
    if (!account || !expiry) {
        // In no room, the socket receives nothing more; it is closed if it never authenticates.
        if (!m_signIns->isSet(peer)) m_signIns->set(peer);
        send(peer,
             encodeMessage(SioPacket::event(
                 events::authError,
                 QJsonObject{{QStringLiteral("error"),
                              QStringLiteral("Session expirée, veuillez vous reconnecter")}})));
        return;
    }
    // An account keeps a bounded number of sockets: its oldest goes first.
    for (;;) {
        const auto room = m_accountRooms.constFind(account->id);
        if (room == m_accountRooms.constEnd() || room->size() < m_options.maxSocketsPerAccount)
            break;
        Peer* oldest = *std::min_element(room->begin(), room->end(), [](Peer* a, Peer* b) {
            return a->signedInAs < b->signedInAs;
        });
        drop(oldest, ws::ClosePolicyViolation);
    }
    peer->accountId = account->id;
    peer->session = account->session;
    peer->admin = account->isAdmin();
    peer->sessionExpiry = *expiry;
    peer->signedInAs = ++m_authentications;
    peer->authDue = 0;
    m_accountRooms[account->id].insert(peer);
    if (peer->admin) m_admins.insert(peer);
    send(peer, encodeMessage(SioPacket::event(
                   events::authOk, QJsonObject{{QStringLiteral("user_id"), account->id}})));
    Q_EMIT authenticated(account->id);
}

void RealtimeHub::emitTo(const QSet<Peer*>& room, const QString& event, const QJsonValue& payload) {
    const QByteArray frame = textFrame(encodeMessage(SioPacket::event(event, payload)));
    const QDateTime now = m_clock.now();
    QList<Peer*> expired;
    for (Peer* peer : room) {
        if (peer->sessionExpiry <= now) {
            expired.append(peer);
            continue;
        }
        send(peer, frame);
    }
    for (Peer* peer : expired) drop(peer);
}

namespace {
// "admin:stats" at most once a second; an instance that missed the platform's turn asks again
// this often.
constexpr int kStatsPauseMs = 1000;
constexpr int kStatsRetryMs = 100;
// What goes to the other instances: the kind, then its fields.
const QString kKind = QStringLiteral("kind");
const QString kAccount = QStringLiteral("account");
const QString kEvent = QStringLiteral("event");
const QString kPayload = QStringLiteral("payload");
const QString kToAccount = QStringLiteral("to-account");
const QString kToAdmins = QStringLiteral("to-admins");
const QString kRole = QStringLiteral("role");
const QString kSessions = QStringLiteral("sessions");
}  // namespace

void RealtimeHub::receive(const QJsonObject& message) {
    const QString kind = message.value(kKind).toString();
    const qint64 account = message.value(kAccount).toInteger();
    if (kind == kToAccount) {
        deliverToAccount(account, message.value(kEvent).toString(), message.value(kPayload));
    } else if (kind == kToAdmins) {
        emitTo(m_admins, message.value(kEvent).toString(), message.value(kPayload));
    } else if (kind == kRole) {
        applyRole(account, message.value(kPayload).toBool());
    } else if (kind == kSessions) {
        checkSessions();
    }
}

void RealtimeHub::emitToAccount(qint64 accountId, const QString& event, const QJsonValue& payload) {
    deliverToAccount(accountId, event, payload);
    if (relays())
        m_relay->send(
            {{kKind, kToAccount}, {kAccount, accountId}, {kEvent, event}, {kPayload, payload}});
}

void RealtimeHub::deliverToAccount(qint64 accountId, const QString& event,
                                   const QJsonValue& payload) {
    const auto room = m_accountRooms.constFind(accountId);
    if (room != m_accountRooms.constEnd()) emitTo(*room, event, payload);
}

void RealtimeHub::emitToAdmins(const QString& event, const QJsonValue& payload) {
    emitTo(m_admins, event, payload);
    if (relays()) m_relay->send({{kKind, kToAdmins}, {kEvent, event}, {kPayload, payload}});
}

bool RealtimeHub::isListening(qint64 accountId) const {
    // Another instance may hold the account's sockets.
    return relays() || m_accountRooms.contains(accountId);
}

void RealtimeHub::setAdmin(qint64 accountId, bool admin) {
    applyRole(accountId, admin);
    if (relays()) m_relay->send({{kKind, kRole}, {kAccount, accountId}, {kPayload, admin}});
}

void RealtimeHub::applyRole(qint64 accountId, bool admin) {
    const auto room = m_accountRooms.constFind(accountId);
    if (room == m_accountRooms.constEnd()) return;
    for (Peer* peer : *room) {
        peer->admin = admin;
        if (admin)
            m_admins.insert(peer);
        else
            m_admins.remove(peer);
    }
}

void RealtimeHub::recheckSessions() {
    checkSessions();
    if (relays()) m_relay->send({{kKind, kSessions}});
}

void RealtimeHub::checkSessions() {
    QList<Peer*> ended;
    try {
        for (const auto& peer : std::as_const(m_peers))
            if (peer->accountId && !m_accounts.sessionExpiry(peer->session))
                ended.append(peer.get());
    } catch (const DatabaseUnavailable&) {
        return;  // the sessions are checked again at their expiry and at the next change
    }
    for (Peer* peer : ended) drop(peer);
}

void RealtimeHub::adminStatsChanged() {
    if (m_statsPause.isActive()) {
        m_statsDirty = true;
        return;
    }
    // With other instances, the platform's one event a second goes from whichever takes the turn;
    // one that missed it tries again shortly, until the turn is free.
    if (m_relay && !m_relay->statsTurn()) {
        m_statsDirty = true;
        m_statsPause.start(kStatsRetryMs);
        return;
    }
    emitToAdmins(events::adminStats, QJsonObject{});
    m_statsPause.start(kStatsPauseMs);
}
