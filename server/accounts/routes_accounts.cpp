// Accounts and sessions: POST /api/auth/register, /api/auth/login, /api/auth/logout,
// GET /api/auth/me, PUT /api/auth/profile.
#include "accounts/routes_accounts.h"

#include "accounts/accounts.h"
#include "core/server_context.h"
#include "http/router.h"

namespace {

using Method = QHttpServerRequest::Method;

// This is the body of a successful registration or sign-in: the new session token beside the
// account's JSON.
QJsonObject sessionAnswer(const Accounts::SignedIn& signedIn) {
    return QJsonObject{{QStringLiteral("token"), signedIn.token},
                       {QStringLiteral("user"), signedIn.account.toJson()}};
}

// Wraps an account's JSON under "user", as both /me and the profile update answer it.
QJsonObject userAnswer(const Account& account) {
    return QJsonObject{{QStringLiteral("user"), account.toJson()}};
}

}  // namespace

// Each lambda captures accounts by reference, so context.accounts must outlive every route added
// here.
void addAccountRoutes(Router& router, ServerContext& context) {
    Accounts& accounts = context.accounts;

    // Open to anyone: the four fields are read with requiredText, and registerClient applies the
    // field rules, the throttle and the e-mail uniqueness, answering 201 with a session.
    router.add(Method::Post, QStringLiteral("/api/auth/register"), Access::open,
               [&accounts](const HttpRequest& request) -> QCoro::Task<HttpResponse> {
                   const BodyReader body(request);
                   Accounts::Registration registration{
                       body.requiredText(QStringLiteral("name")),
                       body.requiredText(QStringLiteral("email")),
                       body.requiredText(QStringLiteral("phone")),
                       body.requiredText(QStringLiteral("password"))};
                   // The client address is what registerClient counts for its per-address limit on
                   // new accounts.
                   const QString address = request.clientAddress();
                   const auto signedIn = co_await accounts.registerClient(registration, address);
                   co_return HttpResponse::json(sessionAnswer(signedIn), 201);
               });

    // The address goes along here too, because signIn throttles failures per address and per
    // e-mail with address.
    router.add(Method::Post, QStringLiteral("/api/auth/login"), Access::open,
               [&accounts](const HttpRequest& request) -> QCoro::Task<HttpResponse> {
                   const BodyReader body(request);
                   const QString email = body.requiredText(QStringLiteral("email"));
                   const QString password = body.requiredText(QStringLiteral("password"));
                   const QString address = request.clientAddress();
                   const auto signedIn = co_await accounts.signIn(email, password, address);
                   co_return HttpResponse::json(sessionAnswer(signedIn));
               });

    // Requires a signed-in client; signOut ends only the caller's session, and the answer is an
    // empty object.
    router.add(Method::Post, QStringLiteral("/api/auth/logout"), Access::client,
               [&accounts](const HttpRequest&, const Account& caller) {
                   accounts.signOut(caller);
                   return HttpResponse::json(QJsonObject{});
               });

    // Written once per state of the account: the application asks it at each start.
    router.add(
        Method::Get, QStringLiteral("/api/auth/me"), Access::client,
        [&accounts](const HttpRequest&, const Account& caller) {
            // answerAbout hands back the kept bytes while the account stays unchanged in memory,
            // so the lambda runs only when nothing is kept.
            return HttpResponse::jsonBody(accounts.answerAbout(caller, [](const Account& account) {
                return HttpResponse::jsonText(userAnswer(account));
            }));
        });

    router.add(Method::Put, QStringLiteral("/api/auth/profile"), Access::client,
               [&accounts](const HttpRequest& request,
                           const Account& caller) -> QCoro::Task<HttpResponse> {
                   const BodyReader body(request);
                   Accounts::ProfileChange change;
                   change.name = body.requiredText(QStringLiteral("name"));
                   // Only a phone present in the body sets the outer optional. An absent phone
                   // leaves it unchanged, and the inner value from optionalText decides between
                   // set and removed.
                   if (body.has(QStringLiteral("phone")))
                       change.phone = body.optionalText(QStringLiteral("phone"));
                   // The password needs no has() check: its single optional already means
                   // unchanged when optionalText gives nothing.
                   change.password = body.optionalText(QStringLiteral("password"));
                   // Same two-level handling as the phone, so an avatar can be removed as well as
                   // changed.
                   if (body.has(QStringLiteral("avatar")))
                       change.avatar = body.optionalText(QStringLiteral("avatar"));
                   // A new password makes updateProfile end the account's other sessions; the
                   // answer is the updated account.
                   const Account updated = co_await accounts.updateProfile(caller, change);
                   co_return HttpResponse::json(userAnswer(updated));
               });
}
