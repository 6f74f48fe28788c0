/*
 * Sorts a deliver_sm by its esm_class message type and, for receipts, extracts the part's message
 * id and stat word. The id comes preferably from the receipted_message_id TLV. The stat comes
 * preferably from the text's stat: field, with message_state as fallback. receiptOutcome then maps
 * the stat word to delivered, failed or no outcome.
 */
#include "gateway/smpp_receipts.h"

#include <QRegularExpression>

namespace {

enum class Outcome { none, delivered, failed };

Outcome outcomeOf(const QString& stat) {
    // Comparison is exact and case-sensitive; readReceipt upper-cases a stat taken from text, and
    // statOfState already yields upper case.
    if (stat == QLatin1String("DELIVRD")) return Outcome::delivered;
    if (stat == QLatin1String("UNDELIV") || stat == QLatin1String("REJECTD") ||
        stat == QLatin1String("EXPIRED") || stat == QLatin1String("DELETED"))
        return Outcome::failed;
    return Outcome::none;
}

QString statOfState(quint8 state) {
    switch (smpp::MessageState(state)) {
        case smpp::MessageState::enroute:
            return QStringLiteral("ENROUTE");
        case smpp::MessageState::delivered:
            return QStringLiteral("DELIVRD");
        case smpp::MessageState::expired:
            return QStringLiteral("EXPIRED");
        case smpp::MessageState::deleted:
            return QStringLiteral("DELETED");
        case smpp::MessageState::undeliverable:
            return QStringLiteral("UNDELIV");
        case smpp::MessageState::accepted:
            return QStringLiteral("ACCEPTD");
        case smpp::MessageState::rejected:
            return QStringLiteral("REJECTD");
        // A message_state outside those listed reads as UNKNOWN, which settles nothing.
        default:
            return QStringLiteral("UNKNOWN");
    }
}

}  // namespace

DeliverKind deliverKind(const smpp::ShortMessage& deliver) {
    // Only the message type bits count; any type other than 0, receipt or intermediate notice is
    // other.
    switch (deliver.esmClass & smpp::esmMessageType) {
        case 0:
            return DeliverKind::message;
        case smpp::esmReceipt:
        case smpp::esmIntermediateNotice:
            return DeliverKind::receipt;
        default:
            return DeliverKind::other;
    }
}

std::optional<SmppReceipt> readReceipt(const smpp::ShortMessage& deliver) {
    if (deliverKind(deliver) != DeliverKind::receipt) return std::nullopt;
    // Compiled once. The start-or-space anchor stops a word merely ending in id: from matching,
    // and \S+ takes the value up to the next space.
    static const QRegularExpression idField(QStringLiteral("(?:^|\\s)id:(\\S+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression statField(QStringLiteral("(?:^|\\s)stat:(\\S+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    // A NUL is no character any storage keeps: it reads as U+FFFD, like every operator's text.
    const QString text =
        QString::fromLatin1(deliver.payload()).replace(QChar(0), QChar::ReplacementCharacter);
    SmppReceipt receipt;
    if (const auto id = smpp::receiptedMessageId(deliver.tlvs))
        receipt.messageId = *id;
    else if (const auto match = idField.match(text); match.hasMatch())
        receipt.messageId = match.captured(1).toLatin1();
    // Without an id no sent part can be matched, so the receipt is dropped.
    if (receipt.messageId.isEmpty()) return std::nullopt;
    // Example: text "id:abc stat:delivrd" with no TLV gives id abc and stat DELIVRD, which
    // receiptOutcome turns into delivered.
    if (const auto match = statField.match(text); match.hasMatch())
        receipt.stat = match.captured(1).toUpper();
    else if (const auto state = smpp::messageState(deliver.tlvs))
        receipt.stat = statOfState(*state);
    else
        receipt.stat = QStringLiteral("UNKNOWN");
    return receipt;
}

PartReceipt::Outcome receiptOutcome(const QString& stat) {
    switch (outcomeOf(stat)) {
        case Outcome::delivered:
            return PartReceipt::Outcome::delivered;
        case Outcome::failed:
            return PartReceipt::Outcome::failed;
        case Outcome::none:
            break;
    }
    return PartReceipt::Outcome::none;
}
