// A client's sender names: GET, POST /api/senders; PUT, DELETE /api/senders/:id.
// Moderation (administrators): GET, POST /api/admin/senders; POST
// /api/admin/senders/:id/approve, /reject; PUT, DELETE /api/admin/senders/:id.
#include "sender_names/routes_sender_names.h"

#include <QJsonArray>

#include "core/server_context.h"
#include "http/router.h"
#include "sender_names/sender_names.h"

// The client routes act only on the caller's own sender names: each call passes caller.id, and
// path ids are parsed by idParam with the not-found message as its error text.
void addSenderNameRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    SenderNames& senders = context.senderNames;
    // The handlers capture this by value, because the local is gone once registration returns.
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
                   // The name is requested for the caller, and the new entry is answered with
                   // status 201 as toJson shows it to its owner.
                   const auto sender =
                       senders.request(caller.id, body.requiredText(QStringLiteral("name")));
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("sender"), sender.toJson()}}, 201);
               });

    router.add(
        Method::Put, QStringLiteral("/api/senders/:id"), Access::client,
        [&senders, notFound](const HttpRequest& request, const Account& caller) {
            // The id is parsed before the body is read, so a bad id fails first.
            const qint64 id = request.idParam(0, notFound);
            const BodyReader body(request);
            const auto sender =
                senders.rename(caller.id, id, body.requiredText(QStringLiteral("name")));
            return HttpResponse::json(QJsonObject{{QStringLiteral("sender"), sender.toJson()}});
        });

    router.add(Method::Delete, QStringLiteral("/api/senders/:id"), Access::client,
               [&senders, notFound](const HttpRequest& request, const Account& caller) {
                   // withdraw is given the caller's id along with the path id, so it is scoped to
                   // the caller's own names.
                   senders.withdraw(caller.id, request.idParam(0, notFound));
                   return HttpResponse::json(QJsonObject{});
               });
}

// The moderation routes act on any account's names and answer with toAdminJson. Approve, reject
// and createApproved are also given the acting administrator's id.
void addSenderModerationRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    SenderNames& senders = context.senderNames;
    const QString notFound = QStringLiteral("Nom d’expéditeur introuvable");
    // Shared by the routes that answer with one sender. The status is 200 unless given; only
    // createApproved passes 201.
    const auto answer = [](const SenderNames::Sender& sender, int status = 200) {
        return HttpResponse::json(QJsonObject{{QStringLiteral("sender"), sender.toAdminJson()}},
                                  status);
    };

    router.add(Method::Get, QStringLiteral("/api/admin/senders"), Access::admin,
               [&senders](const HttpRequest& request, const Account&) {
                   // FullyDecoded undoes percent escapes. An absent status gives an empty string,
                   // which is passed to listForReview unchanged.
                   const QString status =
                       request.query().queryItemValue(QStringLiteral("status"), QUrl::FullyDecoded);
                   QJsonArray list;
                   // The pending ones oldest first: the page is the next 500 to review.
                   for (const auto& sender : senders.listForReview(status, request.pageSize()))
                       list.append(sender.toAdminJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("senders"), list}});
               });

    router.add(Method::Post, QStringLiteral("/api/admin/senders"), Access::admin,
               [&senders, answer](const HttpRequest& request, const Account& caller) {
                   const BodyReader body(request);
                   // The target account comes from user_id in the body, and the administrator's
                   // own id goes along with it.
                   return answer(
                       senders.createApproved(body.requiredInt(QStringLiteral("user_id")),
                                              body.requiredText(QStringLiteral("name")), caller.id),
                       201);
               });

    router.add(Method::Post, QStringLiteral("/api/admin/senders/:id/approve"), Access::admin,
               [&senders, notFound, answer](const HttpRequest& request, const Account& caller) {
                   return answer(senders.approve(request.idParam(0, notFound), caller.id));
               });

    router.add(Method::Post, QStringLiteral("/api/admin/senders/:id/reject"), Access::admin,
               [&senders, notFound, answer](const HttpRequest& request, const Account& caller) {
                   const qint64 id = request.idParam(0, notFound);
                   const BodyReader body(request);
                   // The reason is optional; when it is missing, an empty string is passed.
                   const QString reason =
                       body.optionalText(QStringLiteral("reason")).value_or(QString());
                   return answer(senders.reject(id, caller.id, reason));
               });

    router.add(
        Method::Put, QStringLiteral("/api/admin/senders/:id"), Access::admin,
        [&senders, notFound, answer](const HttpRequest& request, const Account&) {
            const qint64 id = request.idParam(0, notFound);
            const BodyReader body(request);
            // renameByAdmin takes no owner id, unlike the client route's rename, so any account's
            // name can be renamed.
            return answer(senders.renameByAdmin(id, body.requiredText(QStringLiteral("name"))));
        });

    router.add(Method::Delete, QStringLiteral("/api/admin/senders/:id"), Access::admin,
               [&senders, notFound](const HttpRequest& request, const Account&) {
                   // Unlike withdraw, remove takes only the id, and the answer is an empty object.
                   senders.remove(request.idParam(0, notFound));
                   return HttpResponse::json(QJsonObject{});
               });
}
