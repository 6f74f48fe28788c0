/*
 * Runs one WebSocket connection at a time as a state machine over m_state: open() resets the
 * fields and starts the stream, the ready handler sends the opening request, onReadyRead gathers
 * and checks the server's head and then feeds a FrameReader, and readFrames turns its output into
 * signals and replies. close() sends a close frame and waits in Closing until the server's close
 * or the timer. Every ending goes through finish(), which returns to Idle, releases the socket and
 * emits disconnected() once. Each handler checks m_state first, so late callbacks after an ending
 * do nothing.
 */
#include "services/websocket_client.h"

#include <QRandomGenerator>

#include "services/network_module.h"

using namespace protocol::websocket;

namespace {
// The head of the server's answer to the opening request is a few hundred bytes; more than this
// without its end is not a WebSocket server.
constexpr qsizetype kMaxHead = 16 * 1024;
// How long close() waits for the server's close frame before the timer ends the connection.
constexpr int kCloseWaitMs = 5000;
}  // namespace

WebSocketClient::WebSocketClient(QObject* parent) : QObject(parent) {
    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(kCloseWaitMs);
    // A server that never answers our close still gets the connection ended, and disconnected() is
    // still emitted, through abort().
    connect(&m_closeTimer, &QTimer::timeout, this, &WebSocketClient::abort);
}

WebSocketClient::~WebSocketClient() {
    // The destructor releases a live socket directly without finish(), so disconnected() is not
    // emitted from here.
    if (m_socket) m_socket->release();
}

void WebSocketClient::open(const QUrl& url) {
    // Ends any previous connection, with its disconnected(), before the fields below are
    // overwritten; on an Idle client it does nothing.
    abort();
    const bool secure = url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    // An IPv6 literal must be bracketed in the Host header: "::1" becomes "[::1]".
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() != -1) host += ':' + QByteArray::number(port);
    QByteArray resource = url.path(QUrl::FullyEncoded).toUtf8();
    // The request target may not be empty, so a bare host asks for "/".
    if (resource.isEmpty()) resource = "/";
    if (url.hasQuery()) resource += '?' + url.query(QUrl::FullyEncoded).toUtf8();

    QByteArray nonce(16, Qt::Uninitialized);
    // Fills 16 random bytes as four 32-bit words; their base64 form is 24 characters, and m_key is
    // kept to check the server's answer later.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
    m_key = nonce.toBase64();
    m_request = openingRequest(host, resource, m_key);
    m_head.clear();
    // A fresh reader per connection, so limits set with setLimits() apply from the next open().
    m_reader = FrameReader(m_limits);
    // Stays CloseAbnormal unless a close frame arrives or failConnection records a code.
    m_closeCode = CloseAbnormal;
    m_error.clear();
    m_state = State::Connecting;

    StreamSocket::Handlers handlers;
    handlers.ready = [this] {
        // Only the first ready while Connecting sends the request; after an abort or a repeat,
        // nothing is written.
        if (m_state != State::Connecting) return;
        m_state = State::Handshaking;
        m_socket->device().write(m_request);
    };
    handlers.readyRead = [this] { onReadyRead(); };
    handlers.ended = [this] {
        // Keeps a reason already recorded, for example by failConnection, and only otherwise takes
        // the socket's.
        if (m_error.isEmpty()) m_error = m_socket->errorString();
        finish();
    };
    m_socket = networkModule().connectStream(url.host(), port, secure, std::move(handlers));
}

void WebSocketClient::sendText(QByteArrayView utf8) {
    // Text passed while connecting, closing or idle is dropped without notice.
    if (m_state == State::Open) sendFrame(Opcode::Text, utf8);
}

void WebSocketClient::sendFrame(Opcode opcode, QByteArrayView payload) {
    if (m_socket)
        m_socket->device().write(
            clientFrame(opcode, payload, QRandomGenerator::global()->generate()));
}

void WebSocketClient::close(quint16 code) {
    // A connection that is not Open has no close handshake to run, so it simply ends; a second
    // close() while Closing also ends it at once.
    if (m_state != State::Open) return abort();
    sendFrame(Opcode::Close, closePayload(code));
    m_socket->flush();  // the close frame goes out even if the owner deletes this client next
    m_state = State::Closing;
    // Stopped by finish(), which runs when the server's close frame arrives.
    m_closeTimer.start();
}

void WebSocketClient::abort() {
    // An Idle client has nothing to end, so no second disconnected() is emitted.
    if (m_state == State::Idle) return;
    finish();
}

void WebSocketClient::failConnection(quint16 code, const QString& reason) {
    m_closeCode = code;
    m_error = reason;
    // A close frame is sent only after the handshake; a refused handshake or an overlong head just
    // drops the connection.
    if (m_state == State::Open) sendFrame(Opcode::Close, closePayload(code));
    if (m_socket) m_socket->flush();
    finish();
}

void WebSocketClient::finish() {
    if (m_state == State::Idle) return;
    m_state = State::Idle;
    m_closeTimer.stop();
    // m_socket is cleared before release, so any callback that comes later finds no socket and
    // returns.
    if (StreamSocket* socket = std::exchange(m_socket, nullptr)) socket->release();
    // Emitted last, so a slot sees an Idle client with closeCode() and errorString() already set.
    Q_EMIT disconnected();
}

void WebSocketClient::onReadyRead() {
    if (!m_socket) return;
    if (m_state == State::Handshaking) {
        // The head may arrive over several reads, so it accumulates until the blank line.
        m_head += m_socket->device().readAll();
        const qsizetype end = m_head.indexOf("\r\n\r\n");
        if (end < 0) {
            // Gives up when kMaxHead bytes have come without a blank line.
            if (m_head.size() > kMaxHead)
                failConnection(CloseProtocolError, QStringLiteral("the answer's head is too long"));
            return;
        }
        // checkOpeningAnswer answers a reason when it refuses the head (passed without its blank
        // line) for the key that was sent.
        if (const auto refused = checkOpeningAnswer(QByteArrayView(m_head).first(end), m_key))
            return failConnection(CloseProtocolError, *refused);
        // Frames may follow the head in the same read.
        m_reader.append(m_head.sliced(end + 4));
        m_head.clear();
        m_state = State::Open;
        const QPointer<WebSocketClient> self(this);
        Q_EMIT connected();
        // A slot of connected() may delete, close or abort the client; frames are read only if it
        // is still alive and Open.
        if (!self || m_state != State::Open) return;
        return readFrames();
    }
    // Closing keeps reading so the server's close frame can arrive; Connecting and Idle have
    // nothing to read.
    if (m_state != State::Open && m_state != State::Closing) return;
    m_reader.readFrom(m_socket->device());
    readFrames();
}

void WebSocketClient::readFrames() {
    // Every whole message of the bytes read, in one wake-up. A handler may close or abort the
    // connection (or delete this client later): reading stops then.
    const QPointer<WebSocketClient> self(this);
    for (;;) {
        FrameReader::Next next = m_reader.next();
        if (std::holds_alternative<FrameReader::NeedMore>(next)) return;
        if (const auto* failure = std::get_if<FrameReader::Failure>(&next))
            return failConnection(failure->closeCode, failure->reason);
        const auto& message = std::get<FrameReader::Message>(next);
        switch (message.kind) {
            case FrameReader::Kind::Text:
                // Data that arrives after our own close() is dropped.
                if (m_state == State::Open) Q_EMIT textMessageReceived(message.data);
                break;
            case FrameReader::Kind::Binary:
                if (m_state == State::Open) Q_EMIT binaryMessageReceived(message.data);
                break;
            case FrameReader::Kind::Ping:
                // The pong carries the ping's own payload.
                if (m_state == State::Open) sendFrame(Opcode::Pong, message.data);
                break;
            case FrameReader::Kind::Pong:
                break;
            case FrameReader::Kind::Close:
                // The server's close: answered with its code (none when it gave none), then the
                // connection ends. After our own close, it is the answer awaited.
                m_closeCode = message.closeCode;
                // In Closing our close frame has already gone out, so the server's close is not
                // answered a second time.
                if (m_state == State::Open)
                    sendFrame(Opcode::Close, message.closeCode == CloseNoStatus
                                                 ? QByteArray()
                                                 : closePayload(message.closeCode));
                if (m_socket) m_socket->flush();
                return finish();
        }
        // Checked after each message, because a slot may have deleted or ended the client.
        if (!self || m_state == State::Idle || !m_socket) return;
    }
}
