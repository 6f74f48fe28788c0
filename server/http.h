#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// What a handler answers: a status, a body and its content type, extra headers.
struct HttpResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(const QJsonObject& object, int status = 200);
    static HttpResponse error(int status, const QString& message);
};

// A refusal with its status and French text; the router answers {"error": message}.
class HttpError : public std::exception {
public:
    HttpError(int status, QString message) : status(status), message(std::move(message)) {}
    const char* what() const noexcept override { return "HttpError"; }
    int status;
    QString message;
};

// One request as the handlers see it.
class HttpRequest {
public:
    HttpRequest(const QHttpServerRequest& raw, QStringList pathParams);

    QHttpServerRequest::Method method() const { return m_raw.method(); }
    QString path() const { return m_raw.url().path(); }
    QUrlQuery query() const { return m_raw.query(); }
    // A header by case-insensitive name.
    QByteArray header(const QByteArray& name) const;
    const QByteArray& body() const { return m_body; }
    // The :name segments of the route, in order.
    const QStringList& params() const { return m_params; }
    // A :name segment read as a positive id; 404 otherwise.
    qint64 idParam(int index) const;
    // The body as a JSON object; 400 "Le corps de la requête doit être un objet JSON" otherwise.
    QJsonObject jsonObject() const;

private:
    const QHttpServerRequest& m_raw;
    QByteArray m_body;
    QStringList m_params;
};

// Reads typed fields out of a request body; every refusal is a 400 naming the field.
class BodyReader {
public:
    explicit BodyReader(QJsonObject object) : m_object(std::move(object)) {}
    bool has(const QString& key) const { return m_object.contains(key); }
    bool isNull(const QString& key) const { return m_object.value(key).isNull(); }
    QString requiredText(const QString& key) const;
    std::optional<QString> optionalText(const QString& key) const;  // absent or null → nothing
    const QJsonObject& object() const { return m_object; }

private:
    QJsonObject m_object;
};

// Routes of the form "/api/contacts/:id" by method; first match wins.
class Router {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    void add(QHttpServerRequest::Method method, const QString& pattern, Handler handler);
    // Answers the request: 404 when no route matches the path, 405 when only the method differs.
    HttpResponse dispatch(const QHttpServerRequest& raw) const;

private:
    struct Route {
        QHttpServerRequest::Method method;
        QStringList segments;
        Handler handler;
    };
    static std::optional<QStringList> match(const QStringList& pattern, const QStringList& path);
    QList<Route> m_routes;
};
