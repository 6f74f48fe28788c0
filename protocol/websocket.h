#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QIODevice>
#include <QString>
#include <optional>
#include <variant>

// The WebSocket wire format (RFC 6455): the opening handshake on both sides (the client's key and
// answer check, the server's request check and answer), masked client frames, unmasked server
// frames, and a reader of either side's frames from a byte stream.
namespace protocol::websocket {

enum class Opcode : quint8 {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA
};

// Close codes either side sends or reads.
enum CloseCode : quint16 {
    CloseNormal = 1000,
    CloseGoingAway = 1001,
    CloseProtocolError = 1002,
    CloseUnsupportedData = 1003,
    CloseNoStatus = 1005,
    CloseAbnormal = 1006,
    CloseBadData = 1007,
    ClosePolicyViolation = 1008,
    CloseTooBig = 1009,
    CloseInternalError = 1011
};

// The Sec-WebSocket-Accept value a server answers to the Sec-WebSocket-Key `key`.
QByteArray acceptKey(QByteArrayView key);

// The client's opening request for `resource` (path and query) on `host` ("name" or
// "name:port").
QByteArray openingRequest(QByteArrayView host, QByteArrayView resource, QByteArrayView key);

// Checks the head of the server's answer to the opening request (status line and headers, up to
// and without the empty line): 101, "Upgrade: websocket", "Connection: Upgrade", the accept
// value of `key`, and no extension or subprotocol (none was asked). Answers the refusal's reason,
// or nothing when the answer is right.
std::optional<QString> checkOpeningAnswer(QByteArrayView head, QByteArrayView key);

// Checks the head of a client's opening request (request line and headers, up to and without the
// empty line): GET over HTTP/1.1, "Upgrade: websocket", a "Connection" naming upgrade,
// "Sec-WebSocket-Version: 13" and a "Sec-WebSocket-Key" of 16 bytes in base64. Answers the key,
// or the refusal's reason.
std::variant<QByteArray, QString> checkOpeningRequest(QByteArrayView head);
// The server's answer to an opening request with `key`: 101, the accept value, no extension.
QByteArray openingAnswer(QByteArrayView key);

// One whole frame from the server (FIN set, not masked).
QByteArray serverFrame(Opcode opcode, QByteArrayView payload);
// One whole frame from the client (FIN set), its payload masked with `mask`.
QByteArray clientFrame(Opcode opcode, QByteArrayView payload, quint32 mask);
// The payload of a close frame: the code, then the reason in UTF-8.
QByteArray closePayload(quint16 code, QByteArrayView reason = {});

// Whether `text` is well-formed UTF-8 (a text message must be).
bool isValidUtf8(QByteArrayView text);

// Reads the other side's frames from the bytes given to `append`, as they come (a frame may be
// split anywhere, several may come at once): text and binary messages (their fragments joined),
// close, ping and pong. A frame or message over its limit, a frame masked the wrong way (the
// server's frames are never masked, the client's always are), reserved bits (no extension is
// negotiated), an unknown opcode, a fragmented or long control frame, fragments out of order and
// text that is not UTF-8 are failures with the close code to send.
class FrameReader {
public:
    struct Limits {
        qint64 maxFrame = 1 << 20;
        qint64 maxMessage = 1 << 20;
        bool fromClient = false;  // the server reads: every frame masked, unmasked as read
    };
    enum class Kind { Text, Binary, Close, Ping, Pong };
    // `data` is valid until the next call to `append` or `next`. A close frame's `data` is its
    // reason; `closeCode` is CloseNoStatus when it has no code.
    struct Message {
        Kind kind = Kind::Text;
        QByteArrayView data;
        quint16 closeCode = CloseNoStatus;
    };
    struct Failure {
        quint16 closeCode = CloseProtocolError;
        QString reason;
    };
    struct NeedMore {};
    using Next = std::variant<NeedMore, Message, Failure>;

    FrameReader() = default;
    explicit FrameReader(Limits limits) : m_limits(limits) {}

    void append(QByteArray bytes);
    // Reads everything `device` holds into the reader's own buffer, which is kept from read to
    // read (no allocation per read once it has grown to the reads' size).
    void readFrom(QIODevice& device);
    // The next message of the bytes given so far, NeedMore when they hold no whole one, or the
    // failure that ends the connection (after which the reader answers the same failure).
    Next next();

private:
    Next fail(quint16 code, const QString& reason);

    Limits m_limits;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    QByteArray m_fragments;  // the fragments of a message read so far
    std::optional<Kind> m_fragmented;
    std::optional<Failure> m_failure;
};

}  // namespace protocol::websocket
