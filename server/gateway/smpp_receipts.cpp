#include "gateway/smpp_receipts.h"

#include <QRegularExpression>
#include <QUrl>

struct SmppReceipts::Message {
    QList<QByteArray> ids;
    int parts = 1;
    bool open = true;
    bool lastDelivered = false;
    QString failedStat;
    QString deliveredStat;
    bool counted = false;
};

namespace {

enum class Outcome { none, delivered, failed };

Outcome outcomeOf(const QString& stat) {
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
        default:
            return QStringLiteral("UNKNOWN");
    }
}

}  // namespace

std::optional<SmppReceipt> readReceipt(const smpp::ShortMessage& deliver) {
    if (!(deliver.esmClass & smpp::esmReceipt)) return std::nullopt;
    static const QRegularExpression idField(QStringLiteral("(?:^|\\s)id:(\\S+)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression statField(QStringLiteral("(?:^|\\s)stat:(\\S+)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromLatin1(deliver.payload());
    SmppReceipt receipt;
    if (const auto id = smpp::receiptedMessageId(deliver.tlvs))
        receipt.messageId = *id;
    else if (const auto match = idField.match(text); match.hasMatch())
        receipt.messageId = match.captured(1).toLatin1();
    if (receipt.messageId.isEmpty()) return std::nullopt;
    if (const auto match = statField.match(text); match.hasMatch())
        receipt.stat = match.captured(1).toUpper();
    else if (const auto state = smpp::messageState(deliver.tlvs))
        receipt.stat = statOfState(*state);
    else
        receipt.stat = QStringLiteral("UNKNOWN");
    return receipt;
}

SmppReceipts::Handle SmppReceipts::open(int parts) {
    auto message = std::make_shared<Message>();
    message->parts = std::max(1, parts);
    return message;
}

void SmppReceipts::partAccepted(const Handle& message, const QByteArray& id) {
    message->ids.append(id);
    m_parts.insert(id, message);
}

QString SmppReceipts::reference(const Handle& message) const {
    QStringList ids;
    for (const QByteArray& id : message->ids)
        ids.append(QString::fromLatin1(QUrl::toPercentEncoding(id)));
    return m_bind + u':' + ids.join(u',');
}

std::optional<DeliveryReport> SmppReceipts::close(const Handle& message) {
    message->open = false;
    message->counted = true;
    ++m_awaiting;
    return settle(message);
}

void SmppReceipts::forget(const Handle& message) {
    for (const QByteArray& id : message->ids) {
        const auto it = m_parts.constFind(id);
        if (it != m_parts.cend() && *it == message) m_parts.erase(it);
    }
    if (message->counted) --m_awaiting;
    message->counted = false;
}

std::optional<DeliveryReport> SmppReceipts::receipt(const SmppReceipt& receipt) {
    const auto it = m_parts.constFind(receipt.messageId);
    if (it == m_parts.cend()) return std::nullopt;
    const Handle message = *it;
    switch (outcomeOf(receipt.stat)) {
        case Outcome::none:
            return std::nullopt;
        case Outcome::failed:
            if (message->failedStat.isEmpty()) message->failedStat = receipt.stat;
            break;
        case Outcome::delivered:
            if (message->ids.indexOf(receipt.messageId) == message->parts - 1) {
                message->lastDelivered = true;
                message->deliveredStat = receipt.stat;
            }
            break;
    }
    if (message->open) return std::nullopt;
    return settle(message);
}

bool SmppReceipts::adopt(const QString& reference) {
    const QString prefix = m_bind + u':';
    if (!reference.startsWith(prefix)) return false;
    const Handle message = open(1);
    for (const QString& id : reference.mid(prefix.size()).split(u','))
        partAccepted(message, QByteArray::fromPercentEncoding(id.toLatin1()));
    message->parts = int(message->ids.size());
    close(message);
    return true;
}

std::optional<DeliveryReport> SmppReceipts::settle(const Handle& message) {
    std::optional<DeliveryReport> report;
    if (!message->failedStat.isEmpty())
        report = DeliveryReport{reference(message), false, message->failedStat};
    else if (message->lastDelivered)
        report = DeliveryReport{reference(message), true, message->deliveredStat};
    if (report) forget(message);
    return report;
}
