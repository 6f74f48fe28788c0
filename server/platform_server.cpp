/*
 * Runs the platform's HTTP server. The constructor initialises libsodium, opens the database,
 * builds the accounts service (calling ensureFirstAdmin and ensureDemoAccount) and the realtime
 * hub, then registers the auth and download routes. start binds a guarded TCP listener.
 * handleRequest leaves WebSocket upgrades on /socket.io to the hub, and sends every other request
 * through answer, which caps the body size, dispatches to the router and turns exceptions into
 * error responses. requireAccount and requireAdmin read the bearer token for the route handlers.
 */
#include "platform_server.h"

#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <exception>

#include "connection_guard.h"
#include "crypto.h"

// Same as the other constructor, with default realtime options.
PlatformServer::PlatformServer(ServerSettings settings, QObject* parent)
    : PlatformServer(std::move(settings), RealtimeHub::Options{}, parent) {}

PlatformServer::PlatformServer(ServerSettings settings, RealtimeHub::Options realtime, QObject* parent)
    : QAbstractHttpServer(parent), m_settings(std::move(settings)) {
    // libsodium is initialised before anything else is built; a failure aborts construction with a
    // DatabaseError.
    if (!crypto::init()) throw DatabaseError("libsodium cannot be initialised");
    m_db = std::make_unique<Database>(m_settings.databasePath());
    m_accounts = std::make_unique<Accounts>(*m_db, m_settings);
    // Whether a first administrator was created here is kept in m_createdFirstAdmin.
    m_createdFirstAdmin = m_accounts->ensureFirstAdmin();
    m_accounts->ensureDemoAccount();
    m_hub = std::make_unique<RealtimeHub>(*m_accounts, realtime);
    // Drains every pending connection, since one signal may stand for several.
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) m_hub->accept(nextPendingWebSocketConnection());
    });
    addAuthRoutes();
    addDownloadRoutes();
}

PlatformServer::~PlatformServer() = default;

// Returns the bound port, so a listenPort of 0 yields the port the system chose; returns 0 when
// listening fails.
quint16 PlatformServer::start() {
    // A client may send up to four times the body limit before an answer; beyond that the
    // connection is cut (the 413 of a body over the limit comes from `answer` below).
    auto* tcp = new GuardedTcpServer(4 * maxBodySize, this);
    if (!tcp->listen(m_settings.listenHost, m_settings.listenPort)) {
        delete tcp;
        return 0;
    }
    bind(tcp);
    return tcp->serverPort();
}

Account PlatformServer::requireAccount(const HttpRequest& request) {
    const QByteArray authorization = request.header("Authorization");
    const QByteArray prefix = "Bearer ";
    // A missing header, or one without the Bearer prefix, gives an empty token, which still goes
    // to authenticate.
    const QString token = authorization.startsWith(prefix) ? QString::fromUtf8(authorization.mid(prefix.size()).trimmed())
                                                           : QString();
    if (const auto account = m_accounts->authenticate(token)) return *account;
    throw HttpError(401, QStringLiteral("Session expirée, veuillez vous reconnecter"));
}

Account PlatformServer::requireAdmin(const HttpRequest& request) {
    const Account account = requireAccount(request);
    if (!account.isAdmin()) throw HttpError(403, QStringLiteral("Accès réservé aux administrateurs"));
    return account;
}

HttpResponse PlatformServer::answer(const QHttpServerRequest& request) {
    try {
        // The size check comes before routing, so an oversized body gets 413 whatever its route.
        if (request.body().size() > maxBodySize)
            return HttpResponse::error(413, QStringLiteral("La requête est trop volumineuse (1 Mo au plus)"));
        return m_router.dispatch(request);
    } catch (const HttpError& e) {
        return HttpResponse::error(e.status, e.message);
    } catch (const std::exception& e) {
        // The client gets only the generic 500 below; the method, the path and the exception text
        // go to the log.
        qWarning("vantiro-server: %s %s failed: %s", request.method() == QHttpServerRequest::Method::Get ? "GET" : "request",
                 qPrintable(request.url().path()), e.what());
    } catch (...) {
        qWarning("vantiro-server: %s failed", qPrintable(request.url().path()));
    }
    return HttpResponse::error(500, QStringLiteral("Erreur interne du serveur"));
}

bool PlatformServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    if (path == QLatin1String("/socket.io/") || path == QLatin1String("/socket.io")) {
        // A WebSocket upgrade is handed to newWebSocketConnection when its handler answers nothing.
        const bool upgrade = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 ||
                             request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        if (upgrade) return true;
        const HttpResponse refusal = HttpResponse::error(400, QStringLiteral("Seul le transport WebSocket est pris en charge"));
        makeResponder(request, socket).write(refusal.body, refusal.contentType, QHttpServerResponder::StatusCode::BadRequest);
        return true;
    }
    const HttpResponse response = answer(request);
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto status = static_cast<QHttpServerResponder::StatusCode>(response.status);
    responder.writeStatusLine(status);
    responder.writeHeader("Content-Type", response.contentType);
    // Content-Length comes from the body's size; the response's own headers follow.
    responder.writeHeader("Content-Length", QByteArray::number(response.body.size()));
    for (const auto& [name, value] : response.headers) responder.writeHeader(name, value);
    responder.writeBody(response.body);
    return true;
}

// Requests that no handler takes get a 404 with a fixed message.
void PlatformServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    const HttpResponse missing = HttpResponse::error(404, QStringLiteral("Ressource introuvable"));
    makeResponder(request, socket).write(missing.body, missing.contentType, QHttpServerResponder::StatusCode::NotFound);
}
