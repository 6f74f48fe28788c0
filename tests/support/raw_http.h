#pragma once

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

// One HTTP/1.1 request over a plain socket, from a chosen local address (127.0.0.2 is another
// client on the loopback network). The event loop keeps running while it waits, so it works
// against the in-process server.
struct RawReply {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString error() const { return json().value(QStringLiteral("error")).toString(); }
};

inline RawReply rawRequest(quint16 port, const QByteArray& method, const QByteArray& path,
                           const QByteArray& body = {}, const QHostAddress& from = {},
                           const QByteArray& token = {}) {
    QTcpSocket socket;
    if (!from.isNull()) socket.bind(from);
    socket.connectToHost(QHostAddress::LocalHost, port);
    QByteArray request =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    request +=
        "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\n";
    if (!token.isEmpty()) request += "Authorization: Bearer " + token + "\r\n";
    request += "\r\n" + body;
    QByteArray answer;
    bool sent = false;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (!sent && socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(request);
            sent = true;
        }
        answer += socket.readAll();
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        if (headEnd > 0) {
            const qsizetype at = answer.toLower().indexOf("content-length:");
            const qsizetype lineEnd = answer.indexOf("\r\n", at);
            const qsizetype length = answer.mid(at + 15, lineEnd - at - 15).trimmed().toLongLong();
            if (answer.size() >= headEnd + 4 + length) {
                RawReply reply;
                reply.status = answer.mid(9, 3).toInt();
                reply.body = answer.mid(headEnd + 4, length);
                return reply;
            }
        }
        QTest::qWait(2);
    }
    return {};
}

// POSTs every body to `path` at once, each on its own connection so that all are in flight
// together, with the tokens taken in turn (none when empty); answers how many got each status
// (0 for one that failed to connect or did not end within a minute).
inline QMap<int, int> postAtOnce(quint16 port, const QString& path, const QList<QByteArray>& bodies,
                                 const QStringList& tokens = {}) {
    std::vector<std::unique_ptr<QNetworkAccessManager>> networks;
    QList<QNetworkReply*> replies;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        networks.push_back(std::make_unique<QNetworkAccessManager>());
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!tokens.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + tokens[i % tokens.size()].toUtf8());
        replies.append(networks.back()->post(request, bodies[i]));
    }
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() &&
           !std::all_of(replies.begin(), replies.end(), [](auto* r) { return r->isFinished(); }))
        QTest::qWait(5);
    QMap<int, int> statuses;
    for (QNetworkReply* reply : replies)
        ++statuses[reply->isFinished()
                       ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                       : 0];
    return statuses;
}
