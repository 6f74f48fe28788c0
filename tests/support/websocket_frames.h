#pragma once

#include <QByteArray>
#include <QtEndian>
#include <optional>

#include "protocol/websocket.h"

// Frames as a WebSocket server writes them (unmasked, with any flag a test wants), and a reader of
// the client's masked frames, for tests that play the server's side of the wire.
namespace test {

inline QByteArray frameHead(protocol::websocket::Opcode opcode, quint64 length, bool fin = true,
                            quint8 reserved = 0) {
    QByteArray head;
    head += char((fin ? 0x80 : 0) | reserved | quint8(opcode));
    if (length < 126) {
        head += char(length);
    } else if (length <= 0xFFFF) {
        head += char(126);
        head += char(length >> 8);
        head += char(length & 0xFF);
    } else {
        head += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) head += char((length >> shift) & 0xFF);
    }
    return head;
}

inline QByteArray craftedFrame(protocol::websocket::Opcode opcode, const QByteArray& payload,
                               bool fin = true, quint8 reserved = 0) {
    return frameHead(opcode, quint64(payload.size()), fin, reserved) + payload;
}

struct ClientFrame {
    quint8 opcode = 0;
    QByteArray payload;
    qsizetype size = 0;  // bytes of the stream the frame took
};

// The first whole frame of `stream` from a client (FIN set and masked, as a client must send
// them); nothing while it is not whole or when it breaks those rules.
inline std::optional<ClientFrame> readClientFrame(const QByteArray& stream) {
    if (stream.size() < 2) return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(stream.constData());
    if (!(p[0] & 0x80) || !(p[1] & 0x80)) return std::nullopt;
    quint64 length = p[1] & 0x7F;
    qsizetype at = 2;
    if (length == 126) {
        if (stream.size() < 4) return std::nullopt;
        length = qFromBigEndian<quint16>(p + 2);
        at = 4;
    } else if (length == 127) {
        if (stream.size() < 10) return std::nullopt;
        length = qFromBigEndian<quint64>(p + 2);
        at = 10;
    }
    if (quint64(stream.size() - at - 4) < length) return std::nullopt;
    ClientFrame frame{quint8(p[0] & 0x0F), stream.sliced(at + 4, qsizetype(length)),
                      at + 4 + qsizetype(length)};
    for (qsizetype i = 0; i < frame.payload.size(); ++i)
        frame.payload[i] = char(frame.payload[i] ^ p[at + (i & 3)]);
    return frame;
}

}  // namespace test
