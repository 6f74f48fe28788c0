// Arbitrary bytes as what a realtime server writes to the client, read at both layers:
//  - the WebSocket frame reader stays inside the stream, and reads the same messages (or the same
//    failure) whether the stream comes whole or cut in two at a point the input chooses;
//  - each text message (and the whole input, as one message) goes to the in-place event reader,
//    which stays inside the frame, and whenever it reads an event whose object is JSON, the full
//    decoder (Engine.IO then Socket.IO) reads the same frame as the same event with the same
//    argument.
#include <QJsonDocument>
#include <QJsonParseError>
#include <QStringList>
#include <cstdlib>

#include "protocol/packets.h"
#include "protocol/websocket.h"

namespace {

using protocol::websocket::FrameReader;

void checkEventFrame(QByteArrayView frame) {
    // The client hands over text messages only once they are known to be UTF-8.
    if (!protocol::websocket::isValidUtf8(frame)) return;
    const auto event = protocol::readEventFrame(frame);
    if (!event) return;
    QJsonValue payload(QJsonValue::Undefined);
    if (!event->payload.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(event->payload.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError) return;  // the client drops the connection
        payload = doc.object();
    }
    const auto eio = protocol::decodeEio(QString::fromUtf8(frame));
    if (!std::holds_alternative<protocol::EioPacket>(eio)) std::abort();
    const auto sio = protocol::decodeSio(std::get<protocol::EioPacket>(eio).data);
    if (!std::holds_alternative<protocol::SioPacket>(sio)) std::abort();
    const auto decoded = std::get<protocol::SioPacket>(sio).eventNameAndPayload();
    if (!decoded || decoded->first != QString::fromUtf8(event->name) || decoded->second != payload)
        std::abort();
}

// Everything `reader` reads from what it was given, one line per message or failure; text
// messages also go through the event reader.
void drain(FrameReader& reader, QStringList& seen) {
    for (;;) {
        const FrameReader::Next next = reader.next();
        if (std::holds_alternative<FrameReader::NeedMore>(next)) return;
        if (const auto* failure = std::get_if<FrameReader::Failure>(&next)) {
            seen << QStringLiteral("fail %1").arg(failure->closeCode);
            return;
        }
        const auto& m = std::get<FrameReader::Message>(next);
        if (m.kind == FrameReader::Kind::Text) checkEventFrame(m.data);
        seen << QStringLiteral("%1 %2 %3")
                    .arg(int(m.kind))
                    .arg(m.closeCode)
                    .arg(QString::fromLatin1(m.data.toByteArray().toHex()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkEventFrame(bytes);

    // Either side's reader (the client's of server frames, the server's of masked client
    // frames) reads the same messages from the bytes whole and cut in two.
    for (const bool fromClient : {false, true}) {
        const FrameReader::Limits limits{4096, 8192, fromClient};
        FrameReader whole(limits);
        whole.append(bytes);
        QStringList all;
        drain(whole, all);

        const qsizetype cut =
            bytes.isEmpty() ? 0 : qsizetype(quint8(bytes[0])) % (bytes.size() + 1);
        FrameReader split(limits);
        QStringList parts;
        split.append(bytes.first(cut));
        drain(split, parts);
        if (parts.isEmpty() || !parts.last().startsWith(QLatin1String("fail"))) {
            split.append(bytes.sliced(cut));
            drain(split, parts);
        }
        if (parts != all) std::abort();
    }
    return 0;
}
