/*
 * Turns the command line and the environment into a ServerSettings, checking each value and
 * answering a Failure with one line at the first problem, and works out where the database lives.
 * Every option in kOptions is read from its flag first and from its environment variable
 * otherwise. A value given neither way keeps the default the struct already holds. parse checks in
 * a fixed order, so only the first bad option is reported. database() and databasePath() turn
 * databaseUrl or dataDir into the storage location.
 */
#include "core/server_settings.h"

#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

namespace {

// One row per option: the long flag, the environment variable read when the flag is absent, the
// value name shown in the help, and the help text.
struct Option {
    const char* flag;
    const char* env;
    const char* valueName;
    const char* help;
};

// find() looks rows up here by flag, so every flag parse asks for must have a row; the order of
// the rows is the order of the help output.
const Option kOptions[] = {
    {"listen", "VANTIRO_LISTEN", "HOST:PORT", "Address to listen on (default 127.0.0.1:4000)."},
    {"data-dir", "VANTIRO_DATA_DIR", "DIR",
     "Directory of the SQLite file (default: the user's data directory)."},
    {"database", "VANTIRO_DATABASE_URL", "URL",
     "Database URL, overrides the file: sqlite:PATH, or postgresql://USER@HOST:PORT/DB (the "
     "password in PGPASSWORD or ~/.pgpass rather than the URL)."},
    {"admin-email", "VANTIRO_ADMIN_EMAIL", "EMAIL",
     "E-mail of the first administrator, created when none exists."},
    {"admin-password", "VANTIRO_ADMIN_PASSWORD", "PASSWORD",
     "Password of the first administrator (prefer the environment)."},
    {"sign-in-file", "VANTIRO_SIGN_IN_FILE", "FILE",
     "With no administrator and no --admin-password: create admin@vantiro.local with a random "
     "password and write both to FILE (mode 0600)."},
    {"demo-email", "VANTIRO_DEMO_EMAIL", "EMAIL",
     "E-mail of a demo client account, created once at start."},
    {"demo-password", "VANTIRO_DEMO_PASSWORD", "PASSWORD", "Password of the demo client account."},
    {"welcome-credits", "VANTIRO_WELCOME_CREDITS", "N",
     "SMS credits given to a new account (default 20)."},
    {"welcome-validity-days", "VANTIRO_WELCOME_VALIDITY_DAYS", "N",
     "Validity of the welcome credits in days (default 30)."},
    {"session-days", "VANTIRO_SESSION_DAYS", "N", "Lifetime of a session in days (default 30)."},
    {"registrations-per-hour", "VANTIRO_REGISTRATIONS_PER_HOUR", "N",
     "Accounts that one client address may create per hour (default 10, 0 = no limit)."},
    {"default-sender", "VANTIRO_DEFAULT_SENDER", "NAME",
     "Sender name used when a client has none approved (default Vantiro)."},
    {"app-version", "VANTIRO_APP_VERSION", "V",
     "Current application version served by /api/downloads (default: this server's "
     "version, " VANTIRO_VERSION ")."},
    {"installer-dir", "VANTIRO_INSTALLER_DIR", "DIR",
     "Directory of the files served under /download/."},
    {"sms-gateway", "VANTIRO_SMS_GATEWAY", "NAME",
     "Where SMS go: simulated (default: an operator simulated in the server) or smpp (the "
     "operators' SMS centres of --smpp-config)."},
    {"smpp-config", "VANTIRO_SMPP_CONFIG", "FILE",
     "With --sms-gateway smpp: the JSON file of the binds to the SMS centres."},
    {"sms-rate", "VANTIRO_SMS_RATE", "N",
     "Messages handed to the gateway per second (default 100, 0 = no limit)."},
    {"max-body-memory", "VANTIRO_MAX_BODY_MEMORY", "MIB",
     "Request bodies being received at once, in MiB; past it large ones get 503 (default 64)."},
    {"max-connections", "VANTIRO_MAX_CONNECTIONS", "N",
     "Client connections at once (default 10000); past it new ones get 503."},
    {"max-connections-per-address", "VANTIRO_MAX_CONNECTIONS_PER_ADDRESS", "N",
     "Client connections at once from one address (default 500)."},
    {"simulated-delivery-ms", "VANTIRO_SIMULATED_DELIVERY_MS", "MS",
     "Simulated gateway: delay of a delivery report, +/- 50 % (default 1500)."},
    {"simulated-failure-rate", "VANTIRO_SIMULATED_FAILURE_RATE", "SHARE",
     "Simulated gateway: share of messages reported failed, 0 to 1 (default 0.02)."},
    {"simulated-reply-rate", "VANTIRO_SIMULATED_REPLY_RATE", "SHARE",
     "Simulated gateway: share of delivered messages their recipient answers a few seconds "
     "later, 0 to 1 (default 0)."},
};

// A whole number within [min, max], or nothing.
std::optional<int> boundedInt(const QString& text, int min, int max) {
    // Spaces around the number are trimmed first; with [0, 100], "  42 " gives 42, while "4.2", ""
    // or "101" give nothing.
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

// With no URL this is the SQLite file in dataDir. A URL that does not parse falls back to
// databasePath(), which then strips any sqlite prefix from the URL text.
DatabaseUrl ServerSettings::database() const {
    if (databaseUrl.isEmpty()) return DatabaseUrl::sqliteFile(databasePath());
    const auto parsed = DatabaseUrl::parse(databaseUrl);
    if (const auto* url = std::get_if<DatabaseUrl>(&parsed)) return *url;
    return DatabaseUrl::sqliteFile(databasePath());
}

QString ServerSettings::databasePath() const {
    if (!databaseUrl.isEmpty()) {
        QString path = databaseUrl;
        if (path.startsWith(QLatin1String("sqlite://")))
            path = path.mid(9);
        else if (path.startsWith(QLatin1String("sqlite:")))
            path = path.mid(7);
        return path;
    }
    return QDir(dataDir).filePath(QStringLiteral("vantiro.db"));
}

QString ServerSettings::defaultDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/vantiro-server");
}

std::variant<ServerSettings, ServerSettings::Failure> ServerSettings::parse(
    const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The Vantiro platform server: REST under /api, realtime under /socket.io/, files under "
        "/download/.\n"
        "Every option can also be given by the environment variable named after it.\n"
        "The credit packs are managed with: vantiro-server packs list | add | retire (see "
        "vantiro-server packs --help)."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    parser.addOption(help);
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the server's version."));
    parser.addOption(version);
    for (const auto& option : kOptions) {
        parser.addOption(
            QCommandLineOption(QString::fromLatin1(option.flag),
                               QStringLiteral("%1 [%2]").arg(QString::fromLatin1(option.help),
                                                             QString::fromLatin1(option.env)),
                               QString::fromLatin1(option.valueName)));
    }
    // An unknown option or a missing value fails here, before help or version are looked at, so
    // "--bogus --help" answers the error.
    if (!parser.parse(arguments)) return Failure{parser.errorText()};
    // Help and version also come back as a Failure, carrying the text to print and true.
    if (parser.isSet(help)) return Failure{parser.helpText(), true};
    if (parser.isSet(version))
        return Failure{QStringLiteral("vantiro-server %1\n").arg(QLatin1String(VANTIRO_VERSION)),
                       true};
    if (!parser.positionalArguments().isEmpty())
        return Failure{
            QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first())};

    // A flag wins over its environment variable. An environment variable set to an empty string
    // still counts as given, so an empty VANTIRO_DATA_DIR is refused below rather than replaced by
    // the default.
    auto value = [&parser](const Option& option) -> std::optional<QString> {
        const QString flag = QString::fromLatin1(option.flag);
        if (parser.isSet(flag)) return parser.value(flag);
        if (qEnvironmentVariableIsSet(option.env)) return qEnvironmentVariable(option.env);
        return std::nullopt;
    };
    auto find = [](const char* flag) -> const Option& {
        for (const auto& option : kOptions)
            if (qstrcmp(option.flag, flag) == 0) return option;
        Q_UNREACHABLE();
    };

    ServerSettings s;
    if (const auto listen = value(find("listen"))) {
        // Splitting at the last colon lets IPv6 work: "[::1]:4000" gives "[::1]", whose brackets
        // are removed, and "4000". With no colon, or one in first place as in ":4000", the host
        // stays null and the value is refused.
        const qsizetype colon = listen->lastIndexOf(u':');
        const QHostAddress host(colon > 0 ? listen->left(colon).remove(u'[').remove(u']')
                                          : QString());
        // Port 0 is accepted; start() then listens on any free port.
        const auto port = colon > 0 ? boundedInt(listen->mid(colon + 1), 0, 65535) : std::nullopt;
        if (host.isNull() || !port)
            return Failure{
                QStringLiteral("--listen: expected HOST:PORT with a numeric address, got \"%1\"")
                    .arg(*listen)};
        s.listenHost = host;
        s.listenPort = static_cast<quint16>(*port);
    }
    // Empty only when the flag or variable was given as an empty string; the default directory is
    // used when neither is given.
    s.dataDir = value(find("data-dir")).value_or(defaultDataDir());
    if (s.dataDir.isEmpty()) return Failure{QStringLiteral("--data-dir: no directory given")};
    s.databaseUrl = value(find("database")).value_or(QString()).trimmed();
    // Only a malformed URL fails here; whether the database can be reached is not checked.
    if (!s.databaseUrl.isEmpty())
        if (const auto parsed = DatabaseUrl::parse(s.databaseUrl);
            const auto* problem = std::get_if<QString>(&parsed))
            // The URL itself is not repeated: it may hold a password.
            return Failure{QStringLiteral("--database: %1").arg(*problem)};

    // An account given by an e-mail and a password flag: both or neither, a real address,
    // a password of 6 characters or more.
    auto account = [&](const char* role, QString& email,
                       QString& password) -> std::optional<Failure> {
        // role "admin" yields --admin-email and --admin-password, which must both be rows of
        // kOptions.
        const QString emailFlag = QStringLiteral("%1-email").arg(QLatin1String(role));
        const QString passwordFlag = QStringLiteral("%1-password").arg(QLatin1String(role));
        email = value(find(qPrintable(emailFlag))).value_or(QString()).trimmed();
        password = value(find(qPrintable(passwordFlag))).value_or(QString());
        // The only test of an address is that it contains an '@'.
        if (!email.isEmpty() && !email.contains(u'@'))
            return Failure{
                QStringLiteral("--%1: \"%2\" is not an e-mail address").arg(emailFlag, email)};
        // An e-mail without a password, or a password without an e-mail, fails; neither given
        // leaves both empty.
        if (email.isEmpty() != password.isEmpty())
            return Failure{
                QStringLiteral("--%1 and --%2 go together").arg(emailFlag, passwordFlag)};
        // size() counts UTF-16 code units, so "abcdé" counts 5 and fails, while six of any such
        // characters pass.
        if (!password.isEmpty() && password.size() < 6)
            return Failure{QStringLiteral("--%1: at least 6 characters").arg(passwordFlag)};
        return std::nullopt;
    };
    if (auto failure = account("admin", s.adminEmail, s.adminPassword)) return *failure;
    if (auto failure = account("demo", s.demoEmail, s.demoPassword)) return *failure;
    // Taken as given; nothing here checks that the file can be written.
    s.signInFile = value(find("sign-in-file")).value_or(QString()).trimmed();

    // Bounds are inclusive. A setting given neither by flag nor by environment keeps the default
    // already in s.
    struct IntSetting {
        const char* flag;
        int* target;
        int min;
        int max;
    };
    for (const IntSetting& setting :
         {IntSetting{"welcome-credits", &s.welcomeCredits, 0, 1000000},
          IntSetting{"welcome-validity-days", &s.welcomeValidityDays, 1, 36500},
          IntSetting{"session-days", &s.sessionDays, 1, 3650},
          IntSetting{"registrations-per-hour", &s.registrationsPerHour, 0, 1000000},
          IntSetting{"sms-rate", &s.smsRate, 0, 1000000},
          IntSetting{"max-body-memory", &s.maxBodyMemoryMiB, 8, 1 << 20},
          IntSetting{"max-connections", &s.maxConnections, 1, 1000000},
          IntSetting{"max-connections-per-address", &s.maxConnectionsPerAddress, 1, 1000000},
          IntSetting{"simulated-delivery-ms", &s.simulatedDeliveryMs, 0, 3600000}}) {
        // For example, --session-days 0 fails (minimum 1), and so does --max-body-memory 4
        // (minimum 8); "--sms-rate 0" is accepted.
        if (const auto text = value(find(setting.flag))) {
            const auto parsed = boundedInt(*text, setting.min, setting.max);
            if (!parsed)
                return Failure{
                    QStringLiteral("--%1: expected a whole number from %2 to %3, got \"%4\"")
                        .arg(QString::fromLatin1(setting.flag))
                        .arg(setting.min)
                        .arg(setting.max)
                        .arg(*text)};
            *setting.target = *parsed;
        }
    }
    // Trimmed, then 1 to 11 characters; when absent, the struct's default is checked the same way.
    s.defaultSender = value(find("default-sender")).value_or(s.defaultSender).trimmed();
    if (s.defaultSender.isEmpty() || s.defaultSender.size() > 11)
        return Failure{QStringLiteral("--default-sender: 1 to 11 characters")};
    s.appVersion = value(find("app-version")).value_or(s.appVersion).trimmed();
    if (s.appVersion.isEmpty()) return Failure{QStringLiteral("--app-version: empty")};
    // The comparison is case-sensitive, so "SMPP" is refused.
    s.smsGateway = value(find("sms-gateway")).value_or(s.smsGateway).trimmed();
    if (s.smsGateway != QLatin1String("simulated") && s.smsGateway != QLatin1String("smpp"))
        return Failure{QStringLiteral("--sms-gateway: expected simulated or smpp, got \"%1\"")
                           .arg(s.smsGateway)};
    // Read whatever the gateway is, but loaded and required only with smpp.
    s.smppConfigPath = value(find("smpp-config")).value_or(QString()).trimmed();
    if (s.smsGateway == QLatin1String("smpp")) {
        if (s.smppConfigPath.isEmpty())
            return Failure{QStringLiteral("--smpp-config: required with --sms-gateway smpp")};
        // A file that cannot be read or parsed fails with its path and the loader's message.
        auto loaded = SmppConfig::load(s.smppConfigPath);
        if (const auto* error = std::get_if<QString>(&loaded))
            return Failure{QStringLiteral("--smpp-config %1: %2").arg(s.smppConfigPath, *error)};
        s.smpp = std::get<SmppConfig>(std::move(loaded));
    }
    // Each pair holds a flag and the double it fills; an absent value keeps the struct's default.
    for (const auto& [flag, target] : {std::pair{"simulated-failure-rate", &s.simulatedFailureRate},
                                       std::pair{"simulated-reply-rate", &s.simulatedReplyRate}}) {
        if (const auto text = value(find(flag))) {
            bool ok = false;
            const double rate = text->trimmed().toDouble(&ok);
            // "0.5" is accepted, "50%" fails to convert, and "1.5" is out of range.
            if (!ok || rate < 0 || rate > 1)
                return Failure{QStringLiteral("--%1: expected a number from 0 to 1, got \"%2\"")
                                   .arg(QLatin1String(flag), *text)};
            *target = rate;
        }
    }
    // When given, it must name a directory that exists at start; the text is not trimmed.
    s.installerDir = value(find("installer-dir")).value_or(QString());
    if (!s.installerDir.isEmpty() && !QDir(s.installerDir).exists())
        return Failure{
            QStringLiteral("--installer-dir: \"%1\" is not a directory").arg(s.installerDir)};
    // Every check passed; the settings are returned with defaults for whatever was not given.
    return s;
}
