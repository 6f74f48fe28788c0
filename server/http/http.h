#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrlQuery>
#include <memory>
#include <optional>

class QFile;

// What a handler answers: a status, a body (or a file streamed from disk) and its content type,
// extra headers.
struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;
    std::shared_ptr<QFile> file;  // when set, the body is this open file, sent in chunks

    static HttpResponse json(const QJsonObject& object, int status = 200);
    // A body already written by jsonText.
    static HttpResponse jsonBody(QByteArray body, int status = 200);
    // How json writes an object: compact JSON.
    static QByteArray jsonText(const QJsonObject& object);
    static HttpResponse error(int status, const QString& message);
};

// One request as the handlers see it: a copy that outlives the framework's own object, so a
// handler may wait (for a password hash) before it answers.
class HttpRequest {
public:
    explicit HttpRequest(const QHttpServerRequest& raw);

    QHttpServerRequest::Method method() const { return m_method; }
    QString path() const { return m_path; }
    const QUrlQuery& query() const { return m_query; }
    // A header by case-insensitive name.
    QByteArray header(const QByteArray& name) const;
    const QByteArray& body() const { return m_body; }
    // The client's address as text ("127.0.0.1"; IPv4 addresses mapped into IPv6 read as IPv4).
    QString clientAddress() const;
    // The bearer token of the Authorization header, or "".
    QString bearerToken() const;

    // The :name segments of the route, in order.
    const QStringList& params() const { return m_params; }
    void setParams(QStringList params) { m_params = std::move(params); }
    // A :name segment read as a positive id; 404 `notFoundMessage` otherwise.
    qint64 idParam(int index,
                   const QString& notFoundMessage = QStringLiteral("Ressource introuvable")) const;
    // A query parameter read as a whole number within [min, max]; nothing when absent, 400
    // `refusal` when it is not such a number.
    std::optional<qint64> queryNumber(const QString& key, qint64 min, qint64 max,
                                      const QString& refusal) const;
    // How many entries a list answers: "limit" within [1, max], `fallback` when absent.
    int pageSize(int fallback = 500, int max = 2000) const;
    // The body as a JSON object; 400 "Le corps de la requête doit être un objet JSON" otherwise,
    // 400 "Caractère non autorisé" when a text or key holds U+0000.
    QJsonObject jsonObject() const;
    // 400 "Caractère non autorisé" when the path or a query parameter holds U+0000.
    void checkCharacters() const;

private:
    QHttpServerRequest::Method m_method;
    QString m_path;
    QUrlQuery m_query;
    QList<QPair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    QHostAddress m_peer;
    QStringList m_params;
};

// Reads typed fields out of a request body; every refusal is a 400 naming the field.
class BodyReader {
public:
    explicit BodyReader(QJsonObject object) : m_object(std::move(object)) {}
    explicit BodyReader(const HttpRequest& request) : m_object(request.jsonObject()) {}
    bool has(const QString& key) const { return m_object.contains(key); }
    bool isNull(const QString& key) const { return m_object.value(key).isNull(); }
    QString requiredText(const QString& key) const;
    // A text; 400 `refusal` when it is absent or not a text (a field the user must fill in).
    QString requiredText(const QString& key, const QString& refusal) const;
    std::optional<QString> optionalText(const QString& key) const;  // absent or null → nothing
    qint64 requiredInt(const QString& key) const;
    std::optional<qint64> optionalInt(const QString& key) const;  // absent or null → nothing
    // A list of texts; absent or null → nothing.
    std::optional<QStringList> optionalTextList(const QString& key) const;
    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
};

// Writes a response on a connection: status line, headers, then the body or the file in chunks.
class QTcpSocket;
void writeResponse(QTcpSocket& socket, const HttpResponse& response);
