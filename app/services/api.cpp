/*
 * Sends every REST call through one coroutine that builds the headers and URL, awaits the network
 * module, and turns the answer into a JSON value or an exception. The verb methods only name the
 * HTTP method and pass the path and body on. The answer body is decoded with the charset from its
 * Content-Type and parsed as any JSON value. Text that is not JSON is kept inside an error object.
 * A 2xx status returns the value; any other status may run the session-expired hook and then
 * throws ApiException.
 */
#include "services/api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QUrl>

#include "services/errors.h"
#include "services/network_module.h"
#include "services/server_config.h"

ApiClient::ApiClient(QObject* parent) : QObject(parent) {}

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
    // Example: "Application/JSON; charset=UTF-8" gives application/json and UTF-8. The media type
    // is lower-cased but the charset value is not, and only the first charset parameter counts.
    const QList<QByteArray> parts = header.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq < 0 || param.left(eq).trimmed().toLower() != "charset") continue;
        QByteArray value = param.mid(eq + 1).trimmed();
        // Strips one pair of surrounding quotes, so charset="utf-8" gives utf-8; a value that is a
        // single quote character stays as it is.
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
        // After a successful parse, any document that is not an object is an array.
        return doc.array();
    }
    // QJsonDocument takes only arrays and objects at the top level: read a scalar as the single
    // element of an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &error);
    // Example: the text 42 becomes [42], a one-element array, and is returned as the number. Text
    // like 1,2 also parses once wrapped, but it gives two elements and is refused.
    if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    return std::nullopt;
}

}  // namespace

std::optional<QString> decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const auto [mediaType, charset] = parseContentType(contentType);
    std::optional<QStringDecoder> decoder;
    if (charset) {
        // An unknown charset name leaves the decoder unset, so the Latin-1 fallback below decodes
        // the body instead.
        QStringDecoder named(charset->constData());
        if (named.isValid()) decoder.emplace(std::move(named));
    } else if (mediaType == "application/json") {
        decoder.emplace(QStringDecoder::Utf8);
    }
    // Latin-1 maps every byte, so this fallback cannot report an error. Only a named charset, or
    // UTF-8 for JSON, can make the decoding fail.
    if (!decoder) decoder.emplace(QStringDecoder::Latin1);
    QString text = decoder->decode(body);
    if (decoder->hasError()) return std::nullopt;
    return text;
}

QCoro::Task<QJsonValue> ApiClient::_send(QString method, QString path,
                                         std::optional<OrderedJsonObject> body,
                                         std::optional<Detached> detached) {
    ++m_inFlight;
    // The guard decrements on every exit, whether by throw or by co_return, so inFlight counts
    // only requests whose result has not been handed back.
    const auto answered = qScopeGuard([this] { --m_inFlight; });
    const bool suppressed = suppressUnauthorized || detached.has_value();
    // The session the request is sent under, read with the suppression.
    const std::optional<QString> sentWith = token;
    auto headers = _headers();
    // The token and headers are captured before this wait, so a sign-out or sign-in during it does
    // not change what the request sends.
    const QString base = co_await ServerConfig::apiBaseUrl();

    HttpExchange exchange;
    exchange.method = method.toLatin1();
    exchange.url = QUrl(base + path);
    // It is inserted after _headers(), so the detached token replaces any session token under the
    // same key.
    if (detached) headers.insert("Authorization", "Bearer " + detached->token.toUtf8());
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        exchange.headers.append({it.key(), it.value()});
    if (body) exchange.body = body->toJson();
    exchange.headerTimeout = timeout;
    exchange.answerTimeout = answerTimeout;

    const HttpAnswer answer = co_await networkModule().exchange(std::move(exchange), this);
    if (answer.outcome == HttpAnswer::Outcome::TimedOut)
        throw TimeoutError("no whole answer from the server within the time-out");
    if (answer.outcome == HttpAnswer::Outcome::Failed)
        throw TransportError(answer.error.toStdString());
    const int status = answer.status;

    const auto text = decodeBody(answer.body, answer.contentType);
    if (!text) throw TransportError("the answer's body does not decode in its character set");
    // An empty body reads as an empty object. A 204 therefore yields {}, and an error status with
    // no body falls through to the generic message.
    const QString bodyText = text->isEmpty() ? QStringLiteral("{}") : *text;

    QJsonValue value;
    if (const auto parsed = parseJson(bodyText)) {
        value = *parsed;
    } else {
        // Non-JSON text is kept under "error", so an error status shows that text; a 2xx status
        // returns the same object.
        value = QJsonObject{{QStringLiteral("error"), bodyText}};
    }

    if (status >= 200 && status <= 299) co_return value;

    // A 401 expires the session the request was sent under, once: a request sent without a
    // token, or under a session that has ended since (the other requests of the same expiry,
    // a late answer after a new sign-in), runs nothing.
    if (status == 401 && !path.startsWith(QLatin1String("/auth/login")) && !suppressed &&
        sentWith && token == sentWith && onUnauthorized)
        onUnauthorized();

    // An object whose "error" is present and not null supplies the message: a string as it is, any
    // other value as its JSON text from encodeJsonValue.
    if (value.isObject()) {
        const QJsonValue error = value.toObject().value(QStringLiteral("error"));
        if (!error.isNull() && !error.isUndefined())
            throw ApiException(error.isString() ? error.toString()
                                                : QString::fromUtf8(encodeJsonValue(error)));
    }
    // Every other failure status throws the generic message with its number; for example, a 500
    // with the body [] or {"error":null} gives "Erreur serveur (500)".
    throw ApiException(QStringLiteral("Erreur serveur (%1)").arg(status));
}
