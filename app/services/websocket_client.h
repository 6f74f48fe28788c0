#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "protocol/websocket.h"

class StreamSocket;

// The client end of a WebSocket (RFC 6455) over the network module's stream: TCP for ws://, TLS
// for wss:// (the server's certificate and name checked against the system's authorities). Messages
// come as bytes (text in UTF-8, never turned into a QString here), every byte available at a
// wake-up is read at once, pings are answered, and a close frame is answered with its code. A ws://
// socket never loads the TLS library.
//
// The views that textMessageReceived and binaryMessageReceived carry are valid only while the
// signal runs: connect them directly.
class WebSocketClient : public QObject {
    Q_OBJECT
public:
    // The largest message the client takes: far over any event of the server; a larger one
    // closes the connection (1009) instead of growing the client's memory.
    static constexpr qint64 kMaxMessage = 16 << 20;

    explicit WebSocketClient(QObject* parent = nullptr);
    ~WebSocketClient() override;

    void setLimits(protocol::websocket::FrameReader::Limits limits) { m_limits = limits; }
    // Opens `url` (ws:// or wss://); connected() once the server has accepted the upgrade.
    void open(const QUrl& url);
    void sendText(QByteArrayView utf8);
    // Sends a close frame with `code` and waits (5 s at most) for the server's.
    void close(quint16 code = protocol::websocket::CloseNormal);
    // Ends the connection at once, without a close frame.
    void abort();

    bool isOpen() const { return m_state == State::Open; }
    // The code of the close frame received, or that the client sent on a protocol failure;
    // CloseAbnormal when the connection ended without one.
    quint16 closeCode() const { return m_closeCode; }
    QString errorString() const { return m_error; }

Q_SIGNALS:
    void connected();
    void textMessageReceived(QByteArrayView utf8);
    void binaryMessageReceived(QByteArrayView bytes);
    // Once per open(), however the connection ended (refused, handshake refused, closed,
    // aborted).
    void disconnected();

private:
    enum class State { Idle, Connecting, Handshaking, Open, Closing };
    void onReadyRead();
    void readFrames();
    void sendFrame(protocol::websocket::Opcode opcode, QByteArrayView payload);
    void failConnection(quint16 code, const QString& reason);
    void finish();

    StreamSocket* m_socket = nullptr;
    State m_state = State::Idle;
    QByteArray m_key;
    QByteArray m_request;
    QByteArray m_head;
    protocol::websocket::FrameReader::Limits m_limits{kMaxMessage, kMaxMessage};
    protocol::websocket::FrameReader m_reader;
    QTimer m_closeTimer;
    quint16 m_closeCode = protocol::websocket::CloseAbnormal;
    QString m_error;
};
