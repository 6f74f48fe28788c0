// Predefined messages: GET, POST /api/standard-messages; PUT, DELETE /api/standard-messages/:id.
#include "predefined_messages/routes_predefined_messages.h"

#include <QJsonArray>

#include "core/server_context.h"
#include "http/router.h"
#include "predefined_messages/predefined_messages.h"

namespace {

// The title and the text of a body, title first. A title missing or not a text, and a missing
// text, are refused as empty ones are; a text of another JSON type is refused as such.
std::pair<QString, QString> readMessage(const HttpRequest& request) {
    const BodyReader body(request);
    const QString title =
        body.requiredText(QStringLiteral("title"), QStringLiteral("Le titre est requis"));
    // A missing text becomes an empty string, which validated then refuses with "Le texte du
    // message est requis".
    const QString text = body.optionalText(QStringLiteral("text")).value_or(QString());
    return {title, text};
}

}  // namespace

// Handlers capture the PredefinedMessages by reference, so the ServerContext must outlive the
// router. Every handler passes caller.id, so a client only ever lists or changes its own messages.
void addPredefinedMessageRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    PredefinedMessages& messages = context.predefinedMessages;
    // This is the refusal text handed to idParam. It is copied by value into the PUT and DELETE
    // handlers, so it outlives this function.
    const QString notFound = QStringLiteral("Message introuvable");

    router.add(Method::Get, QStringLiteral("/api/standard-messages"), Access::client,
               [&messages](const HttpRequest&, const Account& caller) {
                   QJsonArray list;
                   // The order comes from PredefinedMessages::list: most recently changed first.
                   for (const auto& message : messages.list(caller.id))
                       list.append(message.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("messages"), list}});
               });

    router.add(Method::Post, QStringLiteral("/api/standard-messages"), Access::client,
               [&messages](const HttpRequest& request, const Account& caller) {
                   const auto [title, text] = readMessage(request);
                   const auto created = messages.create(caller.id, title, text);
                   // Creation answers 201 with the stored row, including its new id and
                   // timestamps.
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("message"), created.toJson()}}, 201);
               });

    router.add(
        Method::Put, QStringLiteral("/api/standard-messages/:id"), Access::client,
        [&messages, notFound](const HttpRequest& request, const Account& caller) {
            const qint64 id = request.idParam(0, notFound);
            const auto [title, text] = readMessage(request);
            // The response carries the row as read back after the update, with its new updated_at.
            const auto updated = messages.update(caller.id, id, title, text);
            return HttpResponse::json(QJsonObject{{QStringLiteral("message"), updated.toJson()}});
        });

    router.add(Method::Delete, QStringLiteral("/api/standard-messages/:id"), Access::client,
               [&messages, notFound](const HttpRequest& request, const Account& caller) {
                   messages.remove(caller.id, request.idParam(0, notFound));
                   // A successful delete answers an empty JSON object with the default status.
                   return HttpResponse::json(QJsonObject{});
               });
}
