#pragma once

#include <QAbstractHttpServer>
#include <QCoroTask>
#include <QPointer>
#include <memory>

#include "core/server_context.h"
#include "core/server_settings.h"
#include "http/connection_guard.h"
#include "http/http.h"
#include "realtime/realtime_hub.h"
#include "storage/database.h"

class Accounts;
class ClusterLink;
class Campaigns;
class Clock;
class Contacts;
class Delivery;
class Ledger;
class Messages;
class OptOuts;
class PasswordHasher;
class PredefinedMessages;
class QTcpSocket;
class Replies;
class ReplyInbox;
class Router;
class SenderNames;
class SmsGateway;
class SmsQueue;
class Topups;

// The platform server: REST under /api, the realtime endpoint under /socket.io/ and files under
// /download/, on one port. It builds the storage, the domains and the router and owns them.
class PlatformServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    struct Options {
        RealtimeHub::Options realtime;
        Database::Options database;
        Clock* clock = nullptr;         // the system clock when none is given
        SmsGateway* gateway = nullptr;  // the one the settings name when none is given
        // The limits of the clients' connections, when not the ones the settings give.
        std::optional<ConnectionLimits> connections = std::nullopt;
    };

    // Opens and migrates the database and creates the first administrator; throws
    // DatabaseError with one clear line when storage cannot be used.
    explicit PlatformServer(ServerSettings settings, QObject* parent = nullptr);
    PlatformServer(ServerSettings settings, RealtimeHub::Options realtime,
                   QObject* parent = nullptr);
    PlatformServer(ServerSettings settings, Options options, QObject* parent = nullptr);
    ~PlatformServer() override;

    // Listens on the settings' address (port 0 = any); answers the port or 0 on failure.
    quint16 start();

    const ServerSettings& settings() const { return m_settings; }
    Database& database() { return *m_db; }
    Accounts& accounts() { return *m_accounts; }
    Messages& messages() { return *m_messages; }
    Topups& topups() { return *m_topups; }
    ServerContext& context() { return *m_context; }
    RealtimeHub& hub() { return *m_hub; }
    const Router& router() const { return *m_router; }
    Clock& clock() { return *m_clock; }
    bool createdFirstAdmin() const { return m_createdFirstAdmin; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    // Takes a connection whose first request is a WebSocket opening of the realtime endpoint
    // (before the HTTP side reads it): answered 101 and handed to the hub on a socket of its own.
    bool takeWebSocket(GuardedTcpServer& tcp, QTcpSocket& socket, const QByteArray& head,
                       const QByteArray& rest);
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    QCoro::Task<> respond(HttpRequest request, QPointer<QTcpSocket> socket);
    // Other instances share the PostgreSQL database: events, wake-ups, the operator links and
    // the messages of instances that died go through the cluster link.
    void joinCluster();

    ServerSettings m_settings;
    std::unique_ptr<Clock> m_ownClock;
    Clock* m_clock;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<ClusterLink> m_cluster;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<Accounts> m_accounts;
    std::unique_ptr<RealtimeHub> m_hub;
    std::unique_ptr<Ledger> m_ledger;
    std::unique_ptr<Contacts> m_contacts;
    std::unique_ptr<PredefinedMessages> m_predefinedMessages;
    std::unique_ptr<SenderNames> m_senderNames;
    std::unique_ptr<OptOuts> m_optOuts;
    std::unique_ptr<Replies> m_replies;
    std::unique_ptr<Campaigns> m_campaigns;
    std::unique_ptr<Messages> m_messages;
    std::unique_ptr<Delivery> m_delivery;
    std::unique_ptr<SmsGateway> m_ownGateway;
    SmsGateway* m_gateway = nullptr;
    std::unique_ptr<SmsQueue> m_queue;
    std::unique_ptr<ReplyInbox> m_inbox;
    std::unique_ptr<Topups> m_topups;
    std::unique_ptr<ServerContext> m_context;
    std::unique_ptr<Router> m_router;
    bool m_createdFirstAdmin = false;
    std::optional<ConnectionLimits> m_connections;
};
