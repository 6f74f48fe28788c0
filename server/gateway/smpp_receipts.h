#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <memory>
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

// The messages of one bind from their submission to their final receipt. A message's reference
// is "<bind>:<id of part 1>,<id of part 2>,…" (ids percent-encoded), so that after a restart the
// references still awaiting a report give back which part belongs to which message.
// A message is delivered when the receipt of its last part says DELIVRD, failed as soon as the
// receipt of any part says UNDELIV, REJECTD, EXPIRED or DELETED; other words change nothing.
class SmppReceipts {
public:
    explicit SmppReceipts(QString bind) : m_bind(std::move(bind)) {}

    struct Message;
    using Handle = std::shared_ptr<Message>;

    // A message being submitted, of `parts` parts.
    Handle open(int parts);
    // Its next part was accepted under `id`.
    void partAccepted(const Handle& message, const QByteArray& id);
    // The reference of the parts accepted so far.
    QString reference(const Handle& message) const;
    // Every part accepted: from now on its receipts report; the report of receipts that came
    // already, if they settle it.
    std::optional<DeliveryReport> close(const Handle& message);
    // Its receipts are no longer followed (its outcome is settled otherwise).
    void forget(const Handle& message);

    // A receipt: the message's report when it settles it.
    std::optional<DeliveryReport> receipt(const SmppReceipt& receipt);
    // A reference accepted before a restart; false when it is not one of this bind's.
    bool adopt(const QString& reference);

    // Messages whose report is awaited.
    qsizetype awaiting() const { return m_awaiting; }

private:
    std::optional<DeliveryReport> settle(const Handle& message);

    QString m_bind;
    QHash<QByteArray, Handle> m_parts;  // part id → its message
    qsizetype m_awaiting = 0;
};
