// The address book: GET, POST /api/contacts; PUT, DELETE /api/contacts/:id;
// POST /api/contacts/import.
#include "contacts/routes_contacts.h"

#include <QJsonArray>

#include "contacts/contacts.h"
#include "core/server_context.h"
#include "http/router.h"

// The route handlers outlive this function, so the local refusal texts are captured by value while
// contacts is captured by reference to the context's member.
void addContactRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    Contacts& contacts = context.contacts;
    const QString notFound = QStringLiteral("Contact introuvable");
    // Given to requiredText so a missing name reads the same as the empty-name refusal in
    // Contacts.
    const QString nameRequired = QStringLiteral("Le nom est requis");

    router.add(Method::Get, QStringLiteral("/api/contacts"), Access::client,
               [&contacts](const HttpRequest&, const Account& caller) {
                   QJsonArray list;
                   for (const auto& contact : contacts.list(caller.id))
                       list.append(contact.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("contacts"), list}});
               });

    router.add(Method::Post, QStringLiteral("/api/contacts"), Access::client,
               [&contacts, nameRequired](const HttpRequest& request, const Account& caller) {
                   const BodyReader body(request);
                   // The name is read before the phone, so a body missing both is refused for the
                   // name.
                   const QString name = body.requiredText(QStringLiteral("name"), nameRequired);
                   const auto contact =
                       contacts.create(caller.id, name, body.requiredText(QStringLiteral("phone")));
                   // A created contact answers 201 with the stored row, including its id and
                   // created_at.
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("contact"), contact.toJson()}}, 201);
               });

    router.add(
        Method::Put, QStringLiteral("/api/contacts/:id"), Access::client,
        [&contacts, notFound, nameRequired](const HttpRequest& request, const Account& caller) {
            // An unusable id is refused with the contact 404 text before the body is read.
            const qint64 id = request.idParam(0, notFound);
            const BodyReader body(request);
            const QString name = body.requiredText(QStringLiteral("name"), nameRequired);
            const auto contact =
                contacts.update(caller.id, id, name, body.requiredText(QStringLiteral("phone")));
            return HttpResponse::json(QJsonObject{{QStringLiteral("contact"), contact.toJson()}});
        });

    router.add(Method::Delete, QStringLiteral("/api/contacts/:id"), Access::client,
               [&contacts, notFound](const HttpRequest& request, const Account& caller) {
                   contacts.remove(caller.id, request.idParam(0, notFound));
                   return HttpResponse::json(QJsonObject{});
               });

    router.add(
        Method::Post, QStringLiteral("/api/contacts/import"), Access::client,
        [&contacts](const HttpRequest& request, const Account& caller) {
            // A missing "contacts" field, or one that is not an array, is refused before any
            // candidate is built.
            const QJsonValue list = request.jsonObject().value(QStringLiteral("contacts"));
            if (!list.isArray())
                throw DomainError(ErrorKind::invalid,
                                  QStringLiteral("Le champ « contacts » doit être une liste"));
            QList<Contacts::Candidate> candidates;
            for (const QJsonValue& entry : list.toArray()) {
                // An entry that is not an object, or a field that is not a string, becomes an
                // empty name or number, which import then skips: the entry 5 gives "Le nom est
                // requis".
                const QJsonObject object = entry.toObject();
                candidates.append({object.value(QStringLiteral("name")).toString(),
                                   object.value(QStringLiteral("phone")).toString()});
            }
            // The size limit and every per-entry rule are applied by Contacts::import, not here.
            const auto result = contacts.import(caller.id, candidates);
            QJsonArray skipped;
            for (const auto& entry : result.skipped)
                skipped.append(QJsonObject{{QStringLiteral("phone"), entry.phone},
                                           {QStringLiteral("reason"), entry.reason}});
            return HttpResponse::json(QJsonObject{{QStringLiteral("created"), result.created},
                                                  {QStringLiteral("skipped"), skipped}});
        },
        BodyLimit::bulk);
}
