// A client's sender names: GET, POST /api/senders; PUT, DELETE /api/senders/:id.
#include "sender_names/routes_sender_names.h"

#include <QJsonArray>

#include "core/server_context.h"
#include "http/router.h"
#include "sender_names/sender_names.h"

void addSenderNameRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    SenderNames& senders = context.senderNames;
    const QString notFound = QStringLiteral("Nom d’expéditeur introuvable");

    router.add(Method::Get, QStringLiteral("/api/senders"), Access::client,
               [&senders](const HttpRequest&, const Account& caller) {
                   QJsonArray list;
                   for (const auto& sender : senders.list(caller.id)) list.append(sender.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("senders"), list}});
               });

    router.add(Method::Post, QStringLiteral("/api/senders"), Access::client,
               [&senders](const HttpRequest& request, const Account& caller) {
                   const BodyReader body(request);
                   const auto sender =
                       senders.request(caller.id, body.requiredText(QStringLiteral("name")));
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("sender"), sender.toJson()}}, 201);
               });

    router.add(
        Method::Put, QStringLiteral("/api/senders/:id"), Access::client,
        [&senders, notFound](const HttpRequest& request, const Account& caller) {
            const qint64 id = request.idParam(0, notFound);
            const BodyReader body(request);
            const auto sender =
                senders.rename(caller.id, id, body.requiredText(QStringLiteral("name")));
            return HttpResponse::json(QJsonObject{{QStringLiteral("sender"), sender.toJson()}});
        });

    router.add(Method::Delete, QStringLiteral("/api/senders/:id"), Access::client,
               [&senders, notFound](const HttpRequest& request, const Account& caller) {
                   senders.withdraw(caller.id, request.idParam(0, notFound));
                   return HttpResponse::json(QJsonObject{});
               });
}
