// Administration of accounts: GET /api/admin/stats, /api/admin/users, /api/admin/admins;
// PATCH /api/admin/users/:id/role; POST /api/admin/users/:id/credits; PUT, DELETE
// /api/admin/users/:id. Every route is for administrators only.
#include "admin/routes_admin.h"

#include <QJsonArray>

#include "accounts/accounts.h"
#include "accounts/ledger.h"
#include "admin/admin.h"
#include "core/domain_error.h"
#include "core/server_context.h"
#include "http/router.h"

namespace {

using Method = QHttpServerRequest::Method;
// The refusal text handed to request.idParam for the :id segment of each route that takes one.
const QString kNotFound = QStringLiteral("Compte introuvable");

// Wraps one account's administrator view under "user"; the role change and the edit both answer in
// this shape.
QJsonObject userAnswer(const Account& account) {
    return QJsonObject{{QStringLiteral("user"), account.toAdminJson()}};
}

// Lists the accounts of one role, filtered by the decoded "q" query parameter and bounded by the
// request's page size, under `key`: GET /api/admin/users?q=x answers {"users": [...]} with role
// "client".
HttpResponse listAnswer(Accounts& accounts, const HttpRequest& request, const QString& role,
                        const QString& key) {
    QJsonArray list;
    for (const Account& account : accounts.listByRole(
             role, request.query().queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
             request.pageSize()))
        list.append(account.toAdminJson());
    return HttpResponse::json(QJsonObject{{key, list}});
}

}  // namespace

void addAdminRoutes(Router& router, ServerContext& context) {
    Accounts& accounts = context.accounts;

    // The stats are computed at each call, so each answer reflects the counters at that moment.
    router.add(Method::Get, QStringLiteral("/api/admin/stats"), Access::admin,
               [&context](const HttpRequest&, const Account&) {
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("stats"), admin::platformStats(context)}});
               });

    router.add(Method::Get, QStringLiteral("/api/admin/users"), Access::admin,
               [&accounts](const HttpRequest& request, const Account&) {
                   return listAnswer(accounts, request, QStringLiteral("client"),
                                     QStringLiteral("users"));
               });

    router.add(Method::Get, QStringLiteral("/api/admin/admins"), Access::admin,
               [&accounts](const HttpRequest& request, const Account&) {
                   return listAnswer(accounts, request, QStringLiteral("admin"),
                                     QStringLiteral("admins"));
               });

    router.add(Method::Patch, QStringLiteral("/api/admin/users/:id/role"), Access::admin,
               [&accounts](const HttpRequest& request, const Account& caller) {
                   const qint64 id = request.idParam(0, kNotFound);
                   const BodyReader body(request);
                   const Account account =
                       accounts.setRole(caller, id, body.requiredText(QStringLiteral("role")));
                   return HttpResponse::json(userAnswer(account));
               });

    router.add(
        Method::Post, QStringLiteral("/api/admin/users/:id/credits"), Access::admin,
        [&context](const HttpRequest& request, const Account&) {
            // The id is read before the body, so an unusable id is refused before any field is
            // checked.
            const qint64 id = request.idParam(0, kNotFound);
            const BodyReader body(request);
            // Read in order, so the first faulty field is the one refused.
            const qint64 delta = body.requiredInt(QStringLiteral("credits"));
            const QString note = body.optionalText(QStringLiteral("note")).value_or(QString());
            // The delta is signed; the answer carries the balance after the adjustment, not the
            // delta.
            const Ledger::Balance balance = admin::adjustCredits(context, id, delta, note);
            return HttpResponse::json(QJsonObject{{QStringLiteral("credits"), balance.credits}});
        });

    // This handler is a coroutine because updateByAdmin is awaited; the server's thread serves
    // other requests meanwhile.
    router.add(Method::Put, QStringLiteral("/api/admin/users/:id"), Access::admin,
               [&accounts](const HttpRequest& request,
                           const Account& caller) -> QCoro::Task<HttpResponse> {
                   const qint64 id = request.idParam(0, kNotFound);
                   const BodyReader body(request);
                   Accounts::AdminEdit edit;
                   // Name and email are required and read first; phone and password stay empty
                   // optionals when absent, which lets the edit leave them unchanged.
                   edit.name = body.requiredText(QStringLiteral("name"));
                   edit.email = body.requiredText(QStringLiteral("email"));
                   edit.phone = body.optionalText(QStringLiteral("phone"));
                   edit.password = body.optionalText(QStringLiteral("password"));
                   const Account updated = co_await accounts.updateByAdmin(caller, id, edit);
                   co_return HttpResponse::json(userAnswer(updated));
               });

    // Success answers an empty JSON object; refusals come from removeAccount as exceptions the
    // router turns into statuses.
    router.add(Method::Delete, QStringLiteral("/api/admin/users/:id"), Access::admin,
               [&context](const HttpRequest& request, const Account& caller) {
                   admin::removeAccount(context, caller, request.idParam(0, kNotFound));
                   return HttpResponse::json(QJsonObject{});
               });
}
