/*
 * Turns refusals into HTTP answers and sends each request to its route. addRoute checks that a
 * handler's shape fits the route's access level, then stores the route with its pattern already
 * split into segments. dispatch splits the request path the same way and walks the routes in the
 * order they were added, using match. It takes the first route whose segments and method both fit.
 * Before the handler runs, dispatch enforces the body limit, the character check and sign-in, and
 * any DomainError thrown on the way, by the handler too, becomes a status answer through
 * errorResponse.
 */
#include "http/router.h"

#include <stdexcept>

HttpResponse errorResponse(const DomainError& error) {
    const int status = [&] {
        switch (error.kind) {
            case ErrorKind::invalid:
                return 400;
            case ErrorKind::unauthenticated:
                return 401;
            case ErrorKind::noCredit:
                return 402;
            case ErrorKind::forbidden:
                return 403;
            case ErrorKind::notFound:
                return 404;
            case ErrorKind::conflict:
                return 409;
            case ErrorKind::tooLarge:
                return 413;
            case ErrorKind::tooMany:
                return 429;
            case ErrorKind::unavailable:
                return 503;
        }
        // Reached only by a kind value outside the listed enumerators, for example one cast from
        // an integer; it is answered like an invalid request.
        return 400;
    }();
    return HttpResponse::error(status, error.message);
}

// Mismatches throw std::logic_error here, when routes are registered, so they surface before any
// request. For example, a SignedNow handler on Access::open makes takesAccount true while the
// access side is false; a CallerNow handler on Access::client fails both tests.
void Router::addRoute(Method method, const QString& pattern, Access access, BodyLimit bodyLimit,
                      AnyHandler handler) {
    const bool takesAccount =
        std::holds_alternative<SignedNow>(handler) || std::holds_alternative<SignedLater>(handler);
    const bool takesCaller = std::holds_alternative<CallerNow>(handler);
    // A signed-in route's handler takes the account; an open one cannot have one to take, and
    // only a route that names its caller takes a caller that may be none.
    if (takesAccount != (access == Access::client || access == Access::admin) ||
        takesCaller != (access == Access::openWithCaller))
        throw std::logic_error(
            ("route " + pattern + ": handler and access disagree").toStdString());
    // Segments are split once here with SkipEmptyParts, so "/api/contacts/:id" and
    // "api/contacts/:id/" both become ["api", "contacts", ":id"], just as dispatch splits request
    // paths.
    m_routes.push_back(
        std::make_unique<Route>(Route{method, pattern, pattern.split(u'/', Qt::SkipEmptyParts),
                                      access, bodyLimit, std::move(handler)}));
}

// Segment counts must be equal, and a ":" segment captures whatever text stands there, even a
// non-number; idParam checks that later. For example, [api, contacts, :id] against [api, contacts,
// 42] gives ["42"], and against [api, contacts] gives nothing.
std::optional<QStringList> Router::match(const QStringList& pattern, const QStringList& path) {
    if (pattern.size() != path.size()) return std::nullopt;
    QStringList params;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i].startsWith(u':')) {
            params.append(path[i]);
        } else if (pattern[i] != path[i]) {
            return std::nullopt;
        }
    }
    return params;
}

QList<Router::RouteInfo> Router::routes() const {
    QList<RouteInfo> list;
    for (const auto& route : m_routes) list.append({route->method, route->pattern, route->access});
    return list;
}

// The request is taken by value so that the coroutine keeps its own copy while a handler is
// suspended.
QCoro::Task<HttpResponse> Router::dispatch(HttpRequest request) const {
    const QStringList path = request.path().split(u'/', Qt::SkipEmptyParts);
    const Route* found = nullptr;
    bool pathMatched = false;
    for (const auto& route : m_routes) {
        const auto params = match(route->segments, path);
        if (!params) continue;
        // This is set before the method test, so a path known under another method gets 405 rather
        // than 404. For example, a POST to a path that only has a GET route gets 405.
        pathMatched = true;
        if (route->method != request.method()) continue;
        found = route.get();
        request.setParams(*params);
        break;
    }
    if (!found) {
        co_return pathMatched ? HttpResponse::error(405, QStringLiteral("Méthode non autorisée"))
                              : HttpResponse::error(404, QStringLiteral("Ressource introuvable"));
    }
    // The size check runs before sign-in and before the handler. The limit is shown in whole
    // mebibytes: standard gives "1 Mo" and bulk gives "6 Mo".
    if (request.body().size() > qsizetype(found->bodyLimit))
        co_return HttpResponse::error(
            413, QStringLiteral("La requête est trop volumineuse (%1 Mo au plus)")
                     .arg(qsizetype(found->bodyLimit) / (1024 * 1024)));
    try {
        // Inside the try, so its DomainError becomes a 400 answer like the others.
        request.checkCharacters();
        std::optional<Account> account;
        if (found->access == Access::openWithCaller) {
            // Authentication is attempted only when a token came; an unknown token leaves the
            // caller empty instead of refusing the request.
            if (const QString token = request.bearerToken(); !token.isEmpty())
                account = m_authenticate(token);
        } else if (found->access != Access::open) {
            // An empty token is passed on as well, and the authenticator's empty answer becomes
            // the 401 below.
            account = m_authenticate(request.bearerToken());
            if (!account)
                throw DomainError(ErrorKind::unauthenticated,
                                  QStringLiteral("Session expirée, veuillez vous reconnecter"));
            if (found->access == Access::admin && !account->isAdmin())
                throw DomainError(ErrorKind::forbidden,
                                  QStringLiteral("Accès réservé aux administrateurs"));
        }
        // A handler that waits resumes only while the server lives (see PasswordHasher).
        switch (found->handler.index()) {
            // The cases follow the declaration order of AnyHandler (OpenNow, OpenLater, SignedNow,
            // SignedLater, CallerNow), so reordering that variant means changing these numbers. In
            // cases 2 and 3, *account is used without a test: addRoute puts these handlers only on
            // client or admin routes, where an empty account has already thrown.
            case 0:
                co_return std::get<OpenNow>(found->handler)(request);
            case 1:
                co_return co_await std::get<OpenLater>(found->handler)(request);
            case 2:
                co_return std::get<SignedNow>(found->handler)(request, *account);
            case 3:
                co_return co_await std::get<SignedLater>(found->handler)(request, *account);
            default:
                co_return std::get<CallerNow>(found->handler)(request, account);
        }
    } catch (const DomainError& e) {
        // This also catches a DomainError thrown after a handler's co_await; every other exception
        // leaves dispatch.
        co_return errorResponse(e);
    }
}
