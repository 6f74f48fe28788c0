/*
 * Turns server requests into handler calls and handler results into compact JSON responses. Router
 * stores each route's pattern as its '/'-separated segments. dispatch splits the request path the
 * same way and tries the routes in the order they were added. It wraps the request and the
 * captured :name segments in an HttpRequest for the first route whose path and method both match.
 * Handlers read the body through jsonObject and BodyReader, which refuse bad input by throwing
 * HttpError with status 400 or 404.
 */
#include "http.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrlQuery>
#include <QtGlobal>

HttpResponse HttpResponse::json(const QJsonObject& object, int status) {
    HttpResponse response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse HttpResponse::error(int status, const QString& message) {
    return json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// The server request is held by reference, so this object must not outlive it.
HttpRequest::HttpRequest(const QHttpServerRequest& raw, QStringList pathParams)
    : m_raw(raw), m_body(raw.body()), m_params(std::move(pathParams)) {}

QByteArray HttpRequest::header(const QByteArray& name) const {
    // The first header with that name wins, whatever its case; an absent header gives an empty
    // array, the same as an empty value.
    for (const auto& [key, value] : m_raw.headers())
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return {};
}

qint64 HttpRequest::idParam(int index) const {
    bool ok = false;
    // An index past the end gives an empty string, which fails the parse: "42" gives 42, while a
    // missing segment, "0", "-3" or "abc" all give 404.
    const qint64 id = m_params.value(index).toLongLong(&ok);
    if (!ok || id <= 0) throw HttpError(404, QStringLiteral("Ressource introuvable"));
    return id;
}

QJsonObject HttpRequest::jsonObject() const {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(m_body, &error);
    // An empty or malformed body and a top-level array such as [1] are all refused with the same
    // 400.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw HttpError(400, QStringLiteral("Le corps de la requête doit être un objet JSON"));
    return doc.object();
}

QString BodyReader::requiredText(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    // A missing key reads as undefined, which is not a string, so absence is refused like a wrong
    // type; an empty string is accepted.
    if (!value.isString()) throw HttpError(400, QStringLiteral("Le champ « %1 » doit être un texte").arg(key));
    return value.toString();
}

std::optional<QString> BodyReader::optionalText(const QString& key) const {
    const QJsonValue value = m_object.value(key);
    // Absent and null both give nothing, while "" gives an empty string.
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) throw HttpError(400, QStringLiteral("Le champ « %1 » doit être un texte").arg(key));
    return value.toString();
}

void Router::add(QHttpServerRequest::Method method, const QString& pattern, Handler handler) {
    // SkipEmptyParts ignores leading, trailing and doubled slashes: "/api/contacts/:id" and
    // "api//contacts/:id/" both give ["api","contacts",":id"].
    m_routes.append({method, pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler)});
}

std::optional<QStringList> Router::match(const QStringList& pattern, const QStringList& path) {
    // Counts must be equal, so ["api","contacts"] does not match "/api/contacts/42".
    if (pattern.size() != path.size()) return std::nullopt;
    QStringList params;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i].startsWith(u':')) {
            params.append(path[i]);
        } else if (pattern[i] != path[i]) {
            return std::nullopt;
        }
    }
    return params;
}

HttpResponse Router::dispatch(const QHttpServerRequest& raw) const {
    const QStringList path = raw.url().path().split(u'/', Qt::SkipEmptyParts);
    bool pathMatched = false;
    for (const Route& route : m_routes) {
        const auto params = match(route.segments, path);
        if (!params) continue;
        // Set before the method check, so a path that some route matches under another method ends
        // in 405 instead of 404.
        pathMatched = true;
        if (route.method != raw.method()) continue;
        // The first route matching both path and method wins: a literal "/api/contacts/new" added
        // after "/api/contacts/:id" is never reached for GET, because ":id" captures "new".
        return route.handler(HttpRequest(raw, *params));
    }
    if (pathMatched) return HttpResponse::error(405, QStringLiteral("Méthode non autorisée"));
    return HttpResponse::error(404, QStringLiteral("Ressource introuvable"));
}
