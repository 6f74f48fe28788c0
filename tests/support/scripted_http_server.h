#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <chrono>

class QTcpSocket;

// A small HTTP/1.1 server on an ephemeral loopback port that answers each path with a scripted
// answer, for the edge answers a real server never gives: malformed JSON, wrong types, HTML
// errors, odd charsets, slow or missing headers. It records every request it receives.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "application/json"}};
        // Wait before the status line and headers; negative = never answer.
        std::chrono::milliseconds headerDelay{0};
        // Wait between the headers and the body.
        std::chrono::milliseconds bodyDelay{0};
    };
    struct Request {
        QByteArray method;
        QByteArray path;                       // with the query
        QMap<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };

    explicit ScriptedHttpServer(QObject* parent = nullptr);

    quint16 port() const { return m_server.serverPort(); }
    // "127.0.0.1:PORT", as a user would type it in the server settings.
    QString address() const;

    // Answers requests whose path (without the query) is `path`; later calls replace earlier.
    void script(const QByteArray& path, Answer answer);
    void scriptJson(const QByteArray& path, int status, const QByteArray& json);
    // The answer for unscripted paths (404 {"error": "Not found"} unless set).
    void setFallback(Answer answer) { m_fallback = std::move(answer); }

    const QList<Request>& requests() const { return m_requests; }
    QList<Request> requestsTo(const QByteArray& path) const;
    void clearRequests() { m_requests.clear(); }

Q_SIGNALS:
    void requestReceived();

private:
    void onReadyRead(QTcpSocket* socket);
    void respond(QTcpSocket* socket, const Answer& answer);

    QTcpServer m_server;
    QHash<QByteArray, Answer> m_answers;
    Answer m_fallback;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    QList<Request> m_requests;
};
