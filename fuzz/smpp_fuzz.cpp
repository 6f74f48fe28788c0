// Arbitrary bytes as SMPP PDUs: decoded whole, and cut by the stream splitter into chunks of
// varying size. Decoding gives a PDU or an error, never a crash; a decoded PDU encodes back to
// octets that decode to the same PDU.
#include <cstdlib>

#include "protocol/smpp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto decoded = smpp::decode(bytes);
    if (const auto* pdu = std::get_if<smpp::Pdu>(&decoded)) {
        const auto again = smpp::decode(smpp::encode(*pdu));
        if (!std::holds_alternative<smpp::Pdu>(again) || std::get<smpp::Pdu>(again) != *pdu)
            std::abort();
    }
    smpp::decodeHeader(bytes);

    // The same bytes as a stream, fed in chunks whose sizes the first octet chooses.
    smpp::Splitter splitter;
    const qsizetype chunk = size > 0 ? 1 + data[0] % 37 : 1;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        splitter.feed(bytes.sliced(at, std::min(chunk, bytes.size() - at)));
        for (;;) {
            auto next = splitter.next();
            if (std::holds_alternative<smpp::Error>(next)) return 0;
            const auto& pdu = std::get<std::optional<QByteArray>>(next);
            if (!pdu) break;
            smpp::decode(*pdu);
        }
    }
    return 0;
}
