// Arbitrary text as a realtime frame: the in-place event reader stays inside the frame, and
// whenever it reads an event whose object is JSON, the full decoder (Engine.IO then Socket.IO)
// reads the same frame as the same event with the same argument.
#include <QJsonDocument>
#include <QJsonParseError>
#include <cstdlib>

#include "protocol/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString frame =
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto event = protocol::readEventFrame(frame);
    if (!event) return 0;
    QJsonValue payload(QJsonValue::Undefined);
    if (!event->payload.isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(event->payload.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError) return 0;  // the client drops the connection
        payload = doc.object();
    }
    const auto eio = protocol::decodeEio(frame);
    if (!std::holds_alternative<protocol::EioPacket>(eio)) std::abort();
    const auto sio = protocol::decodeSio(std::get<protocol::EioPacket>(eio).data);
    if (!std::holds_alternative<protocol::SioPacket>(sio)) std::abort();
    const auto decoded = std::get<protocol::SioPacket>(sio).eventNameAndPayload();
    if (!decoded || decoded->first != event->name || decoded->second != payload) std::abort();
    return 0;
}
