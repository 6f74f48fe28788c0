#pragma once

#include <QTemporaryDir>
#include <memory>

#include "http_probe.h"
#include "platform_server.h"

// An in-process platform server on an ephemeral loopback port with a throw-away data directory.
class ServerFixture {
public:
    static constexpr const char* adminEmail = "admin@vantiro.test";
    static constexpr const char* adminPassword = "admin-secret-42";

    explicit ServerFixture(ServerSettings settings = defaults(), RealtimeHub::Options realtime = {})
        : m_settings(std::move(settings)), m_realtime(realtime) {
        if (m_settings.dataDir.isEmpty()) m_settings.dataDir = m_dir.path();
        restart();
    }

    static ServerSettings defaults() {
        ServerSettings s;
        s.listenPort = 0;
        s.adminEmail = QString::fromLatin1(adminEmail);
        s.adminPassword = QString::fromLatin1(adminPassword);
        return s;
    }

    // Stops the server and starts a new one on the same data directory.
    void restart() {
        server.reset();
        server = std::make_unique<PlatformServer>(m_settings, m_realtime);
        port = server->start();
        probe = std::make_unique<HttpProbe>(port);
    }

    // "127.0.0.1:PORT", as typed in the application's server settings.
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    const ServerSettings& settings() const { return m_settings; }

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

    std::unique_ptr<PlatformServer> server;
    std::unique_ptr<HttpProbe> probe;
    quint16 port = 0;

private:
    QTemporaryDir m_dir;
    ServerSettings m_settings;
    RealtimeHub::Options m_realtime;
};
