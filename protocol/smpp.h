#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

// SMPP 3.4, the protocol of the operators' SMS centres (SMSC): the PDUs an ESME that binds as a
// transceiver exchanges with its SMSC, both ways, and a splitter that cuts a byte stream into
// PDUs. Decoding never throws: malformed input gives an Error value.
//
// Strings are kept as the octets on the wire (C-Octet strings without their NUL); the caller
// decides their text encoding.
namespace smpp {

namespace command {
constexpr quint32 genericNack = 0x80000000;
constexpr quint32 submitSm = 0x00000004;
constexpr quint32 submitSmResp = 0x80000004;
constexpr quint32 deliverSm = 0x00000005;
constexpr quint32 deliverSmResp = 0x80000005;
constexpr quint32 unbind = 0x00000006;
constexpr quint32 unbindResp = 0x80000006;
constexpr quint32 bindTransceiver = 0x00000009;
constexpr quint32 bindTransceiverResp = 0x80000009;
constexpr quint32 enquireLink = 0x00000015;
constexpr quint32 enquireLinkResp = 0x80000015;
constexpr quint32 responseBit = 0x80000000;
}  // namespace command

// command_status values the gateway reads or sends.
namespace status {
constexpr quint32 ok = 0x00000000;
constexpr quint32 invalidCommandLength = 0x00000002;  // ESME_RINVCMDLEN
constexpr quint32 invalidCommandId = 0x00000003;      // ESME_RINVCMDID
constexpr quint32 systemError = 0x00000008;           // ESME_RSYSERR
constexpr quint32 messageQueueFull = 0x00000014;      // ESME_RMSGQFUL
constexpr quint32 throttled = 0x00000058;             // ESME_RTHROTTLED
}  // namespace status

// The name of a command_status ("ESME_RINVDSTADR"), or its value in hexadecimal ("0x00000400")
// when it has none in SMPP 3.4 (vendor-specific values).
QString statusName(quint32 status);

// Bounds of command_length: the 16-octet header at least, 64 KiB at most.
constexpr quint32 minPduLength = 16;
constexpr quint32 maxPduLength = 64 * 1024;

struct Header {
    quint32 length = 0;
    quint32 commandId = 0;
    quint32 status = 0;
    quint32 sequence = 0;
    bool operator==(const Header&) const = default;
};

// An optional parameter, kept as it came: tag and value octets.
struct Tlv {
    quint16 tag = 0;
    QByteArray value;
    bool operator==(const Tlv&) const = default;
};

namespace tag {
constexpr quint16 receiptedMessageId = 0x001E;  // C-Octet string (its NUL counted)
constexpr quint16 messagePayload = 0x0424;      // octets, instead of short_message
constexpr quint16 messageState = 0x0427;        // one octet
// Concatenation told by parameters instead of a UDH.
constexpr quint16 sarMsgRefNum = 0x020C;      // two octets
constexpr quint16 sarTotalSegments = 0x020E;  // one octet
constexpr quint16 sarSegmentSeqnum = 0x020F;  // one octet
}  // namespace tag

// message_state values (TLV 0x0427).
enum class MessageState : quint8 {
    enroute = 1,
    delivered = 2,
    expired = 3,
    deleted = 4,
    undeliverable = 5,
    accepted = 6,
    unknown = 7,
    rejected = 8,
};

// The value of the first TLV with `tag`, if any.
std::optional<QByteArray> findTlv(const QList<Tlv>& tlvs, quint16 tag);
Tlv messagePayloadTlv(const QByteArray& octets);
Tlv receiptedMessageIdTlv(const QByteArray& id);
Tlv messageStateTlv(MessageState state);
// receipted_message_id without its NUL; nothing when absent or empty.
std::optional<QByteArray> receiptedMessageId(const QList<Tlv>& tlvs);
// message_state, when present with one octet.
std::optional<quint8> messageState(const QList<Tlv>& tlvs);

// ---- bodies ----

struct BindTransceiver {
    QByteArray systemId;
    QByteArray password;
    QByteArray systemType;
    quint8 interfaceVersion = 0x34;
    quint8 addrTon = 0;
    quint8 addrNpi = 0;
    QByteArray addressRange;
    bool operator==(const BindTransceiver&) const = default;
};

// bind_transceiver_resp. An error answer may carry no body at all: then everything is empty.
struct BindResp {
    QByteArray systemId;
    QList<Tlv> tlvs;
    bool operator==(const BindResp&) const = default;
};

// submit_sm and deliver_sm share their layout.
struct ShortMessage {
    QByteArray serviceType;
    quint8 sourceTon = 0;
    quint8 sourceNpi = 0;
    QByteArray sourceAddr;
    quint8 destTon = 0;
    quint8 destNpi = 0;
    QByteArray destAddr;
    quint8 esmClass = 0;
    quint8 protocolId = 0;
    quint8 priority = 0;
    QByteArray scheduleDeliveryTime;
    QByteArray validityPeriod;
    quint8 registeredDelivery = 0;
    quint8 replaceIfPresent = 0;
    quint8 dataCoding = 0;
    quint8 smDefaultMsgId = 0;
    QByteArray shortMessage;  // up to 254 octets (255 are read); longer goes in message_payload
    QList<Tlv> tlvs;
    bool operator==(const ShortMessage&) const = default;

    // The user data: the message_payload TLV when present, else short_message.
    QByteArray payload() const;
};

// esm_class: bits 2 to 5 say what a deliver_sm is (`esmClass & esmMessageType`), bit 6 whether
// the user data starts with a UDH.
constexpr quint8 esmMessageType = 0x3C;
constexpr quint8 esmReceipt = 0x04;              // an SMSC delivery receipt
constexpr quint8 esmSmeAcknowledgement = 0x08;   // the handset acknowledged the delivery
constexpr quint8 esmUserAcknowledgement = 0x10;  // the recipient acknowledged it by hand
constexpr quint8 esmConversationAbort = 0x18;    // the centre ended a conversation
constexpr quint8 esmIntermediateNotice = 0x20;   // a submitted message's state on its way
constexpr quint8 esmUdhi = 0x40;                 // the user data starts with a UDH

// submit_sm_resp and deliver_sm_resp. An error answer may carry no body: the id is empty.
struct MessageResp {
    QByteArray messageId;
    QList<Tlv> tlvs;
    bool operator==(const MessageResp&) const = default;
};

// Header-only PDUs (enquire_link, unbind, their responses, generic_nack) have no body.
using Body = std::variant<std::monostate, BindTransceiver, BindResp, ShortMessage, MessageResp>;

struct Pdu {
    quint32 commandId = 0;
    quint32 status = status::ok;
    quint32 sequence = 0;
    Body body;
    bool operator==(const Pdu&) const = default;

    bool isResponse() const { return commandId & command::responseBit; }
};

// A PDU with the body its command takes (an empty one for a response), and `status`.
Pdu makePdu(quint32 commandId, quint32 sequence, quint32 status = status::ok);
// The response to `request`, same sequence number.
Pdu responseTo(const Pdu& request, quint32 status = status::ok);

struct Error {
    QString reason;
    // The header when the first 16 octets could be read (its sequence number answers a
    // generic_nack).
    std::optional<Header> header;
    // A well-formed PDU of a command this codec does not know.
    bool unknownCommand = false;
};

template <typename T>
using Decoded = std::variant<T, Error>;

// The header of `bytes` (16 octets at least); command_length must lie in [16, 64 KiB].
Decoded<Header> decodeHeader(QByteArrayView bytes);
// One whole PDU: command_length must equal bytes.size(). A response may stop after its header
// (error answers often do): its body is then empty.
Decoded<Pdu> decode(QByteArrayView bytes);
// The wire octets, command_length set.
QByteArray encode(const Pdu& pdu);

// Cuts a stream into PDUs by their command_length. After an error (a length out of bounds) the
// stream cannot be followed any further.
class Splitter {
public:
    void feed(QByteArrayView bytes);
    // The next whole PDU, nothing while more octets are needed, or an error.
    Decoded<std::optional<QByteArray>> next();
    // Octets received and not yet handed out.
    qsizetype buffered() const { return m_buffer.size() - m_offset; }

private:
    QByteArray m_buffer;
    qsizetype m_offset = 0;
    std::optional<Error> m_failed;
};

}  // namespace smpp
