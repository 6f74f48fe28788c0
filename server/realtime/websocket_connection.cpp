/*
 * Runs one WebSocket connection on a raw descriptor with two socket notifiers: the read notifier
 * feeds received bytes into the FrameReader, and readFrames hands each complete message to the
 * signals or answers it. `write` sends at once and keeps only what the system did not take in
 * m_unsent, which onWritable drains through a write notifier made the first time this happens.
 * Closing sends a close frame and sets m_closing, with a timer that forces the end. `finish` stops
 * reading, lets unsent bytes go unless `now`, then shuts the socket down, and `end` emits
 * `disconnected` once. The descriptor itself is closed only in the destructor.
 */
#include "realtime/websocket_connection.h"

#include <sys/socket.h>
#include <unistd.h>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <variant>

using namespace protocol::websocket;

namespace {
// How long a client has to answer our close frame.
constexpr int kCloseAnswerMs = 5000;
// The most read from the system at once.
constexpr qsizetype kReadChunk = 64 * 1024;
}  // namespace

WebSocketConnection::WebSocketConnection(qintptr descriptor, QByteArray key, QByteArray leftover,
                                         qint64 maxMessage, QObject* parent)
    : QObject(parent),
      m_descriptor(int(descriptor)),
      m_readable(descriptor, QSocketNotifier::Read),
      m_reader(FrameReader::Limits{maxMessage, maxMessage, true}) {
    connect(&m_readable, &QSocketNotifier::activated, this, [this] { onReadable(); });
    // Written before any frame is read, so the opening answer always precedes any pong or close
    // frame that readFrames queues.
    write(openingAnswer(key));
    if (!leftover.isEmpty()) {
        m_reader.append(std::move(leftover));
        // Queued rather than called here, so whoever constructs the connection can connect to
        // textReceived before the leftover's messages are emitted.
        QMetaObject::invokeMethod(
            this, [this] { readFrames(); }, Qt::QueuedConnection);
    }
}

WebSocketConnection::~WebSocketConnection() {
    // Both notifiers stop watching before the descriptor is closed, so neither fires on a closed
    // number.
    m_readable.setEnabled(false);
    if (m_writable) m_writable->setEnabled(false);
    ::close(m_descriptor);
}

void WebSocketConnection::write(const QByteArray& frame) {
    // Once finishing or ended, frames are dropped without error.
    if (m_ended || m_finishing) return;
    // Sending now would put this frame ahead of bytes still waiting, so it is queued and
    // m_unsentAt is left as it is.
    if (bytesToWrite() > 0) {
        m_unsent.append(frame);  // behind what waits, in order
        return;
    }
    const ssize_t sent =
        ::send(m_descriptor, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    // EAGAIN, EWOULDBLOCK and EINTR fall through as zero bytes taken, so the whole frame is kept
    // for onWritable.
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // The client is gone. Ended from the loop, not here: the caller may be going through
        // the sockets that ending changes (an event to a room).
        m_finishing = true;
        QMetaObject::invokeMethod(
            this, [this] { finish(true); }, Qt::QueuedConnection);
        return;
    }
    const qsizetype taken = sent < 0 ? 0 : qsizetype(sent);
    if (taken == frame.size()) return;
    // Only reached when nothing was waiting. For example, if the frame is 10 000 bytes and the
    // system takes 4 096, m_unsent holds the other 5 904 bytes from offset 0.
    m_unsent = frame.sliced(taken);
    m_unsentAt = 0;
    // Made once and kept; afterwards it is only enabled and disabled.
    if (!m_writable) {
        m_writable = new QSocketNotifier(m_descriptor, QSocketNotifier::Write, this);
        connect(m_writable, &QSocketNotifier::activated, this, [this] { onWritable(); });
    }
    m_writable->setEnabled(true);
}

void WebSocketConnection::onWritable() {
    // Sends until all is gone or the system is full. On EAGAIN it returns with the notifier still
    // enabled, so it runs again when the socket can take more.
    while (bytesToWrite() > 0) {
        const ssize_t sent =
            ::send(m_descriptor, m_unsent.constData() + m_unsentAt,
                   size_t(m_unsent.size() - m_unsentAt), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            if (errno == EINTR) continue;
            m_unsent.clear();
            m_unsentAt = 0;
            // A hard error drops what waits and ends at once.
            return finish(true);
        }
        m_unsentAt += sent;
    }
    m_unsent = QByteArray();  // nothing kept between writes
    m_unsentAt = 0;
    m_writable->setEnabled(false);
    // A finish(false) that waited for these bytes completes here.
    if (m_finishing) finish(true);
}

void WebSocketConnection::close(quint16 code) {
    if (m_closing || m_ended) return;
    // Goes out before m_closing is set; write checks only m_finishing and m_ended.
    write(serverFrame(Opcode::Close, closePayload(code)));
    m_closing = true;
    // Forces the end if the client never answers. Because finish returns early once ended, a late
    // timer does nothing.
    QTimer::singleShot(kCloseAnswerMs, this, [this] { finish(true); });
}

void WebSocketConnection::closeAndDelete(quint16 code) {
    // Already ended means disconnected will not be emitted again, so deletion cannot wait for it.
    if (m_ended) {
        deleteLater();
        return;
    }
    connect(this, &WebSocketConnection::disconnected, this, &QObject::deleteLater);
    close(code);
}

void WebSocketConnection::onReadable() {
    if (m_ended) return;
    // Reads once per activation into a 64 KiB stack buffer.
    char chunk[kReadChunk];
    const ssize_t got = ::recv(m_descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
    // A zero-byte read is the peer's orderly shutdown.
    if (got == 0) return finish(true);  // the client closed its side
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        return finish(true);
    }
    m_reader.append(QByteArray(chunk, qsizetype(got)));
    readFrames();
}

void WebSocketConnection::readFrames() {
    // A slot connected to textReceived may delete this object, so the guard stops the loop before
    // freed members are touched.
    const QPointer<WebSocketConnection> alive(this);
    while (alive && !m_ended) {
        const FrameReader::Next next = m_reader.next();
        if (std::holds_alternative<FrameReader::NeedMore>(next)) return;
        if (const auto* failure = std::get_if<FrameReader::Failure>(&next)) {
            // A protocol failure sends its close code, then finish(false) lets that frame flush,
            // for up to kCloseAnswerMs.
            close(failure->closeCode);
            return finish(false);
        }
        const auto& message = std::get<FrameReader::Message>(next);
        switch (message.kind) {
            case FrameReader::Kind::Text:
                // After our close frame, data messages are discarded, while pings are still
                // answered.
                if (!m_closing) Q_EMIT textReceived(message.data);
                break;
            case FrameReader::Kind::Binary:
                if (!m_closing) Q_EMIT binaryReceived();
                break;
            case FrameReader::Kind::Ping:
                write(serverFrame(Opcode::Pong, message.data));
                break;
            case FrameReader::Kind::Pong:
                break;
            case FrameReader::Kind::Close:
                // Our close answered, or the client's echoed: either way the connection ends.
                if (!m_closing)
                    write(serverFrame(Opcode::Close, message.closeCode == CloseNoStatus
                                                         ? QByteArray()
                                                         : closePayload(message.closeCode)));
                m_closing = true;
                return finish(false);
        }
    }
}

void WebSocketConnection::finish(bool now) {
    if (m_ended) return;
    m_finishing = true;
    m_readable.setEnabled(false);
    // With bytes still queued, reading has already stopped and the end waits for onWritable or for
    // this timer.
    if (!now && bytesToWrite() > 0) {
        // onWritable finishes once it has gone, unless the client stops reading.
        QTimer::singleShot(kCloseAnswerMs, this, [this] { finish(true); });
        return;
    }
    ::shutdown(m_descriptor, SHUT_RDWR);
    end();
}

void WebSocketConnection::end() {
    if (m_ended) return;
    m_ended = true;
    m_readable.setEnabled(false);
    if (m_writable) m_writable->setEnabled(false);
    Q_EMIT disconnected();
}
