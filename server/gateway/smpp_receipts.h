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

// What a deliver_sm is, by its esm_class's message type.
enum class DeliverKind {
    message,  // from a handset (mobile-originated): a reply
    receipt,  // a delivery receipt, or an intermediate notification: a sent part's state
    other,    // an SME or user acknowledgement, a conversation abort…: nothing to keep
};
DeliverKind deliverKind(const smpp::ShortMessage& deliver);

// The state a receipt or an intermediate notification carries: the id from
// receipted_message_id, else from the "id:… stat:…" text (a NUL in it read as U+FFFD); the stat
// word from the text, else from message_state. Nothing when it is neither or names no id.
std::optional<SmppReceipt> readReceipt(const smpp::ShortMessage& deliver);

// What a stat word settles: DELIVRD delivers, UNDELIV, REJECTD, EXPIRED and DELETED fail, other
// words (ACCEPTD, ENROUTE, UNKNOWN, …) settle nothing.
PartReceipt::Outcome receiptOutcome(const QString& stat);
