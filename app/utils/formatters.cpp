/*
 * Builds display text for dates, phone numbers, counts and amounts. The date formatters share
 * madagascarTime(), which parses a server text and shifts it to UTC+3; when parsing fails, they
 * return the text as received. Phone formatting and deduplication both try phone::canonical first.
 */
#include "utils/formatters.h"

#include <QLocale>
#include <QRegularExpression>

#include "protocol/phone_number.h"
#include "utils/date_time.h"

namespace {

// A server date-time in Madagascar time (UTC+3); a text without a zone is UTC.
std::optional<QDateTime> madagascarTime(const QString& value) {
    QString text = value;
    // Without a 'T', the first space becomes 'T' and a 'Z' is added, so "yyyy-MM-dd HH:mm:ss" is
    // read as UTC.
    if (!text.contains(u'T')) {
        const qsizetype space = text.indexOf(u' ');
        if (space >= 0) text[space] = u'T';
        text += u'Z';
    }
    const auto instant = parseDateTime(text);
    if (!instant) return std::nullopt;
    return instant->toUTC().addSecs(3 * 3600);
}

}  // namespace

QString formatDateTime(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return QStringLiteral("—");
    const auto local = madagascarTime(*value);
    return local ? local->toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : *value;
}

QString formatDateTimeForFile(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return QString();
    const auto local = madagascarTime(*value);
    return local ? local->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : *value;
}

QString formatPhone(const QString& number) {
    const auto canonical = phone::canonical(number);
    if (!canonical) return number;
    // +261 34 12 345 67
    const QStringView c(*canonical);
    // Slices the canonical text after its first four characters: "+261341234567" becomes "+261 34
    // 12 345 67".
    return QStringLiteral("+261 %1 %2 %3 %4")
        .arg(c.mid(4, 2), c.mid(6, 2), c.mid(8, 3), c.mid(11, 2));
}

namespace {

const QLocale& french() {
    static const QLocale locale(QLocale::French, QLocale::France);
    return locale;
}

}  // namespace

QString formatCount(qint64 count) {
    return french().toString(count);
}

QString formatAr(qint64 amount) {
    return formatCount(amount) + QStringLiteral(" Ar");
}

QString normalizePhoneForDedup(const QString& value) {
    if (auto canonical = phone::canonical(value)) return *canonical;
    static const QRegularExpression separators(QStringLiteral("[\\s\\-().]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString digits = phone::clean(value);
    digits.remove(separators);
    // A 10-digit local number drops its 0 and takes +261: "034 12 345 67" gives "+261341234567";
    // 12 digits starting with 261 only gain the '+'.
    if (digits.startsWith(u'0') && digits.size() == 10)
        return QStringLiteral("+261") + digits.mid(1);
    if (digits.startsWith(QLatin1String("261")) && digits.size() == 12) return u'+' + digits;
    return digits;
}
