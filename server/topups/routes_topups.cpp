// Credit top-up: GET /api/topup/packs, /api/topup/history, /api/topup/requests and
// POST /api/topup/request for any signed-in account; for administrators GET
// /api/admin/topups?status= and POST /api/admin/topups/:id/approve, /reject.
#include "topups/routes_topups.h"

#include <QJsonArray>
#include <functional>

#include "accounts/ledger.h"
#include "core/server_context.h"
#include "http/router.h"
#include "topups/topups.h"

namespace {

// The latest movements a client sees.
constexpr int kHistoryLength = 100;

// std::invoke lets toJson be a member-function pointer such as &CreditPacks::Pack::toJson, applied
// to each item in the list's order.
template <typename List, typename ToJson>
QJsonArray jsonList(const List& items, ToJson toJson) {
    QJsonArray array;
    for (const auto& item : items) array.append(std::invoke(toJson, item));
    return array;
}

}  // namespace

// The handlers capture topups and ledger by reference, so the context's objects must outlive the
// router. notFound is copied into the two handlers that take an id.
void addTopupRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    Topups& topups = context.topups;
    Ledger& ledger = context.ledger;
    const QString notFound = QStringLiteral("Demande introuvable");

    // Only packs on offer, by credits ascending, so retired packs never reach clients.
    router.add(Method::Get, QStringLiteral("/api/topup/packs"), Access::client,
               [&topups](const HttpRequest&, const Account&) {
                   return HttpResponse::json(QJsonObject{
                       {QStringLiteral("credit_packs"),
                        jsonList(topups.packs().offered(), &CreditPacks::Pack::toJson)}});
               });

    // At most kHistoryLength movements, and only of the caller's own account.
    router.add(
        Method::Get, QStringLiteral("/api/topup/history"), Access::client,
        [&ledger](const HttpRequest&, const Account& caller) {
            return HttpResponse::json(QJsonObject{
                {QStringLiteral("transactions"),
                 jsonList(ledger.history(caller.id, kHistoryLength), &Ledger::Entry::toJson)}});
        });

    // Only the caller's own requests, as declare recorded them.
    router.add(Method::Get, QStringLiteral("/api/topup/requests"), Access::client,
               [&topups](const HttpRequest&, const Account& caller) {
                   return HttpResponse::json(QJsonObject{
                       {QStringLiteral("topup_requests"),
                        jsonList(topups.requests(caller.id), &Topups::Request::toJson)}});
               });

    router.add(
        Method::Post, QStringLiteral("/api/topup/request"), Access::client,
        [&topups](const HttpRequest& request, const Account& caller) {
            // credit_pack_id is required. A missing om_transfer_id becomes an empty string, which
            // validTransferId refuses with 400, but only after declare has checked the pack, so an
            // unknown pack still gives 404.
            const BodyReader body(request);
            topups.declare(caller, body.requiredInt(QStringLiteral("credit_pack_id")),
                           body.optionalText(QStringLiteral("om_transfer_id")).value_or(QString()));
            // The reply carries a confirmation message only, not the created request.
            return HttpResponse::json(
                QJsonObject{{QStringLiteral("message"),
                             QStringLiteral("Demande envoyée — en attente de vérification par "
                                            "l’administration.")}});
        });

    router.add(
        Method::Get, QStringLiteral("/api/admin/topups"), Access::admin,
        [&topups](const HttpRequest& request, const Account&) {
            // A missing status parameter reads as an empty string, which byStatus refuses with
            // 400.
            const QString status = request.query().queryItemValue(QStringLiteral("status"));
            return HttpResponse::json(QJsonObject{
                {QStringLiteral("topups"), jsonList(topups.byStatus(status, request.pageSize()),
                                                    &Topups::Request::toAdminJson)}});
        });

    router.add(Method::Post, QStringLiteral("/api/admin/topups/:id/approve"), Access::admin,
               [&topups, notFound](const HttpRequest& request, const Account& caller) {
                   // The reply pairs the decided request with the balance as approve read it after
                   // crediting, both inside its transaction.
                   const auto approval = topups.approve(request.idParam(0, notFound), caller.id);
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("topup"), approval.request.toAdminJson()},
                                   {QStringLiteral("balance"), approval.balance.toJson()}});
               });

    router.add(
        Method::Post, QStringLiteral("/api/admin/topups/:id/reject"), Access::admin,
        [&topups, notFound](const HttpRequest& request, const Account& caller) {
            // An absent or blank reason is stored as a null note by reject.
            const qint64 id = request.idParam(0, notFound);
            const BodyReader body(request);
            const auto topup = topups.reject(
                id, caller.id, body.optionalText(QStringLiteral("reason")).value_or(QString()));
            return HttpResponse::json(QJsonObject{{QStringLiteral("topup"), topup.toAdminJson()}});
        });
}
