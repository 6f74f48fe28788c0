#pragma once

#include <QList>
#include <optional>

#include "protocol/smpp.h"

struct OutboundSms;
struct SmppBindConfig;

// The submit_sm bodies of one message, in order: its parts exactly as the send charged them
// (sms::split), in the GSM 03.38 default alphabet (data_coding 0, one septet per octet) when the
// text fits it, else UCS-2 (data_coding 8). A text of several parts goes concatenated: each part
// starts with the UDH 05 00 03 `reference` total sequence, with esm_class 0x40.
// The source address is `sender` (the message's, or the platform's default): alphanumeric with
// TON 5 / NPI 0, digits with TON 1 / NPI 1, unless the bind fixes them. A delivery receipt is
// asked for every part. Nothing when the text takes more parts than a UDH can number (255).
std::optional<QList<smpp::ShortMessage>> submitParts(const OutboundSms& sms, const QString& sender,
                                                     const SmppBindConfig& bind, quint8 reference);

// The most parts one concatenated message can have: its UDH counts them in one octet.
constexpr qsizetype maxConcatenatedParts = 255;
