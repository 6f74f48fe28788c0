#pragma once

#include <QJsonValue>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>

class WebSocketClient;

// A Socket.IO v5 client over Engine.IO v4, WebSocket transport only (our WebSocketClient), for
// the default namespace. It answers the server's pings, treats a silence longer than pingInterval +
// pingTimeout as a lost connection, gives up an attempt that is not connected within
// `connectTimeout`, and reconnects with the reference client's back-off (1 s doubling up to
// 5 s, ±50 %, unlimited attempts) until `close()`. Everything is reported on the thread it
// lives on.
class SocketIoClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds reconnectionDelay{1000};
        std::chrono::milliseconds reconnectionDelayMax{5000};
        double randomizationFactor = 0.5;
        std::chrono::milliseconds connectTimeout{20000};
        bool reconnection = true;
    };

    explicit SocketIoClient(const QString& realtimeUrl, Options options, QObject* parent = nullptr);
    explicit SocketIoClient(const QString& realtimeUrl, QObject* parent = nullptr)
        : SocketIoClient(realtimeUrl, Options{}, parent) {}
    ~SocketIoClient() override;

    // The WebSocket endpoint of a realtime URL: http→ws, https→wss, +
    // "/socket.io/?EIO=4&transport=websocket".
    static QUrl endpointFor(const QString& realtimeUrl);
    // The wait before reconnection attempt `attempt` (0-based), with `random` in [0, 1).
    static std::chrono::milliseconds backoff(const Options& options, int attempt, double random);

    void open();
    // Closes the connection and stops reconnecting.
    void close();
    bool isConnected() const { return m_state == State::Connected; }
    // Sends an event with one argument (none when `payload` is undefined). Dropped while not
    // connected.
    void emitEvent(const QString& name,
                   const QJsonValue& payload = QJsonValue(QJsonValue::Undefined));

Q_SIGNALS:
    void connected();
    void connectError(const QString& reason);
    void connectTimeout();
    void disconnected(const QString& reason);
    void eventReceived(const QString& name, const QJsonValue& payload);

private:
    enum class State { Idle, Opening, Handshaking, Connected };
    void startAttempt();
    void onText(QByteArrayView frame);
    void onSocketClosed();
    void dropConnection(const QString& reason);
    void scheduleReconnect();
    void send(const QString& frame);

    QUrl m_endpoint;
    Options m_options;
    WebSocketClient* m_socket = nullptr;
    QTimer m_connectTimer;
    QTimer m_livenessTimer;
    QTimer m_reconnectTimer;
    State m_state = State::Idle;
    bool m_wanted = false;
    int m_attempts = 0;
    QString m_dropReason;
};
