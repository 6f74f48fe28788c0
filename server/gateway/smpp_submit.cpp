/*
 * Turns one outbound message into the submit_sm bodies a bind writes. It strips a '+' from a
 * numeric sender and picks its TON/NPI by whether it is all digits, and writes the destination for
 * the bind's TON. It then splits the text with sms::split and encodes each part in the split's
 * encoding. Parts of a multi-part text each carry a concatenation UDH sharing the caller's
 * reference byte.
 */
#include "gateway/smpp_submit.h"

#include "gateway/smpp_config.h"
#include "gateway/sms_gateway.h"
#include "protocol/sms_text.h"

namespace {

constexpr quint8 kTonInternational = 1;
constexpr quint8 kTonNational = 2;
constexpr quint8 kTonAlphanumeric = 5;
constexpr quint8 kNpiUnknown = 0;
constexpr quint8 kNpiIsdn = 1;

// An empty string is not digits, so an empty sender is treated as alphanumeric.
bool allDigits(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// The destination as the bind's TON reads it: international digits (261…) or national (0…).
QByteArray destination(const QString& canonical, quint8 ton) {
    // Example: "+261341234567" under the national TON becomes "0341234567"; under any other TON it
    // becomes "261341234567".
    QString digits = canonical;
    if (digits.startsWith(u'+')) digits.remove(0, 1);
    if (ton == kTonNational && digits.startsWith(QLatin1String("261")))
        digits = u'0' + digits.mid(3);
    return digits.toLatin1();
}

}  // namespace

std::optional<QList<smpp::ShortMessage>> submitParts(const OutboundSms& sms, const QString& sender,
                                                     const SmppBindConfig& bind, quint8 reference) {
    smpp::ShortMessage base;
    QString source = sender;
    // Example: "+261341234567" is numeric and loses its '+', while "Shop" is kept as it is.
    const bool numeric = allDigits(source.startsWith(u'+') ? source.mid(1) : source);
    if (numeric && source.startsWith(u'+')) source.remove(0, 1);
    base.sourceTon = bind.sourceTon.value_or(numeric ? kTonInternational : kTonAlphanumeric);
    base.sourceNpi = bind.sourceNpi.value_or(numeric ? kNpiIsdn : kNpiUnknown);
    base.sourceAddr = source.toLatin1();  // sender names are plain letters and digits
    base.destTon = bind.destTon;
    base.destNpi = bind.destNpi;
    base.destAddr = destination(sms.to, bind.destTon);
    base.registeredDelivery = 1;

    const sms::Parts parts = sms::split(sms.text);
    // The data_coding follows the encoder chosen by `encoded` below: 0 for GSM 7-bit, 8 for UCS-2.
    base.dataCoding = parts.encoding == sms::Encoding::gsm7 ? 0 : 8;
    const auto encoded = [&parts](const QString& text) {
        return parts.encoding == sms::Encoding::gsm7 ? sms::encodeGsm7(text)
                                                     : sms::encodeUcs2(text);
    };
    QList<smpp::ShortMessage> out;
    const qsizetype total = parts.count();
    // The UDH's counters are one octet each: more parts would wrap around.
    if (total > maxConcatenatedParts) return std::nullopt;
    for (qsizetype i = 0; i < total; ++i) {
        smpp::ShortMessage part = base;
        if (total > 1) {
            part.esmClass = smpp::esmUdhi;
            // The bytes are header length 5, element 0 (8-bit reference), element length 3, then
            // reference, total and place from 1. Example: part 2 of 3 with reference 7 ends 07 03
            // 02.
            part.shortMessage = QByteArray::fromRawData("\x05\x00\x03", 3) + char(reference) +
                                char(total) + char(i + 1);
        }
        part.shortMessage += encoded(parts.texts[i]);
        out.append(std::move(part));
    }
    if (out.isEmpty()) out.append(base);  // an empty text still goes as one empty part
    return out;
}
