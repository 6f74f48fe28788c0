#pragma once

#include <QCoroTask>
#include <QHttpServerRequest>
#include <QString>
#include <algorithm>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "accounts/account.h"
#include "core/domain_error.h"
#include "http/http.h"

// Who may call a route. Every route says it; the router checks it before the handler runs.
enum class Access {
    open,            // anyone
    openWithCaller,  // anyone; the handler learns who called when a live token came
    client,          // any signed-in account
    admin,           // a signed-in administrator
};

// How large a body a route takes; a larger one is answered 413. Bulk routes take lists of up to
// 10 000 entries, with names of 100 characters of up to 4 bytes each.
enum class BodyLimit : qsizetype {
    standard = 1024 * 1024,
    bulk = 6 * 1024 * 1024,
};

// The answer to a refusal: one status per kind, {"error": message}.
HttpResponse errorResponse(const DomainError& error);

// Routes of the form "/api/contacts/:id" by method; first match wins. A handler of an open
// route takes the request; a handler of a signed-in route also takes the caller's account, and
// one of an open route that names its caller the caller's account if any. Each may answer at once
// (HttpResponse) or later (QCoro::Task<HttpResponse>).
class Router {
public:
    using Method = QHttpServerRequest::Method;
    // The account of a bearer token, or nothing.
    using Authenticator = std::function<std::optional<Account>(const QString& token)>;

    explicit Router(Authenticator authenticate) : m_authenticate(std::move(authenticate)) {}

    template <typename Handler>
    void add(Method method, const QString& pattern, Access access, Handler handler,
             BodyLimit bodyLimit = BodyLimit::standard);
    // The largest body any route takes.
    static constexpr qsizetype largestBody =
        std::max(qsizetype(BodyLimit::standard), qsizetype(BodyLimit::bulk));

    // Answers the request: 404 when no route matches the path, 405 when only the method differs,
    // 413 when the body is over the route's limit, 401 / 403 when the caller may not use the route,
    // a refusal's status for a DomainError. Other exceptions reach the caller.
    QCoro::Task<HttpResponse> dispatch(HttpRequest request) const;

    struct RouteInfo {
        Method method;
        QString pattern;
        Access access;
    };
    QList<RouteInfo> routes() const;

private:
    using OpenNow = std::function<HttpResponse(const HttpRequest&)>;
    using OpenLater = std::function<QCoro::Task<HttpResponse>(const HttpRequest&)>;
    using SignedNow = std::function<HttpResponse(const HttpRequest&, const Account&)>;
    using SignedLater =
        std::function<QCoro::Task<HttpResponse>(const HttpRequest&, const Account&)>;
    using CallerNow =
        std::function<HttpResponse(const HttpRequest&, const std::optional<Account>&)>;
    using AnyHandler = std::variant<OpenNow, OpenLater, SignedNow, SignedLater, CallerNow>;

    struct Route {
        Method method;
        QString pattern;
        QStringList segments;
        Access access;
        BodyLimit bodyLimit;
        AnyHandler handler;
    };
    void addRoute(Method method, const QString& pattern, Access access, BodyLimit bodyLimit,
                  AnyHandler handler);
    static std::optional<QStringList> match(const QStringList& pattern, const QStringList& path);

    Authenticator m_authenticate;
    std::vector<std::unique_ptr<Route>> m_routes;  // stable addresses: handlers outlive a move
};

template <typename Handler>
void Router::add(Method method, const QString& pattern, Access access, Handler handler,
                 BodyLimit bodyLimit) {
    if constexpr (std::is_invocable_v<Handler, const HttpRequest&, const std::optional<Account>&>) {
        addRoute(method, pattern, access, bodyLimit, CallerNow(std::move(handler)));
    } else if constexpr (std::is_invocable_v<Handler, const HttpRequest&, const Account&>) {
        using Result = std::invoke_result_t<Handler, const HttpRequest&, const Account&>;
        if constexpr (std::is_same_v<Result, HttpResponse>)
            addRoute(method, pattern, access, bodyLimit, SignedNow(std::move(handler)));
        else
            addRoute(method, pattern, access, bodyLimit, SignedLater(std::move(handler)));
    } else {
        using Result = std::invoke_result_t<Handler, const HttpRequest&>;
        if constexpr (std::is_same_v<Result, HttpResponse>)
            addRoute(method, pattern, access, bodyLimit, OpenNow(std::move(handler)));
        else
            addRoute(method, pattern, access, bodyLimit, OpenLater(std::move(handler)));
    }
}
