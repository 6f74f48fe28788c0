// Sending and following SMS: POST /api/sms/send, GET /api/sms/history, GET
// /api/sms/history/:id, GET /api/dashboard, the scheduled sends (GET /api/sms/scheduled, DELETE
// /api/sms/scheduled/:id) and the campaigns (GET /api/sms/campaigns).
#include "messages/routes_messages.h"

#include <QJsonArray>

#include "core/server_context.h"
#include "http/router.h"
#include "messages/messages.h"
#include "replies/replies.h"

namespace {

// The body of POST /sms/send as the domain takes it.
Messages::SendRequest readSendRequest(const HttpRequest& request) {
    // Checks only the body's shape and copies it; the send rules run later in Messages::send. "to"
    // must be an array of strings, so ["a", 5] is refused as a whole, while an empty array passes
    // this step.
    const QJsonObject body = request.jsonObject();
    Messages::SendRequest send;
    const QJsonValue to = body.value(QStringLiteral("to"));
    const DomainError noRecipient(ErrorKind::invalid,
                                  QStringLiteral("Ajoutez au moins un destinataire"));
    // One noRecipient error serves both cases: "to" not an array, and an element that is not a
    // string.
    if (!to.isArray()) throw noRecipient;
    for (const QJsonValue& number : to.toArray()) {
        if (!number.isString()) throw noRecipient;
        send.to.append(number.toString());
    }
    // Absent or null text becomes an empty string through toString; a number or an object is
    // refused.
    const QJsonValue text = body.value(QStringLiteral("text"));
    if (!text.isUndefined() && !text.isNull() && !text.isString())
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le champ « text » doit être un texte"));
    send.text = text.toString();
    const QJsonValue names = body.value(QStringLiteral("names"));
    // Absent or null names means no names; otherwise every value must be a string, and the keys
    // stay as the client wrote them, to match the numbers of "to".
    if (!names.isUndefined() && !names.isNull()) {
        const DomainError badNames(
            ErrorKind::invalid,
            QStringLiteral("Le champ « names » doit associer des numéros à des noms"));
        if (!names.isObject()) throw badNames;
        const QJsonObject object = names.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // One non-string value, such as {"a": 1}, refuses the whole map.
            if (!it.value().isString()) throw badNames;
            send.names.insert(it.key(), it.value().toString());
        }
    }
    // A value that is not a whole number names none of the account's approved names (0 is no
    // id): the rules refuse it as such, in their order.
    try {
        send.senderNameId = BodyReader(body).optionalInt(QStringLiteral("sender_name_id"));
    } catch (const DomainError&) {
        send.senderNameId = 0;
    }
    // Any "send_at" but a text (null: now) is no date: the rules refuse it as such, in their order.
    const QJsonValue sendAt = body.value(QStringLiteral("send_at"));
    // For example {"send_at": 5} leaves sendAt holding an empty string, whereas null or absence
    // leaves it unset.
    if (!sendAt.isUndefined() && !sendAt.isNull())
        send.sendAt = sendAt.isString() ? sendAt.toString() : QString();
    return send;
}

}  // namespace

void addMessageRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    Messages& messages = context.messages;
    // Both services are held by reference in the handlers, so the context must outlive the router.
    Campaigns& campaigns = context.campaigns;

    router.add(
        Method::Post, QStringLiteral("/api/sms/send"), Access::client,
        [&messages](const HttpRequest& request, const Account& caller) {
            // The answer is the balance object after the charge, extended with the counts, the
            // skipped opted-out numbers as the request wrote them and the campaign id.
            const auto result = messages.send(caller, readSendRequest(request));
            QJsonObject answer = result.balance.toJson();
            answer.insert(QStringLiteral("sent"), result.sent);
            answer.insert(QStringLiteral("segments"), result.segments);
            answer.insert(QStringLiteral("opted_out"), QJsonArray::fromStringList(result.optedOut));
            answer.insert(QStringLiteral("batch_id"), result.batchId);
            // Only a scheduled send adds this object; its sendAt is read directly from the record.
            if (result.scheduled)
                answer.insert(
                    QStringLiteral("scheduled"),
                    QJsonObject{{QStringLiteral("id"), result.scheduled->id},
                                {QStringLiteral("send_at"), *result.scheduled->sendAt},
                                {QStringLiteral("recipients"), result.scheduled->recipients},
                                {QStringLiteral("segments"), result.scheduled->segments}});
            return HttpResponse::json(answer);
        },
        BodyLimit::bulk);

    router.add(Method::Get, QStringLiteral("/api/sms/history"), Access::client,
               [&messages](const HttpRequest& request, const Account& caller) {
                   // before is optional: when absent, the page starts from the newest message;
                   // when present, it must lie between 1 and the largest qint64 and the page holds
                   // the messages sent before it.
                   const int limit = request.pageSize(50, 500);
                   const auto before = request.queryNumber(
                       QStringLiteral("before"), 1, std::numeric_limits<qint64>::max(),
                       QStringLiteral("Paramètre before invalide"));
                   QJsonArray list;
                   for (const auto& message : messages.history(caller.id, limit, before))
                       list.append(message.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("messages"), list}});
               });

    router.add(Method::Get, QStringLiteral("/api/sms/history/:id"), Access::client,
               [&messages](const HttpRequest& request, const Account& caller) {
                   // The path's id, with the 404 text for an id that cannot be read; message()
                   // then refuses the ids of other accounts the same way.
                   const qint64 id = request.idParam(0, QStringLiteral("Message introuvable"));
                   return HttpResponse::json(QJsonObject{
                       {QStringLiteral("message"), messages.message(caller.id, id).toJson()}});
               });

    router.add(
        Method::Get, QStringLiteral("/api/sms/scheduled"), Access::client,
        [&campaigns](const HttpRequest& request, const Account& caller) {
            QJsonArray list;
            // pageSize gets 100 and 500 here, against 50 and 500 for history; each send is given
            // in its scheduled JSON form, not the campaign form.
            for (const auto& send : campaigns.scheduled(caller.id, request.pageSize(100, 500)))
                list.append(send.scheduledJson());
            return HttpResponse::json(QJsonObject{{QStringLiteral("scheduled"), list}});
        });

    router.add(Method::Delete, QStringLiteral("/api/sms/scheduled/:id"), Access::client,
               [&campaigns](const HttpRequest& request, const Account& caller) {
                   // cancel answers the account's balance and the cancelled record; the reply puts
                   // the balance fields at the top level and the record under "scheduled".
                   const auto cancelled = campaigns.cancel(
                       caller.id,
                       request.idParam(0, QStringLiteral("Envoi programmé introuvable")));
                   QJsonObject answer = cancelled.balance.toJson();
                   answer.insert(QStringLiteral("scheduled"), cancelled.record.scheduledJson());
                   return HttpResponse::json(answer);
               });

    router.add(Method::Get, QStringLiteral("/api/sms/campaigns"), Access::client,
               [&campaigns](const HttpRequest& request, const Account& caller) {
                   // Campaigns are paged like history, keyed by before, with smaller page bounds.
                   const int limit = request.pageSize(20, 200);
                   const auto before = request.queryNumber(
                       QStringLiteral("before"), 1, std::numeric_limits<qint64>::max(),
                       QStringLiteral("Paramètre before invalide"));
                   QJsonArray list;
                   for (const auto& campaign : campaigns.list(caller.id, limit, before))
                       list.append(campaign.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("campaigns"), list}});
               });

    router.add(Method::Get, QStringLiteral("/api/dashboard"), Access::client,
               [&messages, &replies = context.replies](const HttpRequest&, const Account& caller) {
                   QJsonObject answer = messages.dashboard(caller);
                   const Replies::Counts counts = replies.counts(caller.id);
                   answer.insert(QStringLiteral("replies"), counts.total);
                   answer.insert(QStringLiteral("unread"), counts.unread);
                   return HttpResponse::json(answer);
               });
}
