#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class Accounts;
class Clock;
class WebSocketConnection;

// The server's realtime side: Engine.IO v4 / Socket.IO v5 over WebSocket on /socket.io/.
// A socket authenticates with the "auth" event's session token; it then sits in its account's
// room and, for administrators, in the administrators' room, and receives what is emitted there.
class RealtimeHub : public QObject {
    Q_OBJECT
public:
    struct Options {
        int pingInterval = 25000;
        int pingTimeout = 20000;
        int maxPayload = 1000000;
        int authTimeout = 30000;
        int maxSocketsPerAccount = 20;  // past it, the account's oldest socket is closed
    };

    RealtimeHub(Accounts& accounts, Clock& clock, Options options, QObject* parent = nullptr);
    ~RealtimeHub() override;

    // Takes over a connection whose first request is a WebSocket opening with `key` (answered
    // here); `leftover`: what the client sent after its request. Answers the connection, alive
    // while the connection is.
    QObject& accept(qintptr descriptor, QByteArray key, QByteArray leftover = {});

    void emitToAccount(qint64 accountId, const QString& event, const QJsonValue& payload);
    void emitToAdmins(const QString& event, const QJsonValue& payload);
    // True when a signed-in socket of the account would receive what is emitted to it (always
    // when other instances serve sockets too).
    bool isListening(qint64 accountId) const;

    // Other instances serve sockets of the same platform: what this hub emits, role changes and
    // ended sessions go to them through `send` while `hasPeers` says some run; "admin:stats" goes
    // out when `statsTurn` says this instance has the platform's turn.
    struct Relay {
        std::function<void(const QJsonObject&)> send;
        std::function<bool()> hasPeers;
        std::function<bool()> statsTurn;
    };
    void setRelay(Relay relay) { m_relay = std::move(relay); }
    // What another instance's hub relayed: delivered to this instance's sockets only.
    void receive(const QJsonObject& message);

    // The account's role changed: its signed-in sockets join or leave the administrators' room.
    void setAdmin(qint64 accountId, bool admin);

    // Checks every signed-in socket's session again and closes those whose session ended.
    void recheckSessions();

    // The administration counters changed: "admin:stats" goes to the administrators' room, merged
    // to at most one per second (a campaign's thousands of changes make a few events).
    void adminStatsChanged();

    qsizetype connectionCount() const { return m_peers.size(); }
    qsizetype authenticatedCount() const;
    // Bytes given to the sockets and not yet written to the system's buffers.
    qint64 bytesToWrite() const;

Q_SIGNALS:
    void authenticated(qint64 accountId);

private:
    struct Peer;
    struct Deadlines;
    void onText(Peer* peer, const QString& frame);
    void ping(Peer* peer);
    void pongMissed(Peer* peer);
    void signInMissed(Peer* peer);
    void onEvent(Peer* peer, const QString& name, const QJsonValue& payload);
    void send(Peer* peer, const QString& frame);
    void send(Peer* peer, const QByteArray& wireFrame);  // a whole WebSocket frame
    void deliverToAccount(qint64 accountId, const QString& event, const QJsonValue& payload);
    void applyRole(qint64 accountId, bool admin);
    void checkSessions();
    void emitTo(const QSet<Peer*>& room, const QString& event, const QJsonValue& payload);
    // Closes a socket with a close frame (`code`), then forgets it.
    void drop(Peer* peer, int code = 1000);
    void leaveRooms(Peer* peer);

    Accounts& m_accounts;
    Clock& m_clock;
    Options m_options;
    QTimer m_recheck;     // merges the session checks asked for within one turn of the event loop
    QTimer m_statsPause;  // running for a second after each "admin:stats"
    bool m_statsDirty = false;
    QHash<Peer*, std::shared_ptr<Peer>> m_peers;
    QElapsedTimer m_clockMs;  // the sockets' deadlines count on it
    std::unique_ptr<Deadlines> m_pings;
    std::unique_ptr<Deadlines> m_pongs;
    std::unique_ptr<Deadlines> m_signIns;
    QHash<qint64, QSet<Peer*>> m_accountRooms;
    quint64 m_authentications = 0;  // orders an account's sockets by when they signed in
    QSet<Peer*> m_admins;
    std::optional<Relay> m_relay;
    // Whether what is emitted goes to other instances too.
    bool relays() const { return m_relay && m_relay->hasPeers(); }
};
