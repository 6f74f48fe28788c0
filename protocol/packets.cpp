/*
 * Encodes and decodes the Engine.IO and Socket.IO text framing, where an Engine.IO packet is one
 * type digit followed by its data and a Socket.IO packet travels as the data of an Engine.IO
 * message. decodeEio and then decodeSio turn a frame into typed packets, and any refusal comes
 * back as a ProtocolError value rather than an exception. encode and encodeMessage go the other
 * way. readEventFrame is a separate fast path: it returns an event's name and its single object
 * argument as slices of the frame, without parsing any JSON.
 */
#include "protocol/packets.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace protocol {

namespace {

// Objects and arrays are written directly. Any other value is wrapped in a one-element array and
// the brackets are cut off, so 5 gives "5" and the string a gives "\"a\"".
QString compact(const QJsonValue& value) {
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

std::optional<QJsonValue> parseJson(QStringView text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (doc.isObject()) return doc.object();
    return doc.array();
}

ProtocolError fail(const char* reason) {
    return ProtocolError{QString::fromLatin1(reason)};
}

}  // namespace

QString encode(const EioPacket& packet) {
    return QString::number(static_cast<int>(packet.type)) + packet.data;
}

// Only text frames with a single type digit from 0 to 6 are accepted, and a leading 'b' marks a
// binary frame. For example, "4hello" gives type 4 with data "hello".
Decoded<EioPacket> decodeEio(QStringView frame) {
    if (frame.isEmpty()) return fail("empty frame");
    const QChar first = frame.front();
    if (first == u'b') return fail("binary frames are not supported");
    if (first < u'0' || first > u'6') return fail("unknown Engine.IO packet type");
    return EioPacket{static_cast<EioType>(first.unicode() - u'0'), frame.mid(1).toString()};
}

// QJsonObject keeps its keys sorted, so the text lists them alphabetically rather than in the
// order written here.
QString encode(const OpenInfo& info) {
    QJsonArray upgrades;
    for (const QString& upgrade : info.upgrades) upgrades.append(upgrade);
    return compact(QJsonObject{{QStringLiteral("sid"), info.sid},
                               {QStringLiteral("upgrades"), upgrades},
                               {QStringLiteral("pingInterval"), info.pingInterval},
                               {QStringLiteral("pingTimeout"), info.pingTimeout},
                               {QStringLiteral("maxPayload"), info.maxPayload}});
}

Decoded<OpenInfo> decodeOpen(QStringView data) {
    const auto json = parseJson(data);
    if (!json || !json->isObject()) return fail("the open packet is not a JSON object");
    const QJsonObject o = json->toObject();
    const QJsonValue sid = o.value(QStringLiteral("sid"));
    const QJsonValue interval = o.value(QStringLiteral("pingInterval"));
    const QJsonValue timeout = o.value(QStringLiteral("pingTimeout"));
    // sid and both ping values are required, while maxPayload and upgrades are optional. Any
    // upgrade entry that is not a string becomes an empty string.
    if (!sid.isString() || !interval.isDouble() || !timeout.isDouble())
        return fail("the open packet lacks sid, pingInterval or pingTimeout");
    OpenInfo info;
    info.sid = sid.toString();
    info.pingInterval = interval.toInt();
    info.pingTimeout = timeout.toInt();
    // toInt gives 0 for a number that is not whole, so a pingInterval of 25000.5 is refused here
    // just like 0 or a negative value.
    if (info.pingInterval <= 0 || info.pingTimeout <= 0)
        return fail("the open packet has a bad ping setting");
    const QJsonValue maxPayload = o.value(QStringLiteral("maxPayload"));
    if (maxPayload.isDouble()) info.maxPayload = maxPayload.toInt();
    for (const QJsonValue& upgrade : o.value(QStringLiteral("upgrades")).toArray())
        info.upgrades.append(upgrade.toString());
    return info;
}

// An undefined payload means no argument at all, so event("x", undefined) carries ["x"].
SioPacket SioPacket::event(const QString& name, const QJsonValue& payload) {
    SioPacket packet;
    packet.type = SioType::Event;
    QJsonArray args{name};
    if (!payload.isUndefined()) args.append(payload);
    packet.data = args;
    return packet;
}

// Only the name and the first argument are returned, and any further arguments are ignored. When
// there is no argument the payload is Undefined, which mirrors how event() leaves it out.
std::optional<std::pair<QString, QJsonValue>> SioPacket::eventNameAndPayload() const {
    if (type != SioType::Event || !data || !data->isArray()) return std::nullopt;
    const QJsonArray args = data->toArray();
    if (args.isEmpty() || !args.first().isString()) return std::nullopt;
    return std::pair{args.first().toString(),
                     args.size() > 1 ? args.at(1) : QJsonValue(QJsonValue::Undefined)};
}

// The default namespace "/" is omitted, and any other namespace is followed by a comma. For
// example, an event with id 12 and data ["a"] encodes as "212[\"a\"]".
QString encode(const SioPacket& packet) {
    QString out = QString::number(static_cast<int>(packet.type));
    if (packet.nsp != QLatin1String("/")) out += packet.nsp + u',';
    if (packet.id) out += QString::number(*packet.id);
    if (packet.data) out += compact(*packet.data);
    return out;
}

QString encodeMessage(const SioPacket& packet) {
    return encode(EioPacket{EioType::Message, encode(packet)});
}

Decoded<SioPacket> decodeSio(QStringView text) {
    if (text.isEmpty()) return fail("empty packet");
    const QChar first = text.front();
    if (first < u'0' || first > u'6') return fail("unknown Socket.IO packet type");
    SioPacket packet;
    packet.type = static_cast<SioType>(first.unicode() - u'0');
    if (packet.type == SioType::BinaryEvent || packet.type == SioType::BinaryAck)
        return fail("binary packets are not supported");
    qsizetype i = 1;
    if (i < text.size() && text[i] == u'/') {
        const qsizetype comma = text.indexOf(u',', i);
        if (comma < 0) {
            // A namespace alone is allowed only when nothing follows it.
            packet.nsp = text.mid(i).toString();
            if (packet.nsp.contains(u'{') || packet.nsp.contains(u'['))
                return fail("namespace without comma");
            i = text.size();
        } else {
            packet.nsp = text.mid(i, comma - i).toString();
            i = comma + 1;
        }
    }
    const qsizetype idStart = i;
    while (i < text.size() && text[i].isDigit() && i - idStart < 18) ++i;
    if (i > idStart) packet.id = text.mid(idStart, i - idStart).toLongLong();
    if (i < text.size()) {
        // Everything after the id must be one complete JSON value.
        const auto json = parseJson(text.mid(i));
        if (!json) return fail("the packet's data is not JSON");
        packet.data = *json;
    }

    switch (packet.type) {
        case SioType::Connect:
            if (packet.data && !packet.data->isObject())
                return fail("CONNECT data must be an object");
            break;
        case SioType::Disconnect:
            if (packet.data) return fail("DISCONNECT carries no data");
            break;
        case SioType::Event:
            if (!packet.eventNameAndPayload())
                return fail("EVENT data must be an array starting with a name");
            break;
        case SioType::Ack:
            if (!packet.data || !packet.data->isArray() || !packet.id)
                return fail("ACK needs an id and an array");
            break;
        case SioType::ConnectError:
            if (!packet.data || !packet.data->isObject())
                return fail("CONNECT_ERROR data must be an object");
            break;
        default:
            return fail("unsupported packet type");
    }
    return packet;
}

// Only the shapes 42["name"] and 42["name",{...}] are accepted. 6 bytes is the smallest possible
// frame, which is 42[""].
std::optional<EventFrame> readEventFrame(QByteArrayView frame) {
    // 4 (Engine.IO message), 2 (Socket.IO event), then the argument array at once.
    if (frame.size() < 6 || frame[0] != '4' || frame[1] != '2' || frame[2] != '[' ||
        frame[3] != '"')
        return std::nullopt;
    qsizetype i = 4;
    while (i < frame.size() && frame[i] != '"') {
        // A name with an escape or a control byte is refused, so that the raw slice always equals
        // the decoded name.
        if (frame[i] == '\\' || quint8(frame[i]) < quint8(' ')) return std::nullopt;
        ++i;
    }
    if (i >= frame.size()) return std::nullopt;
    EventFrame event{frame.sliced(4, i - 4), {}};
    ++i;
    // The name's closing quote is the last byte, so there is no closing bracket.
    if (i == frame.size()) return std::nullopt;  // `42["x"`: the array does not close
    if (i == frame.size() - 1 && frame[i] == ']') return event;
    // Only an object is taken as the argument; an array, string or number argument gives nullopt.
    if (frame[i] != ',' || i + 1 >= frame.size() || frame[i + 1] != '{') return std::nullopt;
    // The object ends where its braces balance (braces inside strings do not count).
    const qsizetype start = i + 1;
    int depth = 0;
    bool inString = false;
    for (i = start; i < frame.size(); ++i) {
        const char c = frame[i];
        if (inString) {
            // The byte after a backslash is skipped, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if ((c == '}' || c == ']') && --depth == 0) {
            break;
        }
    }
    // Exactly one argument: the array closes right after the object, and the frame ends.
    if (i + 2 != frame.size() || frame[i] != '}' || frame[i + 1] != ']') return std::nullopt;
    // The payload includes both braces, so it can be parsed as a JSON object.
    event.payload = frame.sliced(start, i + 1 - start);
    return event;
}

}  // namespace protocol
