#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "gateway/sms_gateway.h"
#include "protocol/smpp.h"

// What a delivery receipt says: the message_id of the part it is about and its stat word.
struct SmppReceipt {
    QByteArray messageId;
    QString stat;  // DELIVRD, UNDELIV, ...
};

// The receipt a deliver_sm carries (esm_class receipt bit): the id from receipted_message_id,
// else from the "id:… stat:…" text; the stat word from the text, else from message_state.
// Nothing when it is no receipt or names no id.
std::optional<SmppReceipt> readReceipt(const smpp::ShortMessage& deliver);

// What a stat word settles: DELIVRD delivers, UNDELIV, REJECTD, EXPIRED and DELETED fail, other
// words (ACCEPTD, ENROUTE, UNKNOWN, …) settle nothing.
PartReceipt::Outcome receiptOutcome(const QString& stat);
