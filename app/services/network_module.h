#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

class QIODevice;
class QObject;

// The application's network access, in a module of its own (vantiro_network) that the
// application loads at its first request, after the sign-in form is painted: Qt Network and what
// it loads (TLS, proxy settings, Kerberos, the resolver) cost start-up time and memory that the
// first screen does not need. The interfaces below need Qt Core only, so that the application
// links nothing of Qt Network and the module nothing of the application.

// One HTTP request of the REST client.
struct HttpExchange {
    QByteArray method;
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Longest wait for the status line and headers.
    std::chrono::milliseconds headerTimeout{20000};
    // Longest wait for the whole answer, body included.
    std::optional<std::chrono::milliseconds> answerTimeout;
};

struct HttpAnswer {
    enum class Outcome {
        Answered,  // a status, its content type and its whole body
        TimedOut,  // no whole answer within a time-out
        Failed,    // no answer, or a body cut short: `error` says why
    };
    Outcome outcome = Outcome::Failed;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    QString error;
};

// A TCP connection (TLS with the server's certificate and name checked against the system's
// authorities when `secure`), read and written as a QIODevice.
class StreamSocket {
public:
    struct Handlers {
        std::function<void()> ready;      // connected (and encrypted): bytes may be written
        std::function<void()> readyRead;  // bytes to read
        std::function<void()> ended;      // once, however the connection ended or failed
    };

    virtual ~StreamSocket() = default;
    virtual QIODevice& device() = 0;
    // Hands what was written to the system now.
    virtual void flush() = 0;
    // What ended the connection, or the first failure on it.
    virtual QString errorString() const = 0;
    // Cuts the connection; no handler runs after it, and the socket is deleted from the event
    // loop (so a handler may call it).
    virtual void release() = 0;
};

class NetworkModule {
public:
    virtual ~NetworkModule() = default;
    // The request is a child of `owner`: deleted with it, and then the exchange never returns
    // (as the client's requests always were).
    virtual QCoro::Task<HttpAnswer> exchange(HttpExchange request, QObject* owner) = 0;
    // Connects to host:port from the event loop (no handler runs before this returns);
    // release() the answer when done with it.
    virtual StreamSocket* connectStream(const QString& host, quint16 port, bool secure,
                                        StreamSocket::Handlers handlers) = 0;
};

// The module's entry point, found by this name.
inline constexpr char kNetworkModuleEntry[] = "vantiroNetworkModule";
using NetworkModuleEntry = NetworkModule* (*)();

// The network module in use: the one given to useNetworkModule, or else the one loaded, at the
// first call, from beside the executable or from the installed module directory. When it cannot
// be loaded, every exchange and connection fails with the reason.
NetworkModule& networkModule();
// Makes `module` the one in use (a program that links the module's code).
void useNetworkModule(NetworkModule& module);
// Loads the module file at `path`; nothing (and `error` says why) when it is not one.
NetworkModule* loadNetworkModule(const QString& path, QString* error = nullptr);
