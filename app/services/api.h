#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "utils/json_writer.h"

// The REST client: base URL + path, JSON in and out, the bearer token, the time-out, and the
// mapping of HTTP statuses to results or ApiException. Failures before an answer are thrown
// as TimeoutError or TransportError.
class ApiClient : public QObject {
    Q_OBJECT
public:
    explicit ApiClient(QObject* parent = nullptr);

    QCoro::Task<QJsonValue> get(QString path);
    QCoro::Task<QJsonValue> post(QString path, OrderedJsonObject body);
    QCoro::Task<QJsonValue> put(QString path, OrderedJsonObject body);
    QCoro::Task<QJsonValue> patch(QString path, OrderedJsonObject body);
    // DELETE ("delete" is reserved in C++).
    QCoro::Task<QJsonValue> del(QString path);

    // "Content-Type" on every request; "Authorization" only when there is a token.
    QMap<QByteArray, QByteArray> _headers() const;

    // A request under its own bearer token whose refusals never run the session-expired hook
    // (the sign-out's call to the server: the session it names is already gone on this side).
    struct Detached {
        QString token;
    };

    QCoro::Task<QJsonValue> _send(QString method, QString path,
                                  std::optional<OrderedJsonObject> body = std::nullopt,
                                  std::optional<Detached> detached = std::nullopt);

    // Bearer token of the signed-in account; written only by the session.
    std::optional<QString> token;
    // Session-expired hook, run on a 401 answer to a request sent under the current token (see
    // _send).
    std::function<void()> onUnauthorized;
    // While true, a 401 does not run the hook. Read when a request is sent, so a late answer to
    // a request made under it never expires a session signed in afterwards.
    bool suppressUnauthorized = false;
    // Longest wait for the status line and headers.
    std::chrono::milliseconds timeout{20000};
    // Longest wait for the whole answer, body included (none: the body may take its time).
    std::optional<std::chrono::milliseconds> answerTimeout;
    // Requests sent and not answered yet (their results not yet handed back).
    int inFlight() const { return m_inFlight; }

private:
    int m_inFlight = 0;
};

// Decodes an answer body with the charset of its "content-type" header. Answers nothing when
// the bytes are not valid in that charset.
std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& contentType);
