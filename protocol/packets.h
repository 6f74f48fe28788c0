#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <optional>
#include <variant>

// The realtime wire format shared by the application and the server: Engine.IO v4 text packets
// over WebSocket, and Socket.IO v5 packets inside their "message" packets. Decoding never
// throws: malformed input gives a ProtocolError.
namespace protocol {

struct ProtocolError {
    QString reason;
};

template <typename T>
using Decoded = std::variant<T, ProtocolError>;

// ---- Engine.IO v4 ----

enum class EioType { Open = 0, Close = 1, Ping = 2, Pong = 3, Message = 4, Upgrade = 5, Noop = 6 };

struct EioPacket {
    EioType type = EioType::Noop;
    QString data;
    bool operator==(const EioPacket&) const = default;
};

QString encode(const EioPacket& packet);
Decoded<EioPacket> decodeEio(QStringView frame);

// The payload of the "open" packet.
struct OpenInfo {
    QString sid;
    QStringList upgrades;
    int pingInterval = 25000;
    int pingTimeout = 20000;
    int maxPayload = 1000000;
    bool operator==(const OpenInfo&) const = default;
};

QString encode(const OpenInfo& info);
Decoded<OpenInfo> decodeOpen(QStringView data);

// ---- Socket.IO v5 ----

enum class SioType {
    Connect = 0,
    Disconnect = 1,
    Event = 2,
    Ack = 3,
    ConnectError = 4,
    BinaryEvent = 5,
    BinaryAck = 6
};

struct SioPacket {
    SioType type = SioType::Event;
    QString nsp = QStringLiteral("/");
    std::optional<qint64> id;
    // CONNECT: optional object; CONNECT_ERROR: object; EVENT and ACK: array; DISCONNECT: none.
    std::optional<QJsonValue> data;
    bool operator==(const SioPacket&) const = default;

    static SioPacket event(const QString& name, const QJsonValue& payload);
    // The event name and its first argument (undefined when there is none).
    std::optional<std::pair<QString, QJsonValue>> eventNameAndPayload() const;
};

QString encode(const SioPacket& packet);
Decoded<SioPacket> decodeSio(QStringView text);

// A Socket.IO packet inside an Engine.IO message frame, both ways.
QString encodeMessage(const SioPacket& packet);

// An EVENT of the default namespace without acknowledgement id, read in place from its
// Engine.IO message frame in UTF-8, as the WebSocket message holds it: `42["name"]` or
// `42["name",{...}]`. `name` and `payload` (the text of the object, empty when there is none)
// are views into the frame. Answers nothing for any other
// frame, or when the name holds an escape or the argument is not one object: decodeEio and
// decodeSio then decode it. The object's text is only delimited here, not checked.
struct EventFrame {
    QByteArrayView name;
    QByteArrayView payload;
};
std::optional<EventFrame> readEventFrame(QByteArrayView frame);

}  // namespace protocol
