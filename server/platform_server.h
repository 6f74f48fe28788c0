#pragma once

#include <QAbstractHttpServer>
#include <memory>

#include "accounts.h"
#include "database.h"
#include "http.h"
#include "realtime_hub.h"
#include "server_settings.h"

// The platform server: REST under /api, files under /download/, on one port.
class PlatformServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // Opens and migrates the database and creates the first administrator; throws
    // DatabaseError with one clear line when storage cannot be used.
    explicit PlatformServer(ServerSettings settings, QObject* parent = nullptr);
    PlatformServer(ServerSettings settings, RealtimeHub::Options realtime, QObject* parent = nullptr);
    ~PlatformServer() override;

    // Listens on the settings' address (port 0 = any); answers the port or 0 on failure.
    quint16 start();

    const ServerSettings& settings() const { return m_settings; }
    Database& database() { return *m_db; }
    Accounts& accounts() { return *m_accounts; }
    RealtimeHub& hub() { return *m_hub; }
    bool createdFirstAdmin() const { return m_createdFirstAdmin; }

    // Largest request body accepted; larger ones are answered 413.
    static constexpr qsizetype maxBodySize = 1024 * 1024;

    // The account of the request's bearer token; 401 otherwise.
    Account requireAccount(const HttpRequest& request);
    Account requireAdmin(const HttpRequest& request);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void addAuthRoutes();
    void addDownloadRoutes();
    HttpResponse answer(const QHttpServerRequest& request);

    ServerSettings m_settings;
    std::unique_ptr<Database> m_db;
    std::unique_ptr<Accounts> m_accounts;
    std::unique_ptr<RealtimeHub> m_hub;
    SignInThrottle m_throttle;
    Router m_router;
    bool m_createdFirstAdmin = false;
};
