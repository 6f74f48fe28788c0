#include "core/platform_server.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <exception>

#include "accounts/accounts.h"
#include "accounts/ledger.h"
#include "accounts/routes_accounts.h"
#include "accounts/sign_in_file.h"
#include "admin/routes_admin.h"
#include "contacts/contacts.h"
#include "contacts/routes_contacts.h"
#include "core/clock.h"
#include "core/crypto.h"
#include "core/password_hasher.h"
#include "demo/demo_data.h"
#include "gateway/simulated_gateway.h"
#include "gateway/smpp_gateway.h"
#include "http/connection_guard.h"
#include "http/downloads.h"
#include "http/router.h"
#include "messages/delivery.h"
#include "messages/messages.h"
#include "messages/routes_daily.h"
#include "messages/routes_messages.h"
#include "messages/sms_queue.h"
#include "predefined_messages/predefined_messages.h"
#include "predefined_messages/routes_predefined_messages.h"
#include "protocol/websocket.h"
#include "replies/opt_outs.h"
#include "replies/replies.h"
#include "replies/reply_inbox.h"
#include "replies/routes_replies.h"
#include "sender_names/routes_sender_names.h"
#include "sender_names/sender_names.h"
#include "storage/cluster_link.h"
#include "topups/routes_topups.h"
#include "topups/topups.h"

PlatformServer::PlatformServer(ServerSettings settings, QObject* parent)
    : PlatformServer(std::move(settings), Options{}, parent) {}

PlatformServer::PlatformServer(ServerSettings settings, RealtimeHub::Options realtime,
                               QObject* parent)
    : PlatformServer(std::move(settings), Options{realtime, {}, nullptr}, parent) {}

PlatformServer::PlatformServer(ServerSettings settings, Options options, QObject* parent)
    : QAbstractHttpServer(parent),
      m_settings(std::move(settings)),
      m_connections(options.connections) {
    if (!crypto::init()) throw DatabaseError("libsodium cannot be initialised");
    if (!options.clock) m_ownClock = std::make_unique<SystemClock>();
    m_clock = options.clock ? options.clock : m_ownClock.get();
    m_db =
        std::make_unique<Database>(m_settings.database(), Database::migrations(), options.database);
    // On PostgreSQL other instances may share the database.
    if (m_db->isPostgres()) m_cluster = std::make_unique<ClusterLink>(m_settings.database());
    m_hasher = std::make_unique<PasswordHasher>();
    m_accounts = std::make_unique<Accounts>(*m_db, m_settings, *m_clock, *m_hasher);
    // Instances starting together on one database create the first administrator and the demo
    // account one after the other: the later ones find them made.
    auto starting = std::make_optional<Database::StartLock>(*m_db);
    // With no administrator and no password given, one is made up; its sign-in is written before
    // the account exists, so a password that could not be written is never set.
    if (!m_settings.signInFile.isEmpty() && m_settings.adminPassword.isEmpty() &&
        !m_accounts->hasAdmin()) {
        m_settings.adminEmail = QStringLiteral("admin@vantiro.local");
        m_settings.adminPassword = crypto::randomPassword();
        writeSignInFile(m_settings.signInFile, m_settings.adminEmail, m_settings.adminPassword);
    }
    m_createdFirstAdmin = m_accounts->ensureFirstAdmin();
    m_hub = std::make_unique<RealtimeHub>(*m_accounts, *m_clock, options.realtime);
    connect(m_accounts.get(), &Accounts::roleChanged, m_hub.get(), &RealtimeHub::setAdmin);
    connect(m_accounts.get(), &Accounts::clientsChanged, m_hub.get(),
            &RealtimeHub::adminStatsChanged);
    m_ledger = std::make_unique<Ledger>(*m_db, *m_clock);
    m_contacts = std::make_unique<Contacts>(*m_db, *m_clock);
    m_predefinedMessages = std::make_unique<PredefinedMessages>(*m_db, *m_clock);
    m_senderNames =
        std::make_unique<SenderNames>(*m_db, *m_clock, *m_hub, m_settings.defaultSender);
    if (!options.gateway && m_settings.smsGateway == QLatin1String("smpp"))
        m_ownGateway = std::make_unique<SmppGateway>(m_settings.smpp, m_settings.defaultSender);
    else if (!options.gateway)
        m_ownGateway = std::make_unique<SimulatedGateway>(m_settings.simulatedDeliveryMs,
                                                          m_settings.simulatedFailureRate,
                                                          m_settings.simulatedReplyRate);
    m_gateway = options.gateway ? options.gateway : m_ownGateway.get();
    m_campaigns = std::make_unique<Campaigns>(*m_db, *m_clock, *m_hub, *m_ledger);
    m_optOuts = std::make_unique<OptOuts>(*m_db, *m_clock, *m_hub);
    m_replies = std::make_unique<Replies>(*m_db, *m_clock, *m_hub, *m_optOuts);
    m_messages = std::make_unique<Messages>(
        *m_db, *m_clock, *m_hub, *m_ledger, *m_contacts, *m_senderNames, *m_optOuts, *m_campaigns,
        m_settings,
        [gateway = m_gateway](const QString& number) { return gateway->route(number); });
    m_delivery = std::make_unique<Delivery>(*m_db, *m_clock, *m_hub, *m_ledger, *m_campaigns);
    m_queue = std::make_unique<SmsQueue>(*m_delivery, *m_gateway, *m_clock, m_settings.smsRate);
    connect(m_messages.get(), &Messages::queued, m_queue.get(), &SmsQueue::wake);
    m_inbox = std::make_unique<ReplyInbox>(*m_replies, *m_gateway);
    if (m_cluster) joinCluster();
    m_topups = std::make_unique<Topups>(*m_db, *m_clock, *m_hub, *m_ledger);
    m_context.reset(new ServerContext{m_settings, *m_clock, *m_db, *m_hasher, *m_hub, *m_accounts,
                                      *m_ledger, *m_contacts, *m_predefinedMessages, *m_senderNames,
                                      *m_messages, *m_gateway, *m_topups, *m_optOuts, *m_replies,
                                      *m_campaigns});
    // The demo account and its data come in one go: a failed seeding leaves no half-made account
    // that a later start would take as done.
    m_db->transaction([this] {
        if (const auto demo = m_accounts->ensureDemoAccount()) seedDemoAccount(*m_context, *demo);
    });
    starting.reset();

    m_router = std::make_unique<Router>(
        [this](const QString& token) { return m_accounts->authenticate(token); });
    addAccountRoutes(*m_router, *m_context);
    addDownloadRoutes(*m_router, *m_context);
    addContactRoutes(*m_router, *m_context);
    addPredefinedMessageRoutes(*m_router, *m_context);
    addSenderNameRoutes(*m_router, *m_context);
    addMessageRoutes(*m_router, *m_context);
    addAdminRoutes(*m_router, *m_context);
    addSenderModerationRoutes(*m_router, *m_context);
    addTopupRoutes(*m_router, *m_context);
    addDailyRoutes(*m_router, *m_context);
    addReplyRoutes(*m_router, *m_context);
    m_queue->start();
    m_inbox->start();
    m_messages->startScheduledSends();
}

void PlatformServer::joinCluster() {
    ClusterLink& link = *m_cluster;
    const QString wakeKind = QStringLiteral("wake");
    const QString routesKey = QStringLiteral("routes");
    m_hub->setRelay({[&link](const QJsonObject& message) { link.publish(message); },
                     [&link] { return link.hasPeers(); },
                     [&link] { return link.takeTurn(QStringLiteral("admin:stats"), 1000); }});
    // Sessions and accounts are kept in memory only while this instance knows itself alone: a
    // sign-out on another instance would reach it later than that instance's answer.
    m_accounts->setShared([&link] { return link.hasPeers() || !link.isConnected(); });
    // New messages wait for routes whose link another instance may hold.
    connect(m_messages.get(), &Messages::queued, &link,
            [&link, wakeKind, routesKey](const QStringList& routes) {
                link.publish({{QStringLiteral("kind"), wakeKind},
                              {routesKey, QJsonArray::fromStringList(routes)}});
            });
    connect(&link, &ClusterLink::received, this,
            [this, wakeKind, routesKey](const QJsonObject& message) {
                if (message.value(QStringLiteral("kind")).toString() != wakeKind) {
                    m_hub->receive(message);
                    return;
                }
                QStringList routes;
                for (const QJsonValue& route : message.value(routesKey).toArray())
                    routes.append(route.toString());
                m_queue->wake(routes);
            });
    m_delivery->setInstance(link.instanceId());
    m_queue->setInstanceCheck([&link](qint64 instance) { return link.isAlive(instance); });
    m_gateway->setOwnership(
        {[&link](const QString& name) { return link.tryHold(QStringLiteral("bind:") + name); },
         [&link](const QString& name) { link.release(QStringLiteral("bind:") + name); }});
    connect(&link, &ClusterLink::locksLost, m_gateway, [this](const QStringList& names) {
        QStringList binds;
        for (const QString& name : names)
            if (name.startsWith(QLatin1String("bind:"))) binds.append(name.mid(5));
        m_gateway->linksLost(binds);
    });
}

PlatformServer::~PlatformServer() {
    // The queue and the gateway stop first (what the gateway held is settled and written), then
    // the hub's sockets, the domains, the workers and the storage.
    m_queue->stop();
    m_inbox->stop();  // what came in is stored
    m_queue.reset();
    m_inbox.reset();
    m_ownGateway.reset();
    m_delivery.reset();
    m_router.reset();
    m_context.reset();
    m_topups.reset();
    m_messages.reset();
    m_replies.reset();
    m_optOuts.reset();
    m_campaigns.reset();
    m_senderNames.reset();
    m_predefinedMessages.reset();
    m_contacts.reset();
    m_ledger.reset();
    m_hub.reset();
    m_accounts.reset();
    m_hasher.reset();
    m_cluster.reset();
    m_db.reset();
}

quint16 PlatformServer::start() {
    // A client may send the largest body a route takes (and a request head) before an answer;
    // beyond that the connection is cut. The 413 of a body over its route's limit comes from
    // the router.
    ConnectionLimits limits;
    if (m_connections) {
        limits = *m_connections;
    } else {
        limits.maxBodyMemory = qint64(m_settings.maxBodyMemoryMiB) << 20;
        limits.maxConnections = m_settings.maxConnections;
        limits.maxPerAddress = m_settings.maxConnectionsPerAddress;
    }
    if (limits.largestRequest <= 0) limits.largestRequest = Router::largestBody + 64 * 1024;
    auto* tcp = new GuardedTcpServer(limits, this);
    tcp->onUpgrade = [this, tcp](QTcpSocket& socket, const QByteArray& head,
                                 const QByteArray& rest) {
        return takeWebSocket(*tcp, socket, head, rest);
    };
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
        response = co_await m_router->dispatch(std::move(request));
    } catch (const ServerStopping&) {
        co_return;  // the connection goes with the server
    } catch (const DatabaseUnavailable& e) {
        // Nothing was written; the database is tried again at the next request.
        qWarning("vantiro-server: %s: %s", qPrintable(path), e.what());
        response = HttpResponse::error(503, QStringLiteral("Service indisponible, réessayez"));
    } catch (const std::exception& e) {
        qWarning("vantiro-server: %s failed: %s", qPrintable(path), e.what());
        response = HttpResponse::error(500, QStringLiteral("Erreur interne du serveur"));
    } catch (...) {
        qWarning("vantiro-server: %s failed", qPrintable(path));
        response = HttpResponse::error(500, QStringLiteral("Erreur interne du serveur"));
    }
    if (socket) writeResponse(*socket, response);
}

namespace {

bool isRealtimePath(const QString& path) {
    return path == QLatin1String("/socket.io/") || path == QLatin1String("/socket.io");
}

// Why a request to the realtime endpoint is not a handshake this server takes, as the reference
// Socket.IO server says it (400); nothing when it is one. `upgrade`: a WebSocket opening request.
std::optional<HttpResponse> realtimeRefusal(const QUrlQuery& query, bool upgrade) {
    const auto refusal = [](int code, const char* message) {
        HttpResponse response = HttpResponse::json(
            QJsonObject{{QStringLiteral("code"), code},
                        {QStringLiteral("message"), QString::fromLatin1(message)}},
            400);
        return response;
    };
    if (query.queryItemValue(QStringLiteral("EIO")) != QLatin1String("4"))
        return refusal(5, "Unsupported protocol version");
    if (query.queryItemValue(QStringLiteral("transport")) != QLatin1String("websocket"))
        return refusal(0, "Transport unknown");
    if (!upgrade) return refusal(3, "Bad request");
    return std::nullopt;
}

}  // namespace

bool PlatformServer::takeWebSocket(GuardedTcpServer& tcp, QTcpSocket& socket,
                                   const QByteArray& head, const QByteArray& rest) {
    // Only a handshake of the realtime endpoint is taken; anything else goes on to the HTTP
    // side, which answers it (missingHandler).
    const QList<QByteArray> line = head.left(head.indexOf("\r\n")).split(' ');
    if (line.size() != 3) return false;
    const QUrl target(QString::fromLatin1(line[1]));
    if (!isRealtimePath(target.path()) || realtimeRefusal(QUrlQuery(target), true)) return false;
    const auto opening = protocol::websocket::checkOpeningRequest(head.trimmed());
    if (!std::holds_alternative<QByteArray>(opening)) return false;
    const auto detached = tcp.detach(socket);
    if (!detached) return false;
    tcp.count(m_hub->accept(detached->descriptor, std::get<QByteArray>(opening), rest),
              detached->address);
    return true;
}

bool PlatformServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // The realtime endpoint's handshakes are taken before the HTTP side reads them
    // (takeWebSocket); what reaches it here is refused (missingHandler answers).
    if (isRealtimePath(request.url().path())) return false;
    respond(HttpRequest(request), QPointer<QTcpSocket>(socket));
    return true;
}

void PlatformServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A realtime request here is not a handshake taken: its refusal always says why.
    if (isRealtimePath(request.url().path())) {
        writeResponse(*socket, *realtimeRefusal(QUrlQuery(request.url()), false));
        return;
    }
    writeResponse(*socket, HttpResponse::error(404, QStringLiteral("Ressource introuvable")));
}
