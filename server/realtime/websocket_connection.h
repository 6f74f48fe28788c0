#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include "protocol/websocket.h"

// One client's WebSocket connection, from its opening request on: the opening answer, the
// client's frames read as they come (text handed over as UTF-8 bytes, pings answered, the close
// exchange kept), and frames written straight to the system's socket. It holds the connection's
// descriptor itself, without a QTcpSocket: a frame the system takes at once is not copied, and
// between writes nothing is kept but the frames the system has not taken yet.
class WebSocketConnection : public QObject {
    Q_OBJECT
public:
    // `descriptor`: the connected socket, now this connection's. `key`: the opening request's
    // Sec-WebSocket-Key, answered at once. `leftover`: what the client sent after its request.
    // Frames and messages over `maxMessage` bytes close the connection (1009).
    WebSocketConnection(qintptr descriptor, QByteArray key, QByteArray leftover, qint64 maxMessage,
                        QObject* parent = nullptr);
    ~WebSocketConnection() override;

    // Writes one whole frame (protocol::websocket::serverFrame); what the system does not take at
    // once is written as it can, in order.
    void write(const QByteArray& frame);
    // Starts the close exchange and deletes the connection once it has ended: when the client
    // answers, or after a few seconds when it does not.
    void closeAndDelete(quint16 code);
    // Bytes given to `write` that the system has not taken yet.
    qint64 bytesToWrite() const { return m_unsent.size() - m_unsentAt; }

Q_SIGNALS:
    // The message's bytes are valid during the emission only.
    void textReceived(QByteArrayView text);
    void binaryReceived();
    // The connection ended (once).
    void disconnected();

private:
    // Starts the close exchange; the connection ends when the client answers, or after a few
    // seconds when it does not.
    void close(quint16 code);
    void onReadable();
    void onWritable();
    void readFrames();
    // Ends the connection once what was written has gone (at once with `now`).
    void finish(bool now);
    void end();

    int m_descriptor;
    QSocketNotifier m_readable;
    QSocketNotifier* m_writable = nullptr;  // made when the system first takes less than given
    protocol::websocket::FrameReader m_reader;
    QByteArray m_unsent;
    qsizetype m_unsentAt = 0;
    bool m_closing = false;    // our close frame went
    bool m_finishing = false;  // the descriptor closes once m_unsent has gone
    bool m_ended = false;
};
