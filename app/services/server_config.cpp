/*
 * Resolves the server's REST and realtime URLs once per process and keeps them in two static
 * optionals. load reads the saved settings, or the build defaults when the settings report an
 * error. Later callers reuse the cache until clearCache. setServer turns a typed address into both
 * URLs, saves them and updates the cache.
 */
#include "services/server_config.h"

#include <QRegularExpression>
#include <QSettings>

#include "config.h"
#include "services/errors.h"
#include "services/settings.h"

std::optional<QString> ServerConfig::cachedApiUrl;
std::optional<QString> ServerConfig::cachedSocketUrl;

namespace {
const QString kApiKey = QStringLiteral("server_api_url");
const QString kSocketKey = QStringLiteral("server_socket_url");
}  // namespace

QCoro::Task<> ServerConfig::load() {
    // Both caches are always set together, so checking one is enough.
    if (cachedApiUrl) co_return;
    QSettings settings = openSettings();
    if (settings.status() != QSettings::NoError) {
        cachedApiUrl = AppConfig::apiBaseUrl;
        cachedSocketUrl = AppConfig::socketUrl;
        co_return;
    }
    const QVariant api = settings.value(kApiKey);
    const QVariant socket = settings.value(kSocketKey);
    // Unsaved values fall back to a local server. AppConfig's defaults are used only when the
    // settings report an error.
    cachedApiUrl = api.isValid() ? api.toString() : QStringLiteral("http://localhost:4000/api");
    cachedSocketUrl =
        socket.isValid() ? socket.toString() : QStringLiteral("http://localhost:4000");
}

QCoro::Task<QString> ServerConfig::apiBaseUrl() {
    co_await load();
    co_return QString(*cachedApiUrl);  // a copy: QCoro 0.8 moves from an lvalue given to co_return
}

QCoro::Task<QString> ServerConfig::socketUrl() {
    co_await load();
    co_return QString(*cachedSocketUrl);
}

std::optional<ServerConfig::Urls> ServerConfig::urlsFor(const QString& input) {
    const QString trimmed = input.trimmed();
    QString scheme = QStringLiteral("http");
    QString rest = trimmed;
    const qsizetype sep = trimmed.indexOf(QLatin1String("://"));
    // Requiring sep > 0 keeps a leading "://" as part of the address.
    if (sep > 0) {
        scheme = trimmed.left(sep);
        rest = trimmed.mid(sep + 3);
    }
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    // "host/api//" becomes "host/api"; only the trailing slashes go.
    rest.remove(trailingSlashes);
    if (rest.isEmpty()) return std::nullopt;

    const qsizetype lastColon = rest.lastIndexOf(u':');
    if (lastColon < 0) {
        scheme = QStringLiteral("https");
    } else {
        bool isNumber = false;
        const int port = rest.mid(lastColon + 1).toInt(&isNumber);
        if (isNumber && port == 443) scheme = QStringLiteral("https");
    }
    const QString socket = scheme + QStringLiteral("://") + rest;
    return Urls{socket + QStringLiteral("/api"), socket};
}

QCoro::Task<> ServerConfig::setServer(QString input) {
    const auto urls = urlsFor(input);
    // An empty address is ignored without an error.
    if (!urls) co_return;
    QSettings settings = openSettings();
    settings.setValue(kApiKey, urls->api);
    settings.sync();
    // Checked after each sync: when the API URL cannot be saved, the socket URL is not written.
    // The cache changes only after both are saved.
    if (settings.status() != QSettings::NoError)
        throw StoreError("the server address could not be saved");
    settings.setValue(kSocketKey, urls->socket);
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw StoreError("the server address could not be saved");
    cachedApiUrl = urls->api;
    cachedSocketUrl = urls->socket;
}

void ServerConfig::clearCache() {
    cachedApiUrl.reset();
    cachedSocketUrl.reset();
}
