#include "http/connection_guard.h"

#include <QTcpSocket>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// Counts what a connection receives between two answers.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(QTcpSocket* socket, qint64 limit)
        : QObject(socket), m_socket(socket), m_limit(limit) {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { m_received = 0; });
        // After the HTTP server has read what it wanted: what stays buffered is already counted.
        connect(
            socket, &QTcpSocket::readyRead, this,
            [this] { m_lastAvailable = m_socket->bytesAvailable(); }, Qt::QueuedConnection);
    }

private:
    void onReadyRead() {
        acknowledgeNow();
        if (m_exempt) return;
        const qint64 available = m_socket->bytesAvailable();
        if (!m_sawFirstHead) {
            const QByteArray head = m_socket->peek(8192).toLower();
            if (head.contains("\r\n\r\n") || head.size() >= 8192) {
                m_sawFirstHead = true;
                if (head.contains("\r\nupgrade: websocket")) {
                    m_exempt = true;  // the WebSocket server takes over this connection
                    return;
                }
            }
        }
        // What is still buffered was counted at the previous signal.
        m_received += std::max<qint64>(0, available - m_lastAvailable);
        m_lastAvailable = available;
        if (m_received <= m_limit) return;
        const QByteArray body = R"json({"error":"La requête est trop volumineuse"})json";
        m_socket->write(
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        m_socket->disconnectFromHost();
        m_exempt = true;
    }

    // A client that sends a request's head and body in two writes waits for the acknowledgement
    // of the head before it sends the body (Nagle): acknowledge at once instead of after the
    // usual delay of up to 40 ms.
    void acknowledgeNow() {
#ifdef Q_OS_LINUX
        const int one = 1;
        setsockopt(int(m_socket->socketDescriptor()), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
    }

    QTcpSocket* m_socket;
    qint64 m_limit;
    qint64 m_received = 0;
    qint64 m_lastAvailable = 0;
    bool m_sawFirstHead = false;
    bool m_exempt = false;
};

}  // namespace

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    // Answers go out at once, without waiting for the client's acknowledgement of earlier ones.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new ConnectionGuard(socket, m_limit);
    addPendingConnection(socket);
}
