#include "utils/formatters.h"

#include <QLocale>
#include <QRegularExpression>

#include "protocol/phone_number.h"
#include "utils/date_time.h"

QString formatDateTime(const std::optional<QString>& value) {
    if (!value || value->isEmpty()) return QStringLiteral("—");
    QString text = *value;
    if (!text.contains(u'T')) {
        const qsizetype space = text.indexOf(u' ');
        if (space >= 0) text[space] = u'T';
        text += u'Z';
    }
    const auto instant = parseDateTime(text);
    if (!instant) return *value;
    return instant->toUTC().addSecs(3 * 3600).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString formatAr(qint64 amount) {
    static const QLocale french(QLocale::French, QLocale::France);
    return french.toString(amount) + QStringLiteral(" Ar");
}

QString normalizePhoneForDedup(const QString& value) {
    if (auto canonical = phone::canonical(value)) return *canonical;
    static const QRegularExpression separators(QStringLiteral("[\\s\\-().]"),
                                               QRegularExpression::UseUnicodePropertiesOption);
    QString digits = value;
    digits.remove(separators);
    if (digits.startsWith(u'0') && digits.size() == 10)
        return QStringLiteral("+261") + digits.mid(1);
    if (digits.startsWith(QLatin1String("261")) && digits.size() == 12) return u'+' + digits;
    return digits;
}
