#include "http/connection_guard.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Bodies smaller than this are never refused for the memory they take.
constexpr qint64 kLargeBody = 64 * 1024;
// A head longer than this is no head.
constexpr qint64 kMaxHead = 64 * 1024;
// How long a refused connection is read (and what it sends dropped) before it is cut.
constexpr int kLingerMs = 2000;

const QByteArray kBusy = R"json({"error":"Serveur occupé, réessayez dans un instant"})json";

QByteArray closingAnswer(const QByteArray& status, const QByteArray& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Follows the requests a connection sends, as bytes arrive (before the HTTP server reads them):
// where each head ends, how long its body is, and how long each takes.
class ConnectionGuard : public QObject {
public:
    ConnectionGuard(QTcpSocket* socket, GuardedTcpServer* server)
        : QObject(socket), m_socket(socket), m_server(server) {
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] {
            // Everything asked so far is answered: what the bodies held is free again.
            if (m_socket->bytesToWrite() > 0) return;
            if (m_refused) endWriting();
            answered();
        });
        connect(socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        // After the HTTP server has read what it wanted: what stays buffered is already counted.
        connect(
            socket, &QTcpSocket::readyRead, this,
            [this] { m_lastAvailable = m_socket->bytesAvailable(); }, Qt::QueuedConnection);
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { cut(); });
        // A connection that opens must send its first request's head in time.
        m_deadline.start(m_server->limits().headTimeoutMs);
    }
    ~ConnectionGuard() override { finish(); }

private:
    enum class Phase { idle, head, body };

    void onReadyRead() {
        acknowledgeNow();
        if (m_refused) {
            m_socket->readAll();  // a refused request's rest, read and dropped (see refuse)
            return;
        }
        if (m_exempt) return;
        const qint64 available = m_socket->bytesAvailable();
        // What is still buffered was seen at the previous signal.
        const QByteArray fresh = m_socket->peek(available).mid(m_lastAvailable);
        m_lastAvailable = available;
        m_sinceAnswer += fresh.size();
        if (m_sinceAnswer > m_server->limits().largestRequest) {
            refuse("413 Payload Too Large",
                   R"json({"error":"La requête est trop volumineuse"})json");
            return;
        }
        follow(fresh);
    }

    void follow(QByteArrayView data) {
        while (!data.isEmpty() && !m_exempt) {
            switch (m_phase) {
                case Phase::idle:
                    m_phase = Phase::head;
                    m_head.clear();
                    m_deadline.start(m_server->limits().headTimeoutMs);
                    break;
                case Phase::head: {
                    const qsizetype before = m_head.size();
                    m_head += data.first(std::min<qsizetype>(data.size(), kMaxHead));
                    const qsizetype end =
                        m_head.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
                    if (end < 0) {
                        if (m_head.size() >= kMaxHead)
                            refuse("431 Request Header Fields Too Large", "{}");
                        return;
                    }
                    data = data.sliced(end + 4 - before);
                    m_head.truncate(end + 4);
                    startBody(data);
                    break;
                }
                case Phase::body: {
                    if (m_chunked) {
                        // The body ends with its last, empty chunk.
                        m_tail += data.first(std::min<qsizetype>(data.size(), 1024));
                        if (m_tail.size() > 16) m_tail = m_tail.right(16);
                        if (m_tail.endsWith("\r\n0\r\n\r\n") || m_tail == "0\r\n\r\n")
                            requestEnded();
                        return;  // pipelining after a chunked body is not followed further
                    }
                    const qsizetype taken = qsizetype(std::min<qint64>(data.size(), m_bodyLeft));
                    m_bodyLeft -= taken;
                    data = data.sliced(taken);
                    if (m_bodyLeft == 0) requestEnded();
                    break;
                }
            }
        }
    }

    // The head is in: its body, if any, must follow in time and fit in memory.
    // `rest`: what came after the head in the bytes read so far.
    void startBody(QByteArrayView rest) {
        const QByteArray head = m_head.toLower();
        if (m_firstRequest && head.contains("\r\nupgrade: websocket") && m_server &&
            m_server->onUpgrade && m_server->onUpgrade(*m_socket, m_head, rest.toByteArray())) {
            // Taken over on a socket of its own: nothing of this one is followed any more.
            m_exempt = true;
            m_deadline.stop();
            deleteLater();
            return;
        }
        qint64 length = 0;
        m_chunked = head.contains("\r\ntransfer-encoding: chunked");
        if (const qsizetype at = head.indexOf("\r\ncontent-length:"); at >= 0) {
            const qsizetype end = head.indexOf("\r\n", at + 2);
            length = head.mid(at + 17, end - at - 17).trimmed().toLongLong();
        }
        if (length > m_server->limits().largestRequest) {
            refuse("413 Payload Too Large",
                   R"json({"error":"La requête est trop volumineuse"})json");
            return;
        }
        if (length <= 0 && !m_chunked) {
            requestEnded();
            return;
        }
        if (length >= kLargeBody && !m_server->reserveBody(length)) {
            refuse("503 Service Unavailable", kBusy);
            return;
        }
        if (length >= kLargeBody) m_reserved += length;
        m_bodyLeft = length;
        m_tail.clear();
        m_phase = Phase::body;
        m_deadline.start(m_server->limits().bodyTimeoutMs);
    }

    void requestEnded() {
        m_firstRequest = false;
        m_phase = Phase::idle;
        m_deadline.stop();  // the answer may take its time (a password check)
    }

    void answered() {
        m_sinceAnswer = 0;
        if (m_phase == Phase::idle) releaseBodies();
    }

    void releaseBodies() {
        if (m_server) m_server->releaseBody(m_reserved);
        m_reserved = 0;
    }

    // Answers and closes, lingering: the answer, then the end of this side, and what the client
    // still sends is read and dropped until it closes too, or for a few seconds. Closing with
    // unread bytes would reset the connection, which can discard the answer before the client
    // has read it.
    void refuse(const QByteArray& status, const QByteArray& body) {
        m_exempt = true;
        m_refused = true;
        m_deadline.stop();
        releaseBodies();
        m_socket->readAll();  // the HTTP side never reads this request's rest
        m_socket->write(closingAnswer(status, body));
        m_socket->flush();
        if (m_socket->bytesToWrite() == 0) endWriting();
        QTimer::singleShot(kLingerMs, m_socket, [socket = m_socket] { socket->abort(); });
    }

    void endWriting() {
#ifdef Q_OS_LINUX
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
#else
        m_socket->disconnectFromHost();
#endif
    }

    // Too slow: the connection goes without a word (the client stopped sending mid-request).
    void cut() {
        if (m_exempt) return;
        m_exempt = true;
        releaseBodies();
        m_socket->abort();
    }

    void finish() {
        m_deadline.stop();
        releaseBodies();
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
    QPointer<GuardedTcpServer> m_server;  // gone first when the server stops
    QTimer m_deadline;
    Phase m_phase = Phase::idle;
    QByteArray m_head;
    QByteArray m_tail;
    bool m_chunked = false;
    qint64 m_bodyLeft = 0;
    qint64 m_reserved = 0;
    qint64 m_sinceAnswer = 0;
    qint64 m_lastAvailable = 0;
    bool m_exempt = false;
    bool m_refused = false;  // answered and closing: what comes is dropped
    bool m_firstRequest = true;
};

}  // namespace

bool GuardedTcpServer::reserveBody(qint64 bytes) {
    if (m_bodyMemory + bytes > m_limits.maxBodyMemory) return false;
    m_bodyMemory += bytes;
    return true;
}

QString GuardedTcpServer::addressOf(const QTcpSocket& socket) {
    bool isV4 = false;
    const quint32 v4 = socket.peerAddress().toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : socket.peerAddress().toString();
}

void GuardedTcpServer::count(QObject& holder, const QString& address) {
    ++m_connections;
    ++m_perAddress[address];
    connect(&holder, &QObject::destroyed, this, [this, address] {
        --m_connections;
        if (--m_perAddress[address] <= 0) m_perAddress.remove(address);
    });
}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        socket->deleteLater();
        return;
    }
    const QString address = addressOf(*socket);
    if (m_connections >= m_limits.maxConnections ||
        m_perAddress.value(address) >= m_limits.maxPerAddress) {
        socket->write(closingAnswer("503 Service Unavailable", kBusy));
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return;
    }
    count(*socket, address);
    // Answers go out at once, without waiting for the client's acknowledgement of earlier ones.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    new ConnectionGuard(socket, this);
    addPendingConnection(socket);
}

std::optional<GuardedTcpServer::Detached> GuardedTcpServer::detach(QTcpSocket& socket) {
#ifdef Q_OS_LINUX
    const int descriptor = fcntl(int(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return std::nullopt;
    Detached detached{descriptor, addressOf(socket)};
    // Closing the first descriptor leaves the connection to the second; whatever else listens to
    // the first socket sees it end with nothing left to read.
    socket.abort();
    socket.deleteLater();
    return detached;
#else
    Q_UNUSED(socket);
    return std::nullopt;
#endif
}
