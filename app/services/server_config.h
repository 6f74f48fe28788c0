#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

// The process-wide server address: the REST base URL and the realtime URL, stored in the
// settings under "server_api_url" and "server_socket_url" and cached after the first read.
class ServerConfig {
public:
    ServerConfig() = delete;

    static QCoro::Task<> load();
    static QCoro::Task<QString> apiBaseUrl();
    static QCoro::Task<QString> socketUrl();

    // Turns a typed address into the two URLs, stores them, then caches them. Input made only
    // of white space or slashes changes nothing. A store failure is thrown as StoreError.
    static QCoro::Task<> setServer(QString input);

    // The two URLs that `setServer` would store for `input`, or nothing when it would store none.
    struct Urls {
        QString api;
        QString socket;
    };
    static std::optional<Urls> urlsFor(const QString& input);

    // Forgets the cached values so that the next read goes back to the store.
    static void clearCache();

private:
    static std::optional<QString> cachedApiUrl;
    static std::optional<QString> cachedSocketUrl;
};
