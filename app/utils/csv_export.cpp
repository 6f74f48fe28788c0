#include "utils/csv_export.h"

#include "models/client_records.h"
#include "utils/formatters.h"

namespace csvexport {

namespace {

QString cell(const QString& text) {
    const bool quote = text.contains(u';') || text.contains(u'"') || text.contains(u'\n') ||
                       text.contains(u'\r') || text.startsWith(u' ') || text.endsWith(u' ');
    if (!quote) return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

}  // namespace

QByteArray byteOrderMark() {
    return QByteArrayLiteral("\xEF\xBB\xBF");
}

QByteArray line(const QStringList& cells) {
    QStringList quoted;
    quoted.reserve(cells.size());
    for (const QString& text : cells) quoted.append(cell(text));
    return quoted.join(u';').toUtf8() + "\r\n";
}

QByteArray contacts(const QList<Contact>& contacts) {
    QByteArray out = byteOrderMark();
    out += line({QStringLiteral("Nom"), QStringLiteral("Téléphone")});
    for (const Contact& contact : contacts) out += line({contact.name, contact.phone});
    return out;
}

QByteArray historyHeader() {
    return line({QStringLiteral("Date"), QStringLiteral("Numéro"), QStringLiteral("Message"),
                 QStringLiteral("Statut"), QStringLiteral("Expéditeur"),
                 QStringLiteral("Parties")});
}

QByteArray historyLine(const Message& message) {
    return line({formatDateTime(message.createdAt), message.toPhone, message.text,
                 message.statusLabel(), message.senderName.value_or(QString()),
                 QString::number(message.segments)});
}

}  // namespace csvexport
