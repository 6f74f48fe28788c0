#pragma once

#include <QString>

#include "gateway/sms_gateway.h"
#include "protocol/smpp.h"

// A deliver_sm that is no delivery receipt is a message from a handset (mobile-originated),
// whatever its destination_addr. Its text by data_coding: 0 the GSM 7-bit default alphabet (one
// septet per octet), 3 Latin-1, 8 UCS-2, 1 ASCII, anything else Latin-1 (nothing is refused: an
// odd alphabet still shows something). A concatenated part is told by the UDH (8- or 16-bit
// reference) or by the sar_* parameters. The fingerprint is a hash of what identifies the PDU's
// content on this route, so a centre's redelivery of the same message is recognised.
InboundSms readInbound(const smpp::ShortMessage& deliver, const QString& route);
