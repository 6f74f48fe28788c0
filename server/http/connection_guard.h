#pragma once

#include <QHash>
#include <QTcpServer>
#include <functional>
#include <optional>

// What one process gives its clients' connections at most.
struct ConnectionLimits {
    qint64 largestRequest = 0;        // a request's head and body (a larger one: 413, closed)
    qint64 maxBodyMemory = 64 << 20;  // bodies being received, all connections together
    int maxConnections = 10000;
    int maxPerAddress = 500;
    int headTimeoutMs = 10 * 1000;  // from a request's first byte to the end of its head
    int bodyTimeoutMs = 60 * 1000;  // from the end of its head to the end of its body
};

// Accepts the server's connections within the limits and watches what each client sends, so
// that no client can take the server's memory or its connections: a connection past the counts
// is answered 503 and closed; a request whose head or body does not arrive in time is cut; a
// large body that would take the bodies being received past their memory is answered 503; a
// client that keeps sending without waiting for an answer beyond the largest request is cut
// (Qt HTTP Server reads a whole body into memory before handing it over). A connection whose first
// request asks for a WebSocket upgrade is offered to `onUpgrade` before the HTTP side reads it.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit GuardedTcpServer(ConnectionLimits limits, QObject* parent = nullptr)
        : QTcpServer(parent), m_limits(limits) {}

    const ConnectionLimits& limits() const { return m_limits; }
    // Bytes of bodies announced and not yet answered, all connections together.
    qint64 bodyMemory() const { return m_bodyMemory; }
    bool reserveBody(qint64 bytes);
    void releaseBody(qint64 bytes) { m_bodyMemory -= bytes; }

    // Offered a connection's first request head (up to its empty line) and what came after it
    // when it asks for a WebSocket upgrade; answers whether it took the connection (through
    // `detach`).
    std::function<bool(QTcpSocket& socket, const QByteArray& head, const QByteArray& rest)>
        onUpgrade;
    // The connection of `socket` on a descriptor of its own (the caller's to close); `socket` is
    // closed and goes. Nothing when the system refuses.
    struct Detached {
        qintptr descriptor = -1;
        QString address;
    };
    std::optional<Detached> detach(QTcpSocket& socket);
    // Counts a connection of `address` until `holder` goes.
    void count(QObject& holder, const QString& address);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    static QString addressOf(const QTcpSocket& socket);

    ConnectionLimits m_limits;
    qint64 m_bodyMemory = 0;
    int m_connections = 0;
    QHash<QString, int> m_perAddress;
};
