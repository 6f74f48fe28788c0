/*
 * Turns a handset's deliver_sm into an InboundSms with its text, concatenation counters and
 * fingerprint. When the UDHI bit is set and the UDH length byte fits, the UDH supplies the
 * concatenation and is cut from the text; the sar_* parameters serve only when the UDH gave none.
 * The fingerprint hashes the route and the body's fields.
 */
#include "gateway/smpp_inbound.h"

#include <QCryptographicHash>

#include "protocol/sms_text.h"

namespace {

constexpr quint8 kGsm7 = 0;
constexpr quint8 kAscii = 1;
constexpr quint8 kUcs2 = 8;

// Any data_coding other than 0 and 8, ASCII included, is read as Latin-1.
QString decodeText(QByteArrayView octets, quint8 dataCoding) {
    switch (dataCoding) {
        case kGsm7:
            return sms::decodeGsm7(octets);
        case kUcs2:
            return sms::decodeUcs2(octets);
        case kAscii:
        default:
            return QString::fromLatin1(octets);
    }
}

struct Concatenation {
    // -1 marks that no concatenation element was found, which lets the sar_* parameters be tried.
    int reference = -1;
    int total = 1;
    int part = 1;
};

// The concatenation information elements of a UDH (00: 8-bit reference, 08: 16-bit), if any.
void readUdh(QByteArrayView udh, Concatenation& concat) {
    qsizetype i = 0;
    // Each element is id, length, value; a later concatenation element overrides an earlier one.
    // Example: 00 03 2A 03 02 gives reference 42, part 2 of 3.
    while (i + 2 <= udh.size()) {
        const quint8 id = quint8(udh[i]);
        const qsizetype length = quint8(udh[i + 1]);
        const QByteArrayView value = udh.sliced(i + 2, std::min(length, udh.size() - i - 2));
        // An element cut short by the end of the UDH ends the walk, keeping whatever was read
        // before it.
        if (value.size() < length) return;
        if (id == 0x00 && length == 3) {
            concat = {quint8(value[0]), quint8(value[1]), quint8(value[2])};
        } else if (id == 0x08 && length == 4) {
            concat = {(quint8(value[0]) << 8) | quint8(value[1]), quint8(value[2]),
                      quint8(value[3])};
        }
        i += 2 + length;
    }
}

}  // namespace

InboundSms readInbound(const smpp::ShortMessage& deliver, const QString& route) {
    InboundSms sms;
    sms.route = route;
    sms.from = QString::fromLatin1(deliver.sourceAddr);
    sms.to = QString::fromLatin1(deliver.destAddr);
    const QByteArray payload = deliver.payload();
    QByteArrayView text(payload);
    Concatenation concat;
    if ((deliver.esmClass & smpp::esmUdhi) && !payload.isEmpty()) {
        const qsizetype udhLength = quint8(payload[0]);
        // A length byte that overruns the payload leaves the whole payload as text, with no
        // concatenation.
        if (1 + udhLength <= payload.size()) {
            readUdh(QByteArrayView(payload).sliced(1, udhLength), concat);
            text = QByteArrayView(payload).sliced(1 + udhLength);
        }
    }
    const auto sarReference = smpp::findTlv(deliver.tlvs, smpp::tag::sarMsgRefNum);
    const auto sarTotal = smpp::findTlv(deliver.tlvs, smpp::tag::sarTotalSegments);
    const auto sarPart = smpp::findTlv(deliver.tlvs, smpp::tag::sarSegmentSeqnum);
    // Taken only with exactly 2, 1 and 1 octets; other sizes leave the message unconcatenated.
    if (concat.reference < 0 && sarReference && sarReference->size() == 2 && sarTotal &&
        sarTotal->size() == 1 && sarPart && sarPart->size() == 1)
        concat = {(quint8(sarReference->at(0)) << 8) | quint8(sarReference->at(1)),
                  quint8(sarTotal->at(0)), quint8(sarPart->at(0))};
    // A "concatenated" message of one part, or one whose counters make no sense, is read whole.
    if (concat.total > 1 && concat.part >= 1 && concat.part <= concat.total) {
        sms.reference = concat.reference;
        sms.total = concat.total;
        sms.part = concat.part;
    }
    sms.text = decodeText(text, deliver.dataCoding);

    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const QByteArray& field :
         {route.toUtf8(), deliver.sourceAddr, deliver.destAddr, deliver.serviceType}) {
        // Length prefixes keep field boundaries fixed: "ab","c" hashes as 2:ab1:c and "a","bc" as
        // 1:a2:bc. The route keeps one message on two binds apart, and no sequence number is
        // hashed, so a redelivery under a new one still matches.
        hash.addData(QByteArray::number(field.size()) + ':');
        hash.addData(field);
    }
    hash.addData(QByteArray(1, char(deliver.esmClass)) + char(deliver.dataCoding));
    hash.addData(QByteArray::number(payload.size()) + ':');
    hash.addData(payload);
    for (const smpp::Tlv& tlv : deliver.tlvs) {
        hash.addData(QByteArray::number(tlv.tag) + ':' + QByteArray::number(tlv.value.size()) +
                     ':');
        hash.addData(tlv.value);
    }
    sms.fingerprint = hash.result().toHex();
    return sms;
}
