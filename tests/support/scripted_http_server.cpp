/*
 * Serves scripted HTTP answers on a loopback port. Bytes from each connection are buffered per
 * socket and parsed into a request once the headers and Content-Length bytes are in. Each request
 * is logged and answered with the Answer scripted for its path without the query, or with the 404
 * fallback. An answer can delay its head and its body separately, or never come when the head
 * delay is negative. The server owns the sockets and drops each one with its buffer on disconnect.
 */
#include "scripted_http_server.h"

#include <QTcpSocket>
#include <QTimer>

ScriptedHttpServer::ScriptedHttpServer(QObject* parent) : QObject(parent) {
    m_fallback.status = 404;
    m_fallback.body = R"({"error":"Not found"})";
    // Port 0 lets the system choose a free port, so tests must ask for the port rather than assume
    // one.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        // One newConnection signal can stand for several waiting sockets, so all of them are
        // taken.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
}

QString ScriptedHttpServer::address() const {
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

void ScriptedHttpServer::script(const QByteArray& path, Answer answer) {
    // A later script for the same path replaces the earlier one.
    m_answers.insert(path, std::move(answer));
}

void ScriptedHttpServer::scriptJson(const QByteArray& path, int status, const QByteArray& json) {
    Answer answer;
    answer.status = status;
    answer.body = json;
    script(path, answer);
}

QList<ScriptedHttpServer::Request> ScriptedHttpServer::requestsTo(const QByteArray& path) const {
    QList<Request> matching;
    for (const auto& request : m_requests)
        if (request.path.split('?').first() == path) matching.append(request);
    return matching;
}

void ScriptedHttpServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    // Several requests can arrive in one read, so parsing repeats until the buffer holds no
    // complete request; what is left waits for the next readyRead.
    while (true) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            // The value as sent: only the space after the colon and the line's "\r" are dropped.
            QByteArray value = lines[i].mid(colon + 1);
            if (value.endsWith('\r')) value.chop(1);
            if (value.startsWith(' ')) value.remove(0, 1);
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), value);
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // Example: with the headers ending at 100 and a length of 5, at least 109 bytes are needed
        // before the request is complete.
        if (buffer.size() < headerEnd + 4 + length) return;
        request.body = buffer.mid(headerEnd + 4, length);
        // The request's bytes are dropped so that the next loop starts at the following request.
        buffer.remove(0, headerEnd + 4 + length);
        m_requests.append(request);
        const QByteArray path = request.path.split('?').first();
        respond(socket, m_answers.value(path, m_fallback));
        Q_EMIT requestReceived();
    }
}

void ScriptedHttpServer::respond(QTcpSocket* socket, const Answer& answer) {
    if (answer.headerDelay.count() < 0) return;  // never answers
    QPointer<QTcpSocket> guard(socket);
    // The guard lets a timer that fires after the client has disconnected and the socket was
    // deleted do nothing.
    QTimer::singleShot(answer.headerDelay, this, [this, guard, answer] {
        if (!guard) return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Scripted\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        guard->write(head);
        guard->flush();
        QTimer::singleShot(answer.bodyDelay, this, [guard, body = answer.body] {
            if (!guard) return;
            guard->write(body);
            // The body goes after its own delay, and then the socket closes to match the
            // "Connection: close" head.
            guard->disconnectFromHost();
        });
    });
}
