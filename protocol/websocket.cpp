/*
 * Builds and checks the RFC 6455 opening handshake as plain bytes, and encodes and decodes frames
 * without owning any socket. The handshake checks parse the status or request line, then look up
 * headers through header(), which joins repeated headers into one comma list, and through
 * hasToken() for list values. Frames are written as frameHead followed by a raw or a masked
 * payload. FrameReader keeps a byte buffer with a read position: append or readFrom add bytes, and
 * each next() consumes whole frames from that position and returns a message viewing the buffer or
 * the joined fragments, NeedMore, or a failure that then sticks.
 */
#include "protocol/websocket.h"

#include <QCryptographicHash>
#include <QList>
#include <QtEndian>
#include <algorithm>

namespace protocol::websocket {

namespace {

// The GUID of RFC 6455 that the accept value hashes with the key.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The value of header `name` (case-insensitive) in `head`, trimmed; nothing when absent.
std::optional<QByteArray> header(QByteArrayView head, QByteArrayView name) {
    // Lines are split on '\n', and trimmed() removes the '\r' of CRLF. A line with no colon, or
    // one that starts with it, is skipped. Example: "Connection: keep-alive" and "Connection:
    // Upgrade" read as "keep-alive, Upgrade".
    std::optional<QByteArray> found;
    for (const QByteArrayView line :
         QByteArray::fromRawData(head.data(), head.size()).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) continue;
        if (line.first(colon).trimmed().compare(name, Qt::CaseInsensitive) != 0) continue;
        const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
        found = found ? *found + ", " + value : value;  // repeated headers read as one list
    }
    return found;
}

// A case-insensitive match on comma-separated items: "keep-alive, Upgrade" holds "upgrade".
bool hasToken(QByteArrayView list, QByteArrayView token) {
    for (const QByteArrayView item : QByteArray::fromRawData(list.data(), list.size()).split(','))
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

QByteArray acceptKey(QByteArrayView key) {
    // SHA-1 of the key text followed by the GUID, then base64, so the 20-byte digest becomes 28
    // characters.
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(key);
    hash.addData(QByteArrayView(kAcceptGuid));
    return hash.result().toBase64();
}

QByteArray openingRequest(QByteArrayView host, QByteArrayView resource, QByteArrayView key) {
    QByteArray request;
    request.reserve(200 + host.size() + resource.size());
    request += "GET ";
    request += resource;
    request += " HTTP/1.1\r\nHost: ";
    request += host;
    request += "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ";
    request += key;
    request += "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    return request;
}

std::optional<QString> checkOpeningAnswer(QByteArrayView head, QByteArrayView key) {
    const qsizetype eol = head.indexOf('\n');
    // Only the first line is the status line; the rest is headers. Example: "HTTP/1.1 101
    // Switching Protocols" splits into "HTTP/1.1", "101", and so on; a status of 200 is refused as
    // "the server answered 200".
    const QByteArrayView status = (eol < 0 ? head : head.first(eol)).trimmed();
    const QList<QByteArray> parts = status.toByteArray().split(' ');
    if (parts.size() < 2 || !parts[0].startsWith("HTTP/1."))
        return QStringLiteral("the answer is not HTTP");
    if (parts[1] != "101")
        return QStringLiteral("the server answered %1").arg(QString::fromLatin1(parts[1]));
    const QByteArrayView headers = eol < 0 ? QByteArrayView() : head.sliced(eol + 1);
    // Here the whole Upgrade value must equal websocket, case aside, while Connection only has to
    // list upgrade among its tokens.
    const auto upgrade = header(headers, "upgrade");
    if (!upgrade || upgrade->compare("websocket", Qt::CaseInsensitive) != 0)
        return QStringLiteral("no WebSocket upgrade in the answer");
    const auto connection = header(headers, "connection");
    if (!connection || !hasToken(*connection, "upgrade"))
        return QStringLiteral("no connection upgrade in the answer");
    // An absent header is an empty optional, which never equals the expected value, so a missing
    // accept is refused too.
    if (header(headers, "sec-websocket-accept") != acceptKey(key))
        return QStringLiteral("wrong Sec-WebSocket-Accept");
    // Any presence of these headers is refused, since the request asked for neither.
    if (header(headers, "sec-websocket-extensions"))
        return QStringLiteral("an extension that was not asked for");
    if (header(headers, "sec-websocket-protocol"))
        return QStringLiteral("a subprotocol that was not asked for");
    return std::nullopt;
}

std::variant<QByteArray, QString> checkOpeningRequest(QByteArrayView head) {
    const qsizetype eol = head.indexOf('\n');
    const QByteArrayView line = (eol < 0 ? head : head.first(eol)).trimmed();
    const QList<QByteArray> parts = line.toByteArray().split(' ');
    // Exactly method, target and version, as in "GET /chat HTTP/1.1"; "HTTP/1.0" or a target
    // holding a space is refused.
    if (parts.size() != 3 || parts[0] != "GET" || parts[2] != "HTTP/1.1")
        return QStringLiteral("not a GET over HTTP/1.1");
    const QByteArrayView headers = eol < 0 ? QByteArrayView() : head.sliced(eol + 1);
    const auto upgrade = header(headers, "upgrade");
    // On this side websocket may be one token among several in Upgrade.
    if (!upgrade || !hasToken(*upgrade, "websocket")) return QStringLiteral("no WebSocket upgrade");
    const auto connection = header(headers, "connection");
    if (!connection || !hasToken(*connection, "upgrade"))
        return QStringLiteral("no connection upgrade");
    // The value must be exactly "13" after any repeats are joined.
    if (header(headers, "sec-websocket-version") != QByteArray("13"))
        return QStringLiteral("unsupported WebSocket version");
    const auto key = header(headers, "sec-websocket-key");
    // Strict decoding refuses characters outside base64, and both the 16 decoded bytes and the
    // 24-character text length must hold.
    if (!key ||
        QByteArray::fromBase64(*key, QByteArray::AbortOnBase64DecodingErrors).size() != 16 ||
        key->size() != 24)
        return QStringLiteral("bad Sec-WebSocket-Key");
    // The key is returned as read, ready to pass to openingAnswer.
    return *key;
}

QByteArray openingAnswer(QByteArrayView key) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           acceptKey(key) + "\r\n\r\n";
}

namespace {

// The frame's first byte and its length, then room for a mask and the payload.
QByteArray frameHead(Opcode opcode, qsizetype size, bool masked) {
    // Reserves the largest header (10 bytes) plus a mask (4). FIN is always set, so these helpers
    // never write fragments. Lengths below 126 go in the second byte; up to 0xFFFF as 126 and two
    // big-endian bytes (300 gives 126, 0x01, 0x2C); anything larger as 127 and eight bytes.
    QByteArray frame;
    frame.reserve(size + 14);
    const char maskBit = masked ? char(0x80) : char(0);
    frame += char(0x80 | quint8(opcode));
    if (size < 126) {
        frame += char(maskBit | size);
    } else if (size <= 0xFFFF) {
        frame += char(maskBit | 126);
        frame += char(size >> 8);
        frame += char(size & 0xFF);
    } else {
        frame += char(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((quint64(size) >> shift) & 0xFF);
    }
    return frame;
}

}  // namespace

QByteArray serverFrame(Opcode opcode, QByteArrayView payload) {
    QByteArray frame = frameHead(opcode, payload.size(), false);
    frame.append(payload);
    return frame;
}

QByteArray clientFrame(Opcode opcode, QByteArrayView payload, quint32 mask) {
    const qsizetype size = payload.size();
    QByteArray frame = frameHead(opcode, size, true);
    char key[4];
    qToBigEndian(mask, key);
    frame.append(key, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    char* out = frame.data() + start;
    // The mask goes out big-endian, and payload byte i is XORed with key byte i mod 4: mask
    // 0x11223344 XORs with 0x11, 0x22, 0x33, 0x44, 0x11, and so on.
    for (qsizetype i = 0; i < size; ++i) out[i] = char(out[i] ^ key[i & 3]);
    return frame;
}

QByteArray closePayload(quint16 code, QByteArrayView reason) {
    QByteArray payload(2, Qt::Uninitialized);
    // The code takes two big-endian bytes, so 1000 gives 0x03 0xE8; the reason bytes follow
    // unchanged.
    qToBigEndian(code, payload.data());
    payload.append(reason);
    return payload;
}

bool isValidUtf8(QByteArrayView text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // Lead bytes C2–DF start two-byte forms (C0 and C1 could only encode overlong ASCII),
        // E0–EF three-byte and F0–F4 four-byte ones; a bare continuation byte, C0, C1 or F5–FF
        // falls into the else and fails.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, which must be below n.
        if (i + extra >= n) return false;
        // Each continuation byte must be 10xxxxxx and adds six bits to cp; E0 80 80 gives 0
        // (overlong) and ED A0 80 gives 0xD800 (a surrogate), and the check below refuses both.
        for (int k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

void FrameReader::append(QByteArray bytes) {
    // When every byte read so far was consumed, the new array replaces the buffer; otherwise the
    // consumed prefix is dropped first, so a partial frame stays at the front. In both cases the
    // views that earlier next() calls returned no longer apply.
    if (m_pos >= m_buffer.size()) {
        m_buffer = std::move(bytes);  // the usual case: nothing left over, no copy
    } else {
        m_buffer.remove(0, m_pos);
        m_buffer.append(bytes);
    }
    m_pos = 0;
}

void FrameReader::readFrom(QIODevice& device) {
    // A device with nothing pending leaves the buffer and the position untouched.
    const qint64 available = device.bytesAvailable();
    if (available <= 0) return;
    m_buffer.remove(0, m_pos);  // the unread part of a frame moves to the front
    m_pos = 0;
    const qsizetype kept = m_buffer.size();
    // Grows the buffer to hold every pending byte and reads straight into its tail; a failed read
    // (-1) shrinks it back to the kept bytes.
    m_buffer.resize(kept + qsizetype(available));
    const qint64 read = device.read(m_buffer.data() + kept, available);
    m_buffer.resize(kept + qsizetype(std::max<qint64>(read, 0)));
}

FrameReader::Next FrameReader::fail(quint16 code, const QString& reason) {
    m_failure = Failure{code, reason};
    // Stored, so every later next() answers the same failure without reading more.
    return *m_failure;
}

FrameReader::Next FrameReader::next() {
    if (m_failure) return *m_failure;
    // The loop only goes on past non-final fragments; every other frame returns.
    for (;;) {
        const auto* p = reinterpret_cast<const quint8*>(m_buffer.constData()) + m_pos;
        const qsizetype available = m_buffer.size() - m_pos;
        // The header checks run as soon as the two fixed bytes are present, before the extended
        // length or the payload arrive.
        if (available < 2) return NeedMore{};
        const bool fin = p[0] & 0x80;
        const quint8 opcode = p[0] & 0x0F;
        // 0x70 covers RSV1–RSV3.
        if (p[0] & 0x70) return fail(CloseProtocolError, QStringLiteral("reserved bits set"));
        const bool masked = p[1] & 0x80;
        // The server side (fromClient) needs every frame masked, and the client side needs none
        // masked.
        if (masked != m_limits.fromClient)
            return fail(CloseProtocolError, masked ? QStringLiteral("masked server frame")
                                                   : QStringLiteral("unmasked client frame"));
        quint64 length = p[1] & 0x7F;
        qsizetype headerSize = 2;
        if (length == 126) {
            if (available < 4) return NeedMore{};
            length = qFromBigEndian<quint16>(p + 2);
            headerSize = 4;
        } else if (length == 127) {
            if (available < 10) return NeedMore{};
            length = qFromBigEndian<quint64>(p + 2);
            headerSize = 10;
            // A 64-bit length with its top bit set is refused.
            if (length >> 63) return fail(CloseProtocolError, QStringLiteral("bad frame length"));
        }
        const bool control = opcode & 0x8;
        // Opcodes 0x8–0xF are control; of these, 0xB–0xF are unknown, and a control frame must be
        // final and carry at most 125 bytes. Data opcodes 0x3–0x7 are unknown.
        if (control) {
            if (opcode > quint8(Opcode::Pong))
                return fail(CloseProtocolError, QStringLiteral("unknown opcode"));
            if (!fin || length > 125)
                return fail(CloseProtocolError, QStringLiteral("bad control frame"));
        } else if (opcode > quint8(Opcode::Binary)) {
            return fail(CloseProtocolError, QStringLiteral("unknown opcode"));
        }
        // Checked on the declared length before the payload arrives, so an oversized frame fails
        // without being buffered.
        if (length > quint64(m_limits.maxFrame))
            return fail(CloseTooBig, QStringLiteral("frame too big"));
        const qsizetype maskSize = masked ? 4 : 0;
        // Waits until the mask and the whole payload are in the buffer. Example: a masked 5-byte
        // frame with a 2-byte header needs 11 bytes available.
        if (quint64(available - headerSize) < maskSize + length) return NeedMore{};
        if (masked) {
            // Unmasked in place: the reader's buffer is its own.
            char* data = m_buffer.data() + m_pos + headerSize;
            const char key[4] = {data[0], data[1], data[2], data[3]};
            char* out = data + 4;
            // The mask key is the four bytes after the length; the payload after them is XORed in
            // place, so the returned view holds unmasked bytes.
            for (qsizetype i = 0; i < qsizetype(length); ++i) out[i] = char(out[i] ^ key[i & 3]);
        }
        headerSize += maskSize;
        const QByteArrayView payload(m_buffer.constData() + m_pos + headerSize, qsizetype(length));
        // The position moves past the frame now, so the view stays in the buffer while the next
        // call starts at the following frame.
        m_pos += headerSize + qsizetype(length);

        // Control frames are returned even between the fragments of a message; they leave
        // m_fragmented and m_fragments untouched.
        if (control) {
            const auto op = Opcode(opcode);
            if (op == Opcode::Ping) return Message{Kind::Ping, payload};
            if (op == Opcode::Pong) return Message{Kind::Pong, payload};
            // A close with no payload has no code, and a single byte cannot hold the two-byte
            // code; otherwise the first two bytes are the big-endian code, and the rest, checked
            // as UTF-8, is the reason.
            if (payload.isEmpty()) return Message{Kind::Close, {}, CloseNoStatus};
            if (payload.size() == 1)
                return fail(CloseProtocolError, QStringLiteral("bad close frame"));
            const QByteArrayView reason = payload.sliced(2);
            if (!isValidUtf8(reason)) return fail(CloseBadData, QStringLiteral("bad close reason"));
            return Message{Kind::Close, reason,
                           qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(payload.data()))};
        }

        Kind kind;
        QByteArrayView data;
        if (opcode == quint8(Opcode::Continuation)) {
            if (!m_fragmented)
                return fail(CloseProtocolError, QStringLiteral("continuation without a message"));
            // The message limit counts every fragment so far plus this one before copying it.
            if (m_fragments.size() + qint64(length) > m_limits.maxMessage)
                return fail(CloseTooBig, QStringLiteral("message too big"));
            m_fragments.append(payload);
            // A non-final continuation is buffered, and the loop reads the next frame without
            // returning.
            if (!fin) continue;
            kind = *m_fragmented;
            m_fragmented.reset();
            // The joined message views m_fragments, which stays unchanged until a later first
            // fragment clears it.
            data = m_fragments;
        } else {
            // While a message is open, only a continuation or a control frame may come.
            if (m_fragmented)
                return fail(CloseProtocolError, QStringLiteral("new message inside a message"));
            kind = opcode == quint8(Opcode::Text) ? Kind::Text : Kind::Binary;
            if (!fin) {
                m_fragmented = kind;
                // A first fragment starts a fresh copy, because the view into m_buffer would not
                // outlive later appends.
                m_fragments.clear();
                m_fragments.append(payload);
                continue;
            }
            data = payload;
        }
        // This also catches a single-frame message that is within maxFrame but over a smaller
        // maxMessage.
        if (qint64(data.size()) > m_limits.maxMessage)
            return fail(CloseTooBig, QStringLiteral("message too big"));
        // Text is checked on the whole message, so a character split across fragments is accepted.
        if (kind == Kind::Text && !isValidUtf8(data))
            return fail(CloseBadData, QStringLiteral("text that is not UTF-8"));
        return Message{kind, data};
    }
}

}  // namespace protocol::websocket
