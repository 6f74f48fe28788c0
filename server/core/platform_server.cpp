#include "core/platform_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <exception>

#include "accounts/accounts.h"
#include "accounts/routes_accounts.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/password_hasher.h"
#include "http/connection_guard.h"
#include "http/downloads.h"
#include "http/router.h"

PlatformServer::PlatformServer(ServerSettings settings, QObject* parent)
    : PlatformServer(std::move(settings), Options{}, parent) {}

PlatformServer::PlatformServer(ServerSettings settings, RealtimeHub::Options realtime,
                               QObject* parent)
    : PlatformServer(std::move(settings), Options{realtime, {}, nullptr}, parent) {}

PlatformServer::PlatformServer(ServerSettings settings, Options options, QObject* parent)
    : QAbstractHttpServer(parent), m_settings(std::move(settings)) {
    if (!crypto::init()) throw DatabaseError("libsodium cannot be initialised");
    if (!options.clock) m_ownClock = std::make_unique<SystemClock>();
    m_clock = options.clock ? options.clock : m_ownClock.get();
    m_db = std::make_unique<Database>(m_settings.databasePath(), Database::migrations(),
                                      options.database);
    m_hasher = std::make_unique<PasswordHasher>();
    m_accounts = std::make_unique<Accounts>(*m_db, m_settings, *m_clock, *m_hasher);
    m_createdFirstAdmin = m_accounts->ensureFirstAdmin();
    m_accounts->ensureDemoAccount();
    m_hub = std::make_unique<RealtimeHub>(*m_accounts, *m_clock, options.realtime);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (hasPendingWebSocketConnections()) m_hub->accept(nextPendingWebSocketConnection());
    });
    m_context.reset(new ServerContext{m_settings, *m_clock, *m_db, *m_hasher, *m_hub, *m_accounts});
    m_router = std::make_unique<Router>(
        [this](const QString& token) { return m_accounts->authenticate(token); });
    addAccountRoutes(*m_router, *m_context);
    addDownloadRoutes(*m_router, *m_context);
}

PlatformServer::~PlatformServer() {
    // The hub's sockets go first, then the domains, the workers and the storage.
    m_hub.reset();
    m_router.reset();
    m_context.reset();
    m_accounts.reset();
    m_hasher.reset();
    m_db.reset();
}

quint16 PlatformServer::start() {
    // A client may send up to four times the body limit before an answer; beyond that the
    // connection is cut (the 413 of a body over the limit comes from `respond` below).
    auto* tcp = new GuardedTcpServer(4 * maxBodySize, this);
    if (!tcp->listen(m_settings.listenHost, m_settings.listenPort)) {
        delete tcp;
        return 0;
    }
    bind(tcp);
    return tcp->serverPort();
}

QCoro::Task<> PlatformServer::respond(HttpRequest request, QPointer<QTcpSocket> socket) {
    const QString path = request.path();
    HttpResponse response;
    try {
        if (request.body().size() > maxBodySize)
            response = HttpResponse::error(
                413, QStringLiteral("La requête est trop volumineuse (1 Mo au plus)"));
        else
            response = co_await m_router->dispatch(std::move(request));
    } catch (const ServerStopping&) {
        co_return;  // the connection goes with the server
    } catch (const std::exception& e) {
        qWarning("vantiro-server: %s failed: %s", qPrintable(path), e.what());
        response = HttpResponse::error(500, QStringLiteral("Erreur interne du serveur"));
    } catch (...) {
        qWarning("vantiro-server: %s failed", qPrintable(path));
        response = HttpResponse::error(500, QStringLiteral("Erreur interne du serveur"));
    }
    if (socket) writeResponse(*socket, response);
}

bool PlatformServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path();
    if (path == QLatin1String("/socket.io/") || path == QLatin1String("/socket.io")) {
        // A WebSocket upgrade is handed to newWebSocketConnection when its handler answers nothing.
        const bool upgrade =
            request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 ||
            request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
        if (upgrade) return true;
        writeResponse(*socket,
                      HttpResponse::error(
                          400, QStringLiteral("Seul le transport WebSocket est pris en charge")));
        return true;
    }
    respond(HttpRequest(request), QPointer<QTcpSocket>(socket));
    return true;
}

void PlatformServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    writeResponse(*socket, HttpResponse::error(404, QStringLiteral("Ressource introuvable")));
}
