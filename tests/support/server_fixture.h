#pragma once

#include <QJsonObject>
#include <QTemporaryDir>
#include <memory>

#include "core/clock.h"
#include "core/platform_server.h"
#include "http_probe.h"
#include "test_database.h"

// An in-process platform server on an ephemeral loopback port with a throw-away data directory,
// and a database of its own on PostgreSQL when the tests run there (test_database.h).
class ServerFixture {
public:
    static constexpr const char* adminEmail = "admin@vantiro.test";
    static constexpr const char* adminPassword = "admin-secret-42";

    explicit ServerFixture(ServerSettings settings = defaults(),
                           PlatformServer::Options options = {})
        : m_settings(std::move(settings)), m_options(options) {
        if (m_settings.dataDir.isEmpty()) m_settings.dataDir = m_dir.path();
        if (test_database::postgres() && m_settings.databaseUrl.isEmpty()) {
            m_postgres = test_database::create();
            m_settings.databaseUrl = m_postgres->toString();
        }
        restart();
    }
    ~ServerFixture() {
        probe.reset();
        server.reset();
        if (m_postgres) test_database::drop(*m_postgres);
    }
    ServerFixture(const ServerFixture&) = delete;
    ServerFixture& operator=(const ServerFixture&) = delete;
    ServerFixture(ServerSettings settings, RealtimeHub::Options realtime)
        : ServerFixture(std::move(settings), PlatformServer::Options{realtime, {}, nullptr}) {}

    static ServerSettings defaults() {
        ServerSettings s;
        s.listenPort = 0;
        s.adminEmail = QString::fromLatin1(adminEmail);
        s.adminPassword = QString::fromLatin1(adminPassword);
        return s;
    }

    // Stops the server and starts a new one on the same data directory.
    void restart() {
        probe.reset();
        server.reset();
        server = std::make_unique<PlatformServer>(m_settings, m_options);
        port = server->start();
        probe = std::make_unique<HttpProbe>(port);
    }

    // The same with other settings (the data directory stays).
    void restart(ServerSettings settings) {
        settings.dataDir = m_settings.dataDir;
        if (m_postgres) settings.databaseUrl = m_settings.databaseUrl;
        m_settings = std::move(settings);
        restart();
    }

    // "127.0.0.1:PORT", as typed in the application's server settings.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    const ServerSettings& settings() const { return m_settings; }
    Database& db() { return server->database(); }

    // Registers a client and answers its token.
    QString registerClient(const QString& email,
                           const QString& password = QStringLiteral("secret1")) {
        const auto reply = probe->post(
            QStringLiteral("/api/auth/register"),
            QStringLiteral(R"({"name":"Client","email":"%1","phone":"0340000000","password":"%2"})")
                .arg(email, password)
                .toUtf8());
        return reply.json().value(QStringLiteral("token")).toString();
    }
    // Signs in and answers the token.
    QString signIn(const QString& email, const QString& password) {
        const auto reply = probe->post(
            QStringLiteral("/api/auth/login"),
            QStringLiteral(R"({"email":"%1","password":"%2"})").arg(email, password).toUtf8());
        return reply.json().value(QStringLiteral("token")).toString();
    }
    // The signed-in account's record ("user" of /api/auth/me).
    QJsonObject me(const QString& token) {
        return probe->get(QStringLiteral("/api/auth/me"), token)
            .json()
            .value(QStringLiteral("user"))
            .toObject();
    }
    QString adminToken() {
        return signIn(QString::fromLatin1(adminEmail), QString::fromLatin1(adminPassword));
    }

    std::unique_ptr<PlatformServer> server;
    std::unique_ptr<HttpProbe> probe;
    quint16 port = 0;

private:
    QTemporaryDir m_dir;
    std::optional<DatabaseUrl> m_postgres;
    ServerSettings m_settings;
    PlatformServer::Options m_options;
};
