/*
 * Builds HTTP/1.1 responses directly on the socket and gives handlers a typed view of each
 * request. HttpRequest keeps the method, path, query, headers, body and peer address of the server
 * request. Its readers (bearer token, path ids, bounded query numbers, the JSON body) throw
 * DomainError, notFound or invalid, on bad input. BodyReader does the same for fields of a JSON
 * object, and checkCharacters and jsonObject refuse U+0000 wherever a client writes text.
 * writeResponse sends a head with Content-Length and then either the body in one write or a file
 * through FileStreamer, which refills the socket as it drains.
 */
#include "http/http.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "core/domain_error.h"

HttpResponse HttpResponse::json(const QJsonObject& object, int status) {
    return jsonBody(jsonText(object), status);
}

QByteArray HttpResponse::jsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The text is taken as it is, without parsing or checking it.
HttpResponse HttpResponse::jsonBody(QByteArray body, int status) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::error(int status, const QString& message) {
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

HttpRequest::HttpRequest(const QHttpServerRequest& raw)
    : m_method(raw.method()),
      m_path(raw.url().path()),
      m_query(raw.query()),
      m_headers(raw.headers()),
      m_body(raw.body()),
      m_peer(raw.remoteAddress()) {}

QByteArray HttpRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : m_headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

QString HttpRequest::clientAddress() const {
    // An IPv4-mapped IPv6 peer is written in dotted IPv4 form, so one client gets one text however
    // it connected; other IPv6 peers keep their IPv6 form.
    bool isV4 = false;
    const quint32 v4 = m_peer.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : m_peer.toString();
}

QString HttpRequest::bearerToken() const {
    const QByteArray authorization = header("Authorization");
    const QByteArray prefix = "Bearer ";
    // The scheme is matched case-sensitively with a single space: "Bearer abc " gives "abc", while
    // "bearer abc", another scheme or no header give an empty string.
    return authorization.startsWith(prefix)
               ? QString::fromUtf8(authorization.mid(prefix.size()).trimmed())
               : QString();
}

qint64 HttpRequest::idParam(int index, const QString& notFoundMessage) const {
    bool ok = false;
    // An index past the end gives an empty string; it fails the parse like "0", "-1" or "12x", and
    // each of them throws notFound with the caller's message.
    const qint64 id = m_params.value(index).toLongLong(&ok);
    if (!ok || id <= 0) throw DomainError(ErrorKind::notFound, notFoundMessage);
    return id;
}

std::optional<qint64> HttpRequest::queryNumber(const QString& key, qint64 min, qint64 max,
                                               const QString& refusal) const {
    // An absent key lets the caller choose a default; "limit=" with no value fails the parse. Both
    // bounds are inclusive.
    if (!m_query.hasQueryItem(key)) return std::nullopt;
    bool ok = false;
    const qint64 value = m_query.queryItemValue(key).toLongLong(&ok);
    if (!ok || value < min || value > max) throw DomainError(ErrorKind::invalid, refusal);
    return value;
}

int HttpRequest::pageSize(int fallback, int max) const {
    // For pageSize(50, 200): no limit gives 50, limit=200 gives 200, and limit=0 or limit=201
    // throws invalid. The fallback itself is not checked against max.
    return int(
        queryNumber(QStringLiteral("limit"), 1, max, QStringLiteral("Paramètre limit invalide"))
            .value_or(fallback));
}

namespace {

// Whether a JSON value holds U+0000 in a text or a key.
bool holdsNul(const QJsonValue& value) {
    // Walks the whole value: the texts, each array element, and each object key and value;
    // numbers, booleans and null hold none.
    if (value.isString()) return value.toString().contains(QChar(0));
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
                           [](const QJsonValue& element) { return holdsNul(element); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (it.key().contains(QChar(0)) || holdsNul(it.value())) return true;
    }
    return false;
}

[[noreturn]] void refuseNul() {
    throw DomainError(ErrorKind::invalid, QStringLiteral("Caractère non autorisé"));
}

}  // namespace

void HttpRequest::checkCharacters() const {
    // No storage keeps U+0000 the same way (PostgreSQL takes none): refused wherever a client
    // writes it, so both engines take the same texts.
    if (QUrl::fromPercentEncoding(m_path.toUtf8()).contains(QChar(0))) refuseNul();
    // FullyDecoded turns "%00" in any query key or value into U+0000 before the check; the body is
    // checked in jsonObject.
    for (const auto& [key, value] : m_query.queryItems(QUrl::FullyDecoded))
        if (key.contains(QChar(0)) || value.contains(QChar(0))) refuseNul();
}

QJsonObject HttpRequest::jsonObject() const {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(m_body, &error);
    // The byte search only filters and the walk decides: an escaped backslash followed by "u0000"
    // contains the same bytes but decodes to no U+0000.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le corps de la requête doit être un objet JSON"));
    // JSON writes U+0000 only escaped: a body without the escape holds none.
    if (m_body.contains("\\u0000") && holdsNul(doc.object())) refuseNul();
    return doc.object();
}

namespace {
[[noreturn]] void wrongType(const QString& key, const char* what) {
    // For key "age" and "un nombre entier", the message reads « Le champ « age » doit être un
    // nombre entier ».
    throw DomainError(
        ErrorKind::invalid,
        QStringLiteral("Le champ « %1 » doit être %2").arg(key, QString::fromUtf8(what)));
}
}  // namespace

QString BodyReader::requiredText(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (!value.isString()) wrongType(key, "un texte");
    return value.toString();
}

// The same check, with the caller's own message in place of the one naming the field.
QString BodyReader::requiredText(const QString& key, const QString& refusal) const {
    const QJsonValue value = m_object.value(key);
    if (!value.isString()) throw DomainError(ErrorKind::invalid, refusal);
    return value.toString();
}

std::optional<QString> BodyReader::optionalText(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) wrongType(key, "un texte");
    return value.toString();
}

namespace {
// A JSON number that is a whole number within 53 bits (exact in a double).
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    // QJsonValue holds every JSON number as a double: 3.0 is taken as 3, while 3.5 and the text
    // "3" are refused.
    if (!value.isDouble()) return std::nullopt;
    const double d = value.toDouble();
    constexpr double limit = 9007199254740992.0;  // 2^53
    // Beyond 2^53 neighbouring whole numbers share a double, so the value could not be exact; 2^53
    // itself passes because the bounds are inclusive.
    if (d != std::floor(d) || d > limit || d < -limit) return std::nullopt;
    return static_cast<qint64>(d);
}
}  // namespace

qint64 BodyReader::requiredInt(const QString& key) const {
    const auto number = wholeNumber(m_object.value(key));
    // A missing key is not a double, so it is refused like a wrong type.
    if (!number) wrongType(key, "un nombre entier");
    return *number;
}

std::optional<qint64> BodyReader::optionalInt(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    const auto number = wholeNumber(value);
    if (!number) wrongType(key, "un nombre entier");
    return number;
}

std::optional<QStringList> BodyReader::optionalTextList(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    // An empty array gives an empty list, not nothing; one non-text element refuses the whole
    // field.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isArray()) wrongType(key, "une liste de textes");
    QStringList texts;
    const QJsonArray array = value.toArray();
    texts.reserve(array.size());
    for (const QJsonValue& element : array) {
        if (!element.isString()) wrongType(key, "une liste de textes");
        texts.append(element.toString());
    }
    return texts;
}

namespace {

// Any status not listed is sent with the text "Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 409:
            return "Conflict";
        case 413:
            return "Payload Too Large";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Feeds an open file to a connection a chunk at a time, as the connection drains: the memory a
// download takes stays at a few chunks whatever the file's size.
class FileStreamer : public QObject {
public:
    // Parented to the socket, so it goes with the socket at the latest; a disconnect deletes it
    // sooner.
    FileStreamer(QTcpSocket* socket, std::shared_ptr<QFile> file)
        : QObject(socket), m_socket(socket), m_file(std::move(file)) {
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        // Starts at once instead of waiting for a first bytesWritten.
        pump();
    }

private:
    static constexpr qint64 chunk = 64 * 1024;
    static constexpr qint64 highWater = 256 * 1024;

    void pump() {
        // Checked before each 64 KiB read, so the queue grows to at most just under 320 KiB.
        while (m_socket->bytesToWrite() < highWater && !m_file->atEnd()) {
            const QByteArray data = m_file->read(chunk);
            if (data.isEmpty()) {  // a read error: the length announced can no longer be met
                m_socket->abort();
                deleteLater();
                return;
            }
            m_socket->write(data);
        }
        if (m_file->atEnd()) {
            // The connections are cut before deleteLater so that no further bytesWritten calls
            // pump on a finished file while the deletion waits.
            disconnect(m_socket, nullptr, this, nullptr);
            deleteLater();
        }
    }

    QTcpSocket* m_socket;
    std::shared_ptr<QFile> m_file;
};

}  // namespace

void writeResponse(QTcpSocket& socket, const HttpResponse& response) {
    if (!socket.isOpen()) return;
    // A file's length is its size at this moment, and a body's length is its byte count.
    const qint64 length = response.file ? response.file->size() : response.body.size();
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                      reasonPhrase(response.status) + "\r\n";
    head += "Content-Type: " + response.contentType + "\r\n";
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    if (response.file) {
        // Written before the streamer exists, so the head is queued ahead of the file's first
        // chunk.
        socket.write(head);
        new FileStreamer(&socket, response.file);
    } else {
        socket.write(head + response.body);
    }
}
