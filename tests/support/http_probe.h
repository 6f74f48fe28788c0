/*
 * Sends one HTTP request to a loopback port and waits for it to finish, giving back the status,
 * body and headers unchanged so contract tests can check them. The get, post and put helpers only
 * pick the method for call. call always sets a JSON content type, adds a bearer token only when
 * one is given, and runs the event loop while it waits.
 */
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QUrl>

// Raw HTTP calls for server contract tests: the status and the body as they are.
class HttpProbe {
public:
    struct Reply {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
        // call stores header names lowercased, so a lookup ignores the case of `name`; a header
        // that was not sent gives an empty array.
        QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
        QString error() const { return json().value(QStringLiteral("error")).toString(); }
        QMap<QByteArray, QByteArray> headers;
    };

    explicit HttpProbe(quint16 port) : m_base(QStringLiteral("http://127.0.0.1:%1").arg(port)) {}

    Reply call(const QByteArray& method, const QString& path, const QByteArray& body = {},
               const QString& token = {}) {
        QNetworkRequest request(QUrl(m_base + path));
        request.setRawHeader("Content-Type", "application/json");
        // Only a null token leaves the header out; an empty but non-null QString still sends
        // "Bearer " with nothing after it.
        if (!token.isNull()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // QSignalSpy::wait runs the event loop, so an in-process server can answer; after 30
        // seconds the reply is read as it stands, and the status is 0 when none arrived.
        if (!reply->isFinished()) finished.wait(30000);
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        result.contentType = reply->rawHeader("Content-Type");
        for (const auto& [name, value] : reply->rawHeaderPairs())
            result.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return result;
    }
    Reply get(const QString& path, const QString& token = {}) {
        return call("GET", path, {}, token);
    }
    Reply post(const QString& path, const QByteArray& body, const QString& token = {}) {
        return call("POST", path, body, token);
    }
    Reply put(const QString& path, const QByteArray& body, const QString& token = {}) {
        return call("PUT", path, body, token);
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
};
