#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <variant>

#include "gateway/smpp_config.h"
#include "storage/database_url.h"
#include "vantiro_version.h"

// The server's settings: command-line flags, each with a VANTIRO_* environment fallback.
struct ServerSettings {
    QHostAddress listenHost = QHostAddress::LocalHost;
    quint16 listenPort = 4000;
    QString dataDir;      // holds the SQLite file
    QString databaseUrl;  // overrides the file when set (sqlite:PATH or postgresql://…)
    QString adminEmail;   // first administrator, created at start when none exists
    QString adminPassword;
    // With no administrator and no --admin-password, the server makes one up and writes its
    // sign-in here (mode 0600).
    QString signInFile;
    QString demoEmail;  // a client account created once at start, for trying the application
    QString demoPassword;
    int welcomeCredits = 20;
    int welcomeValidityDays = 30;
    int sessionDays = 30;
    int registrationsPerHour = 10;  // accounts created per client address and hour; 0 = no limit
    QString defaultSender = QStringLiteral("Vantiro");
    QString appVersion = QStringLiteral(VANTIRO_VERSION);  // this build's version by default
    QString installerDir;
    // The way out to the handsets: "simulated" (an operator simulated in the server) or "smpp"
    // (the operators' SMS centres of the --smpp-config file).
    QString smsGateway = QStringLiteral("simulated");
    QString smppConfigPath;
    SmppConfig smpp;    // its binds, passwords read from the environment
    int smsRate = 100;  // messages handed to the gateway per second; 0 = as fast as it takes them
    int maxBodyMemoryMiB = 64;  // request bodies being received, all connections together
    int maxConnections = 10000;
    int maxConnectionsPerAddress = 500;
    int simulatedDeliveryMs = 1500;
    double simulatedFailureRate = 0.02;
    double simulatedReplyRate = 0;  // share of delivered messages their recipient answers

    // The database the settings name: --database, else the SQLite file of the data directory.
    DatabaseUrl database() const;
    // The SQLite file the settings name (an sqlite: URL's, or the data directory's).
    QString databasePath() const;
    // Where the data lives when neither --data-dir nor VANTIRO_DATA_DIR says.
    static QString defaultDataDir();

    // Reads flags and environment. Answers the settings, or one line saying what is wrong.
    // `--help` and `--version` answer their text as the error with `helpRequested` set.
    struct Failure {
        QString message;
        bool helpRequested = false;
    };
    static std::variant<ServerSettings, Failure> parse(const QStringList& arguments);
};
