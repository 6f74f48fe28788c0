#include "services/api.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include "services/errors.h"
#include "services/server_config.h"

ApiClient::ApiClient(QObject* parent) : QObject(parent) {}

QNetworkAccessManager& ApiClient::network() {
    // One for the whole application (its connections and caches shared by every client), made
    // at the first request, so that nothing of the network stack is built before it is needed.
    static QPointer<QNetworkAccessManager> shared;
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        shared->setAutoDeleteReplies(false);
    }
    return *shared;
}

QCoro::Task<QJsonValue> ApiClient::get(QString path) {
    return _send(QStringLiteral("GET"), std::move(path));
}

QCoro::Task<QJsonValue> ApiClient::post(QString path, OrderedJsonObject body) {
    return _send(QStringLiteral("POST"), std::move(path), std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::put(QString path, OrderedJsonObject body) {
    return _send(QStringLiteral("PUT"), std::move(path), std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::patch(QString path, OrderedJsonObject body) {
    return _send(QStringLiteral("PATCH"), std::move(path), std::move(body));
}

QCoro::Task<QJsonValue> ApiClient::del(QString path) {
    return _send(QStringLiteral("DELETE"), std::move(path));
}

QMap<QByteArray, QByteArray> ApiClient::_headers() const {
    QMap<QByteArray, QByteArray> headers;
    headers.insert("Content-Type", "application/json");
    if (token) headers.insert("Authorization", "Bearer " + token->toUtf8());
    return headers;
}

namespace {

// Splits "type/subtype; charset=x" into the lower-case media type and the charset parameter.
std::pair<QByteArray, std::optional<QByteArray>> parseContentType(const QByteArray& header) {
    const QList<QByteArray> parts = header.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return {mediaType, value};
    }
    return {mediaType, std::nullopt};
}

// A JSON document of any kind, scalars included; nothing when the text is not JSON.
std::optional<QJsonValue> parseJson(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError) {
        if (doc.isObject()) return doc.object();
        return doc.array();
    }
    // QJsonDocument takes only arrays and objects at the top level: read a scalar as the single
    // element of an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &error);
    if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    return std::nullopt;
}

}  // namespace

std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const auto [mediaType, charset] = parseContentType(contentType);
    std::optional<QStringDecoder> decoder;
    if (charset) {
        QStringDecoder named(charset->constData());
        if (named.isValid()) decoder.emplace(std::move(named));
    } else if (mediaType == "application/json") {
        decoder.emplace(QStringDecoder::Utf8);
    }
    if (!decoder) decoder.emplace(QStringDecoder::Latin1);
    QString text = decoder->decode(body);
    if (decoder->hasError()) return std::nullopt;
    return text;
}

QCoro::Task<QJsonValue> ApiClient::_send(QString method, QString path,
                                         std::optional<OrderedJsonObject> body,
                                         std::optional<Detached> detached) {
    ++m_inFlight;
    const auto answered = qScopeGuard([this] { --m_inFlight; });
    const bool suppressed = suppressUnauthorized || detached.has_value();
    // The session the request is sent under, read with the suppression.
    const std::optional<QString> sentWith = token;
    auto headers = _headers();
    const QString base = co_await ServerConfig::apiBaseUrl();
    const QUrl url(base + path);

    QNetworkRequest request(url);
    if (detached) headers.insert("Authorization", "Bearer " + detached->token.toUtf8());
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        request.setRawHeader(it.key(), it.value());
    const QByteArray payload = body ? body->toJson() : QByteArray();

    std::unique_ptr<QNetworkReply> reply(
        network().sendCustomRequest(request, method.toLatin1(), payload));
    // A request in flight ends with its client, as when each client had its own manager.
    reply->setParent(this);

    // The time-out covers the wait for the status line and headers only.
    QTimer headerTimer;
    headerTimer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&headerTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        // Aborted from the event loop, not from inside the timer that this frame owns.
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &headerTimer, &QTimer::stop);
    headerTimer.start(timeout);
    QTimer answerTimer;
    answerTimer.setSingleShot(true);
    QObject::connect(&answerTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    if (answerTimeout) answerTimer.start(*answerTimeout);

    co_await qCoro(reply.get()).waitForFinished();
    headerTimer.stop();
    answerTimer.stop();
    if (timedOut) throw TimeoutError("no whole answer from the server within the time-out");

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttr.isValid()) {
        if (timedOut) throw TimeoutError("no answer from the server within the time-out");
        throw TransportError(reply->errorString().toStdString());
    }
    // Connection and proxy errors after the headers (a body cut short) are transport failures;
    // the content and server error codes only restate the HTTP status.
    if (reply->error() != QNetworkReply::NoError &&
        reply->error() < QNetworkReply::ContentAccessDenied)
        throw TransportError(reply->errorString().toStdString());
    const int status = statusAttr.toInt();

    const auto text = decodeBody(reply->readAll(), reply->rawHeader("Content-Type"));
    if (!text) throw TransportError("the answer's body does not decode in its character set");
    const QString bodyText = text->isEmpty() ? QStringLiteral("{}") : *text;

    QJsonValue value;
    if (const auto parsed = parseJson(bodyText)) {
        value = *parsed;
    } else {
        value = QJsonObject{{QStringLiteral("error"), bodyText}};
    }

    if (status >= 200 && status <= 299) co_return value;

    // A 401 expires the session the request was sent under, once: a request sent without a
    // token, or under a session that has ended since (the other requests of the same expiry,
    // a late answer after a new sign-in), runs nothing.
    if (status == 401 && !path.startsWith(QLatin1String("/auth/login")) && !suppressed &&
        sentWith && token == sentWith && onUnauthorized)
        onUnauthorized();

    if (value.isObject()) {
        const QJsonValue error = value.toObject().value(QStringLiteral("error"));
        if (!error.isNull() && !error.isUndefined())
            throw ApiException(error.isString() ? error.toString()
                                                : QString::fromUtf8(encodeJsonValue(error)));
    }
    throw ApiException(QStringLiteral("Erreur serveur (%1)").arg(status));
}
