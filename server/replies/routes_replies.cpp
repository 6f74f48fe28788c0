// Replies and opt-outs: GET /api/sms/replies, POST /api/sms/replies/read; GET, POST
// /api/opt-outs, DELETE /api/opt-outs/:phone; GET /api/admin/replies,
// GET /api/admin/replies/quarantine.
#include "replies/routes_replies.h"

#include <QJsonArray>
#include <QUrl>

#include "core/clock.h"
#include "core/server_context.h"
#include "http/router.h"
#include "messages/daily_counters.h"
#include "replies/opt_outs.h"
#include "replies/replies.h"

namespace {

// The optional cursor for the paged lists is the query's before number, bounded from 1 to the
// qint64 maximum, with the error text given for a bad value.
std::optional<qint64> beforeParam(const HttpRequest& request) {
    return request.queryNumber(QStringLiteral("before"), 1, std::numeric_limits<qint64>::max(),
                               QStringLiteral("Paramètre before invalide"));
}

// Serialises each reply in the order the store returned it.
QJsonArray replyList(const QList<Replies::Reply>& replies) {
    QJsonArray list;
    for (const Replies::Reply& reply : replies) list.append(reply.toJson());
    return list;
}

}  // namespace

void addReplyRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    Replies& replies = context.replies;
    OptOuts& optOuts = context.optOuts;

    router.add(
        Method::Get, QStringLiteral("/api/sms/replies"), Access::client,
        [&replies](const HttpRequest& request, const Account& caller) {
            const int limit = request.pageSize(50, 500);
            // Only the caller's own replies are listed. They are keyed by the authenticated
            // account's id, never by a request parameter.
            const auto list = replies.list(caller.id, limit, beforeParam(request));
            return HttpResponse::json(QJsonObject{{QStringLiteral("replies"), replyList(list)}});
        });

    router.add(Method::Post, QStringLiteral("/api/sms/replies/read"), Access::client,
               [&replies](const HttpRequest&, const Account& caller) {
                   replies.markRead(caller.id);
                   // The unread count in the answer is the constant 0, not a count read back after
                   // markRead.
                   return HttpResponse::json(QJsonObject{{QStringLiteral("unread"), 0}});
               });

    router.add(Method::Get, QStringLiteral("/api/opt-outs"), Access::client,
               [&optOuts](const HttpRequest&, const Account& caller) {
                   QJsonArray list;
                   // The list is limited to the caller's own opt-outs through caller.id.
                   for (const OptOuts::Entry& entry : optOuts.list(caller.id))
                       list.append(entry.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("opt_outs"), list}});
               });

    router.add(Method::Post, QStringLiteral("/api/opt-outs"), Access::client,
               [&optOuts](const HttpRequest& request, const Account& caller) {
                   const BodyReader body(request);
                   // The opt-out is added for the caller, and the new entry is answered with
                   // status 201.
                   const auto entry =
                       optOuts.add(caller.id, body.requiredText(QStringLiteral("phone")));
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("opt_out"), entry.toJson()}}, 201);
               });

    // The phone is the first path parameter; params().value(0) gives an empty string when it is
    // absent.
    router.add(Method::Delete, QStringLiteral("/api/opt-outs/:phone"), Access::client,
               [&optOuts](const HttpRequest& request, const Account& caller) {
                   // "+261…" comes as %2B261… when the client encodes it.
                   optOuts.remove(caller.id,
                                  QUrl::fromPercentEncoding(request.params().value(0).toUtf8()));
                   return HttpResponse::json(QJsonObject{});
               });

    router.add(Method::Get, QStringLiteral("/api/admin/replies"), Access::admin,
               [&replies, &context](const HttpRequest& request, const Account&) {
                   const int limit = request.pageSize(50, 500);
                   const auto before = beforeParam(request);
                   // days is bounded from 1 to DailyCounters::maxDays and is 30 when absent. The
                   // per-day series is computed from the server clock's current time, not the
                   // request's.
                   const int days =
                       int(request
                               .queryNumber(QStringLiteral("days"), 1, DailyCounters::maxDays,
                                            QStringLiteral("Paramètre days invalide (1 à 365)"))
                               .value_or(30));
                   QJsonArray perDay;
                   for (const Replies::Day& day : replies.days(days, context.clock.now()))
                       perDay.append(day.toJson());
                   // The reply list holds only the unattributed replies, paged with limit and
                   // before, while the per-day series ignores that paging.
                   return HttpResponse::json(QJsonObject{
                       {QStringLiteral("replies"), replyList(replies.unattributed(limit, before))},
                       {QStringLiteral("days"), perDay}});
               });

    router.add(Method::Get, QStringLiteral("/api/admin/replies/quarantine"), Access::admin,
               [&replies](const HttpRequest& request, const Account&) {
                   QJsonArray list;
                   // The quarantine is reached through Replies. Here before is a quarantine entry
                   // id, and only entries with smaller ids come back.
                   for (const ReplyQuarantine::Entry& entry :
                        replies.quarantine().list(request.pageSize(50, 500), beforeParam(request)))
                       list.append(entry.toJson());
                   return HttpResponse::json(QJsonObject{{QStringLiteral("replies"), list}});
               });
}
