/*
 * Turns contacts and history messages into spreadsheet lines. line() runs each text through
 * cell(), which first decides whether an apostrophe goes in front and then whether the value needs
 * quotes. contacts() adds the byte order mark and a title line itself; for the history, the caller
 * combines historyHeader() and historyLine().
 */
#include "utils/csv_export.h"

#include <algorithm>

#include "models/client_records.h"
#include "utils/formatters.h"

namespace csvexport {

namespace {

// A number a spreadsheet reads as one: "-2500", "12", "3,5".
bool isPlainNumber(QStringView text) {
    // A leading sign is skipped first, so "-" or "+" with no digit after it is refused.
    qsizetype i = text.startsWith(u'-') || text.startsWith(u'+') ? 1 : 0;
    const qsizetype digits = i;
    while (i < text.size() && text[i].isDigit() && text[i].unicode() < 0x80) ++i;
    if (i == digits) return false;
    // At most one decimal separator, and a digit must follow it: "3,5" passes, "3," and "3,5,1" do
    // not.
    if (i < text.size() && (text[i] == u',' || text[i] == u'.')) {
        const qsizetype decimals = ++i;
        while (i < text.size() && text[i].isDigit() && text[i].unicode() < 0x80) ++i;
        if (i == decimals) return false;
    }
    return i == text.size();
}

// "+261 34 12 345 67", as formatPhone writes it.
bool isShownPhone(const QString& text) {
    // "+261 34 12 345 67" is 17 characters and formats to itself, so it keeps no apostrophe
    // although it starts with '+'.
    return text.size() == 17 && text.startsWith(QLatin1String("+261 ")) &&
           formatPhone(text) == text;
}

// Digits a spreadsheet would read as a number and change: a leading 0 dropped ("0341234567"),
// digits past the fifteenth rounded.
bool isFragileNumber(QStringView text) {
    if (text.size() < 2 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return false;
    // "0341234567" (leading 0) and any 16-digit string are fragile; "12" is not.
    return text.front() == u'0' || text.size() > 15;
}

bool startsLikeAFormula(const QString& text) {
    if (text.isEmpty()) return false;
    const QChar first = text.front();
    return first == u'=' || first == u'+' || first == u'-' || first == u'@' || first == u'\t' ||
           first == u'\r';
}

}  // namespace

QString cell(const QString& text) {
    QString value = text;
    // The apostrophe goes in before quoting: "=A1;B1" becomes "'=A1;B1" and is then quoted whole,
    // while "-2500" stays as it is.
    if ((startsLikeAFormula(value) && !isPlainNumber(value) && !isShownPhone(value)) ||
        isFragileNumber(value))
        value.prepend(u'\'');
    const bool quote = value.contains(u';') || value.contains(u'"') || value.contains(u'\n') ||
                       value.contains(u'\r') || value.startsWith(u' ') || value.endsWith(u' ');
    if (!quote) return value;
    // Inner quotes are doubled: a"b is written "a""b".
    value.replace(u'"', QStringLiteral("\"\""));
    return u'"' + value + u'"';
}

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
    for (const Contact& contact : contacts) out += line({contact.name, formatPhone(contact.phone)});
    return out;
}

QByteArray historyHeader() {
    return line({QStringLiteral("Date (heure de Madagascar, UTC+3)"), QStringLiteral("Numéro"),
                 QStringLiteral("Message"), QStringLiteral("Statut"), QStringLiteral("Expéditeur"),
                 QStringLiteral("Parties")});
}

QByteArray historyLine(const Message& message) {
    return line({formatDateTimeForFile(message.createdAt), formatPhone(message.toPhone),
                 message.text, message.statusLabel(), message.senderName.value_or(QString()),
                 QString::number(message.segments)});
}

}  // namespace csvexport
