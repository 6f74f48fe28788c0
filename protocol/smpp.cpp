/*
 * Decodes and encodes SMPP PDUs and cuts a byte stream into them. decode checks the 16-octet
 * header and the total length, then picks a body layout from the command id. It reads that
 * layout's fields in wire order through Reader, whose first error sticks, and checks the error
 * once at the end. encode writes the header with a placeholder length, appends the body through
 * the writeBody overload matching the Body variant, then patches the length. Splitter keeps a
 * buffer and a read offset, hands out whole PDUs by their length prefix, and stays failed after a
 * bad length.
 */
#include "protocol/smpp.h"

#include <QtEndian>
#include <algorithm>

namespace smpp {

namespace {

struct StatusName {
    quint32 status;
    const char* name;
};
// Searched linearly by statusName; a status not listed falls back to eight hexadecimal digits
// there.
constexpr StatusName kStatusNames[] = {
    {0x00, "ESME_ROK"},
    {0x01, "ESME_RINVMSGLEN"},
    {0x02, "ESME_RINVCMDLEN"},
    {0x03, "ESME_RINVCMDID"},
    {0x04, "ESME_RINVBNDSTS"},
    {0x05, "ESME_RALYBND"},
    {0x06, "ESME_RINVPRTFLG"},
    {0x07, "ESME_RINVREGDLVFLG"},
    {0x08, "ESME_RSYSERR"},
    {0x0A, "ESME_RINVSRCADR"},
    {0x0B, "ESME_RINVDSTADR"},
    {0x0C, "ESME_RINVMSGID"},
    {0x0D, "ESME_RBINDFAIL"},
    {0x0E, "ESME_RINVPASWD"},
    {0x0F, "ESME_RINVSYSID"},
    {0x11, "ESME_RCANCELFAIL"},
    {0x13, "ESME_RREPLACEFAIL"},
    {0x14, "ESME_RMSGQFUL"},
    {0x15, "ESME_RINVSERTYP"},
    {0x33, "ESME_RINVNUMDESTS"},
    {0x34, "ESME_RINVDLNAME"},
    {0x40, "ESME_RINVDESTFLAG"},
    {0x42, "ESME_RINVSUBREP"},
    {0x43, "ESME_RINVESMCLASS"},
    {0x44, "ESME_RCNTSUBDL"},
    {0x45, "ESME_RSUBMITFAIL"},
    {0x48, "ESME_RINVSRCTON"},
    {0x49, "ESME_RINVSRCNPI"},
    {0x50, "ESME_RINVDSTTON"},
    {0x51, "ESME_RINVDSTNPI"},
    {0x53, "ESME_RINVSYSTYP"},
    {0x54, "ESME_RINVREPFLAG"},
    {0x55, "ESME_RINVNUMMSGS"},
    {0x58, "ESME_RTHROTTLED"},
    {0x61, "ESME_RINVSCHED"},
    {0x62, "ESME_RINVEXPIRY"},
    {0x63, "ESME_RINVDFTMSGID"},
    {0x64, "ESME_RX_T_APPN"},
    {0x65, "ESME_RX_P_APPN"},
    {0x66, "ESME_RX_R_APPN"},
    {0x67, "ESME_RQUERYFAIL"},
    {0xC0, "ESME_RINVOPTPARSTREAM"},
    {0xC1, "ESME_ROPTPARNOTALLWD"},
    {0xC2, "ESME_RINVPARLEN"},
    {0xC3, "ESME_RMISSINGOPTPARAM"},
    {0xC4, "ESME_RINVOPTPARAMVAL"},
    {0xFE, "ESME_RDELIVERYFAILURE"},
    {0xFF, "ESME_RUNKNOWNERR"},
};

// Only used to name the command in error reasons; ids without a case print as "command 0x" and
// eight zero-padded hexadecimal digits.
QString commandName(quint32 id) {
    switch (id) {
        case command::genericNack:
            return QStringLiteral("generic_nack");
        case command::submitSm:
            return QStringLiteral("submit_sm");
        case command::submitSmResp:
            return QStringLiteral("submit_sm_resp");
        case command::deliverSm:
            return QStringLiteral("deliver_sm");
        case command::deliverSmResp:
            return QStringLiteral("deliver_sm_resp");
        case command::unbind:
            return QStringLiteral("unbind");
        case command::unbindResp:
            return QStringLiteral("unbind_resp");
        case command::bindTransceiver:
            return QStringLiteral("bind_transceiver");
        case command::bindTransceiverResp:
            return QStringLiteral("bind_transceiver_resp");
        case command::enquireLink:
            return QStringLiteral("enquire_link");
        case command::enquireLinkResp:
            return QStringLiteral("enquire_link_resp");
        default:
            return QStringLiteral("command 0x%1").arg(id, 8, 16, QLatin1Char('0'));
    }
}

// Reads fields in order; the first failure sticks and names the field.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    // Every reason passed to fail is built from a non-empty format string, so a non-empty message
    // means a failure.
    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    qsizetype left() const { return m_bytes.size() - m_pos; }

    // After a failure every read returns 0 or empty without moving, so readers call fields in
    // order and check failed() once at the end.
    quint8 u8(const char* field) {
        if (!need(1, field)) return 0;
        return quint8(m_bytes[m_pos++]);
    }
    quint16 u16(const char* field) {
        if (!need(2, field)) return 0;
        const quint16 v = qFromBigEndian<quint16>(m_bytes.data() + m_pos);
        m_pos += 2;
        return v;
    }
    quint32 u32(const char* field) {
        if (!need(4, field)) return 0;
        const quint32 v = qFromBigEndian<quint32>(m_bytes.data() + m_pos);
        m_pos += 4;
        return v;
    }
    QByteArray octets(qsizetype n, const char* field) {
        if (!need(n, field)) return {};
        const QByteArray v = m_bytes.sliced(m_pos, n).toByteArray();
        m_pos += n;
        return v;
    }
    // A C-Octet string: up to its NUL, which must lie inside the PDU.
    QByteArray cstring(const char* field) {
        // Consumes the NUL too, so the next field starts right after it; the returned octets
        // exclude it.
        if (failed()) return {};
        const QByteArrayView rest = m_bytes.sliced(m_pos);
        const qsizetype nul = rest.indexOf('\0');
        if (nul < 0) {
            fail(QStringLiteral("%1 has no terminating NUL").arg(QLatin1String(field)));
            return {};
        }
        m_pos += nul + 1;
        return rest.first(nul).toByteArray();
    }
    // Optional parameters up to the end of the PDU.
    QList<Tlv> tlvs() {
        QList<Tlv> out;
        // Reads parameters until exactly the end of the PDU; a partial tag and length header left
        // over is an error.
        while (!failed() && left() > 0) {
            if (left() < 4) {
                fail(QStringLiteral("%1 octets left where an optional parameter starts")
                         .arg(left()));
                break;
            }
            Tlv tlv;
            tlv.tag = u16("tag");
            const quint16 length = u16("length");
            // left() already excludes the four header octets just read. Example: 6 octets left,
            // length 5, so 5 > 2 fails.
            if (length > left()) {
                fail(QStringLiteral("optional parameter 0x%1 claims %2 octets, %3 are left")
                         .arg(tlv.tag, 4, 16, QLatin1Char('0'))
                         .arg(length)
                         .arg(left()));
                break;
            }
            tlv.value = octets(length, "value");
            out.append(std::move(tlv));
        }
        return out;
    }
    // Keeps the first reason only, so the error names the field where parsing first went wrong.
    void fail(const QString& reason) {
        if (m_error.isEmpty()) m_error = reason;
    }

private:
    bool need(qsizetype n, const char* field) {
        if (failed()) return false;
        if (left() < n) {
            fail(QStringLiteral("the PDU ends inside %1").arg(QLatin1String(field)));
            return false;
        }
        return true;
    }

    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
    QString m_error;
};

// Appends big-endian fields to bytes; it never fails and has no bounds.
class Writer {
public:
    QByteArray bytes;

    void u8(quint8 v) { bytes.append(char(v)); }
    // High octet first, and u32 is two u16 halves, so both are big-endian like the reader.
    void u16(quint16 v) {
        u8(quint8(v >> 8));
        u8(quint8(v));
    }
    void u32(quint32 v) {
        u16(quint16(v >> 16));
        u16(quint16(v));
    }
    void cstring(const QByteArray& v) {
        // A NUL inside would end the string early on the other side: cut it there.
        const qsizetype nul = v.indexOf('\0');
        bytes.append(nul < 0 ? v : v.first(nul));
        u8(0);
    }
    void tlvs(const QList<Tlv>& list) {
        for (const Tlv& tlv : list) {
            // The length field holds 16 bits, so longer values are cut to 65535 octets rather than
            // wrapping the length.
            const qsizetype length = std::min<qsizetype>(tlv.value.size(), 0xFFFF);
            u16(tlv.tag);
            u16(quint16(length));
            bytes.append(tlv.value.first(length));
        }
    }
};

// Fields are read in their wire order; any octets after address_range are not read.
BindTransceiver readBind(Reader& r) {
    BindTransceiver b;
    b.systemId = r.cstring("system_id");
    b.password = r.cstring("password");
    b.systemType = r.cstring("system_type");
    b.interfaceVersion = r.u8("interface_version");
    b.addrTon = r.u8("addr_ton");
    b.addrNpi = r.u8("addr_npi");
    b.addressRange = r.cstring("address_range");
    return b;
}

ShortMessage readShortMessage(Reader& r) {
    ShortMessage m;
    m.serviceType = r.cstring("service_type");
    m.sourceTon = r.u8("source_addr_ton");
    m.sourceNpi = r.u8("source_addr_npi");
    m.sourceAddr = r.cstring("source_addr");
    m.destTon = r.u8("dest_addr_ton");
    m.destNpi = r.u8("dest_addr_npi");
    m.destAddr = r.cstring("destination_addr");
    m.esmClass = r.u8("esm_class");
    m.protocolId = r.u8("protocol_id");
    m.priority = r.u8("priority_flag");
    m.scheduleDeliveryTime = r.cstring("schedule_delivery_time");
    m.validityPeriod = r.cstring("validity_period");
    m.registeredDelivery = r.u8("registered_delivery");
    m.replaceIfPresent = r.u8("replace_if_present_flag");
    m.dataCoding = r.u8("data_coding");
    m.smDefaultMsgId = r.u8("sm_default_msg_id");
    // sm_length is one octet, so at most 255 octets of short_message are read; everything after it
    // is TLVs.
    const quint8 length = r.u8("sm_length");
    m.shortMessage = r.octets(length, "short_message");
    m.tlvs = r.tlvs();
    return m;
}

void writeBody(Writer& w, const BindTransceiver& b) {
    w.cstring(b.systemId);
    w.cstring(b.password);
    w.cstring(b.systemType);
    w.u8(b.interfaceVersion);
    w.u8(b.addrTon);
    w.u8(b.addrNpi);
    w.cstring(b.addressRange);
}

void writeBody(Writer& w, const BindResp& b) {
    w.cstring(b.systemId);
    w.tlvs(b.tlvs);
}

void writeBody(Writer& w, const ShortMessage& m) {
    w.cstring(m.serviceType);
    w.u8(m.sourceTon);
    w.u8(m.sourceNpi);
    w.cstring(m.sourceAddr);
    w.u8(m.destTon);
    w.u8(m.destNpi);
    w.cstring(m.destAddr);
    w.u8(m.esmClass);
    w.u8(m.protocolId);
    w.u8(m.priority);
    w.cstring(m.scheduleDeliveryTime);
    w.cstring(m.validityPeriod);
    w.u8(m.registeredDelivery);
    w.u8(m.replaceIfPresent);
    w.u8(m.dataCoding);
    w.u8(m.smDefaultMsgId);
    // Clamped because sm_length is one octet: 300 octets would be sent as 255 with length 255, not
    // as 300 mod 256.
    const qsizetype length = std::min<qsizetype>(m.shortMessage.size(), 255);
    w.u8(quint8(length));
    w.bytes.append(m.shortMessage.first(length));
    w.tlvs(m.tlvs);
}

void writeBody(Writer& w, const MessageResp& m) {
    w.cstring(m.messageId);
    w.tlvs(m.tlvs);
}

// Header-only PDUs write nothing after the header.
void writeBody(Writer&, std::monostate) {}

// none is a known command without a body; unknown is a command id not handled at all, which decode
// reports separately.
enum class Layout { none, bind, bindResp, shortMessage, messageResp, unknown };

// submit_sm and deliver_sm share one body layout, and so do their responses.
Layout layoutOf(quint32 commandId) {
    switch (commandId) {
        case command::genericNack:
        case command::unbind:
        case command::unbindResp:
        case command::enquireLink:
        case command::enquireLinkResp:
            return Layout::none;
        case command::bindTransceiver:
            return Layout::bind;
        case command::bindTransceiverResp:
            return Layout::bindResp;
        case command::submitSm:
        case command::deliverSm:
            return Layout::shortMessage;
        case command::submitSmResp:
        case command::deliverSmResp:
            return Layout::messageResp;
        default:
            return Layout::unknown;
    }
}

}  // namespace

QString statusName(quint32 status) {
    for (const StatusName& s : kStatusNames)
        if (s.status == status) return QString::fromLatin1(s.name);
    return QStringLiteral("0x%1").arg(status, 8, 16, QLatin1Char('0'));
}

// Only the first TLV with the tag counts; later duplicates are ignored.
std::optional<QByteArray> findTlv(const QList<Tlv>& tlvs, quint16 tag) {
    for (const Tlv& tlv : tlvs)
        if (tlv.tag == tag) return tlv.value;
    return std::nullopt;
}

Tlv messagePayloadTlv(const QByteArray& octets) {
    return Tlv{tag::messagePayload, octets};
}

Tlv receiptedMessageIdTlv(const QByteArray& id) {
    // The NUL is appended so the value length counts it: id "abc" gives a 4-octet value.
    return Tlv{tag::receiptedMessageId, id + '\0'};
}

Tlv messageStateTlv(MessageState state) {
    return Tlv{tag::messageState, QByteArray(1, char(state))};
}

// Cut at the first NUL when there is one, so "abc\0" and "abc" both give "abc". A value of just
// "\0" gives nothing.
std::optional<QByteArray> receiptedMessageId(const QList<Tlv>& tlvs) {
    auto value = findTlv(tlvs, tag::receiptedMessageId);
    if (!value) return std::nullopt;
    // A C-Octet string; some centres leave the NUL out.
    const qsizetype nul = value->indexOf('\0');
    if (nul >= 0) value->truncate(nul);
    if (value->isEmpty()) return std::nullopt;
    return value;
}

std::optional<quint8> messageState(const QList<Tlv>& tlvs) {
    const auto value = findTlv(tlvs, tag::messageState);
    // Any other length, including an empty value, is treated as absent.
    if (!value || value->size() != 1) return std::nullopt;
    return quint8(value->at(0));
}

QByteArray ShortMessage::payload() const {
    // message_payload wins even when short_message is also filled.
    if (auto fromTlv = findTlv(tlvs, tag::messagePayload)) return *fromTlv;
    return shortMessage;
}

// Header-only and unknown commands leave the body as std::monostate; the others get a
// default-constructed body of their layout.
Pdu makePdu(quint32 commandId, quint32 sequence, quint32 status) {
    Pdu pdu;
    pdu.commandId = commandId;
    pdu.sequence = sequence;
    pdu.status = status;
    switch (layoutOf(commandId)) {
        case Layout::bind:
            pdu.body = BindTransceiver{};
            break;
        case Layout::bindResp:
            pdu.body = BindResp{};
            break;
        case Layout::shortMessage:
            pdu.body = ShortMessage{};
            break;
        case Layout::messageResp:
            pdu.body = MessageResp{};
            break;
        default:
            break;
    }
    return pdu;
}

Pdu responseTo(const Pdu& request, quint32 status) {
    // Setting the high bit turns a request id into its response id, e.g. submit_sm 0x00000004
    // becomes 0x80000004. The body is the empty response body makePdu picks.
    return makePdu(request.commandId | command::responseBit, request.sequence, status);
}

Decoded<Header> decodeHeader(QByteArrayView bytes) {
    // Too short to hold a header: the error carries no header.
    if (bytes.size() < qsizetype(minPduLength))
        return Error{QStringLiteral("%1 octets, a PDU header takes 16").arg(bytes.size()), {}};
    Header h;
    h.length = qFromBigEndian<quint32>(bytes.data());
    h.commandId = qFromBigEndian<quint32>(bytes.data() + 4);
    h.status = qFromBigEndian<quint32>(bytes.data() + 8);
    h.sequence = qFromBigEndian<quint32>(bytes.data() + 12);
    // The read header goes along with the error so a caller can still use its sequence number.
    if (h.length < minPduLength || h.length > maxPduLength)
        return Error{QStringLiteral("command_length %1 outside 16..65536").arg(h.length), h};
    return h;
}

Decoded<Pdu> decode(QByteArrayView bytes) {
    const auto header = decodeHeader(bytes);
    if (const auto* error = std::get_if<Error>(&header)) return *error;
    const Header h = std::get<Header>(header);
    // decode takes exactly one PDU, as Splitter::next hands out; extra or missing octets are an
    // error here.
    if (h.length != quint64(bytes.size()))
        return Error{
            QStringLiteral("command_length %1 but %2 octets").arg(h.length).arg(bytes.size()), h};
    const Layout layout = layoutOf(h.commandId);
    // Flagged unknownCommand with its header, so a caller can tell it apart from a malformed PDU
    // and answer it.
    if (layout == Layout::unknown)
        return Error{QStringLiteral("unknown %1").arg(commandName(h.commandId)), h, true};

    Pdu pdu = makePdu(h.commandId, h.sequence, h.status);
    Reader r(bytes.sliced(minPduLength));
    // A response may stop after its header (error answers often do).
    const bool bare = r.left() == 0 && pdu.isResponse();
    if (!bare) {
        switch (layout) {
            case Layout::none:
                // Header-only commands with trailing octets are rejected instead of ignored.
                if (r.left() > 0)
                    r.fail(QStringLiteral("%1 octets after a header-only PDU").arg(r.left()));
                break;
            case Layout::bind:
                pdu.body = readBind(r);
                break;
            case Layout::bindResp: {
                BindResp b;
                b.systemId = r.cstring("system_id");
                b.tlvs = r.tlvs();
                pdu.body = std::move(b);
                break;
            }
            case Layout::shortMessage:
                pdu.body = readShortMessage(r);
                break;
            case Layout::messageResp: {
                MessageResp m;
                m.messageId = r.cstring("message_id");
                m.tlvs = r.tlvs();
                pdu.body = std::move(m);
                break;
            }
            case Layout::unknown:
                break;
        }
    }
    // Reasons read like "submit_sm: the PDU ends inside sm_length", with the header attached.
    if (r.failed())
        return Error{QStringLiteral("%1: %2").arg(commandName(h.commandId), r.error()), h};
    return pdu;
}

QByteArray encode(const Pdu& pdu) {
    Writer w;
    w.bytes.reserve(64);
    // The total size is only known after the body is written, so the length is overwritten in
    // place at the end.
    w.u32(0);  // command_length, set below
    w.u32(pdu.commandId);
    w.u32(pdu.status);
    w.u32(pdu.sequence);
    // Dispatches to the writeBody overload for whichever alternative the body holds.
    std::visit([&w](const auto& body) { writeBody(w, body); }, pdu.body);
    qToBigEndian<quint32>(quint32(w.bytes.size()), w.bytes.data());
    return w.bytes;
}

// Once a failure is recorded, further input is discarded since next only returns the error.
void Splitter::feed(QByteArrayView bytes) {
    if (m_failed) return;
    // Drop what was handed out before growing the buffer.
    if (m_offset > 0 && (m_offset == m_buffer.size() || m_offset > 4096)) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes.data(), bytes.size());
}

Decoded<std::optional<QByteArray>> Splitter::next() {
    if (m_failed) return *m_failed;
    const qsizetype available = m_buffer.size() - m_offset;
    // Fewer than four octets: the length prefix itself is not complete yet.
    if (available < 4) return std::optional<QByteArray>();
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    // A bad length leaves no way to find the next PDU boundary, so the error is kept and returned
    // from then on.
    if (length < minPduLength || length > maxPduLength) {
        m_failed = Error{QStringLiteral("command_length %1 outside 16..65536").arg(length), {}};
        return *m_failed;
    }
    // Waits for the whole PDU. Example: length 21 with 17 octets available returns nothing until 4
    // more arrive.
    if (available < qsizetype(length)) return std::optional<QByteArray>();
    std::optional<QByteArray> pdu = m_buffer.mid(m_offset, length);
    // Consumed octets stay in the buffer until a later feed compacts them.
    m_offset += length;
    return pdu;
}

}  // namespace smpp
