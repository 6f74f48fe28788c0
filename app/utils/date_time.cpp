/*
 * Parses server ISO-8601 texts with one cached regular expression whose numbered groups
 * parseDateTime() reads: year, dashed or compact month and day, time parts, fraction, and the zone
 * with its sign, hours and minutes. hasExpired() treats any text it cannot read as not expired.
 */
#include "utils/date_time.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& pattern() {
    static const QRegularExpression re(
        QStringLiteral(R"(^([+-]?\d{4,6})(?:-(\d\d)-(\d\d)|(\d\d)(\d\d)))"          // date
                       R"((?:[Tt ](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"  // time
                       R"(( ?[zZ]| ?([+-])(\d\d)(?::?(\d\d))?)?)?$)"));             // zone
    return re;
}

// Absent groups give 0, so a date without a time is midnight and "T12" alone is 12:00:00.
int number(const QRegularExpressionMatch& m, int group, int fallback = 0) {
    return m.hasCaptured(group) ? m.capturedView(group).toInt() : fallback;
}

}  // namespace

std::optional<QDateTime> parseDateTime(QStringView text) {
    const auto m = pattern().match(text);
    if (!m.hasMatch()) return std::nullopt;

    bool ok = false;
    const int year = m.capturedView(1).toInt(&ok);
    if (!ok) return std::nullopt;
    const bool dashed = m.hasCaptured(2);
    // Groups 2–3 hold a dashed date, 4–5 a compact one; the pattern fills only one pair.
    const int month = number(m, dashed ? 2 : 4);
    const int day = number(m, dashed ? 3 : 5);
    const int hour = number(m, 6);
    const int minute = number(m, 7);
    const int second = number(m, 8);
    int msec = 0;
    if (m.hasCaptured(9)) {
        // Milliseconds from the first three digits of the fraction; the rest is dropped.
        const QString digits = (m.captured(9) + QStringLiteral("00")).left(3);
        msec = digits.toInt();
    }

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    if (!m.hasCaptured(10)) {
        QDateTime local(date, time, Qt::LocalTime);
        if (!local.isValid()) return std::nullopt;
        return local;
    }
    int offsetSeconds = 0;
    if (m.hasCaptured(11)) {
        const int offHours = number(m, 12);
        const int offMinutes = number(m, 13);
        if (offHours > 23 || offMinutes > 59) return std::nullopt;
        // A lone "Z" leaves the offset at 0; "+03:00" gives 10800 seconds, which are subtracted,
        // so 12:00+03:00 becomes 09:00 UTC.
        offsetSeconds = (offHours * 3600 + offMinutes * 60) * (m.capturedView(11) == u'-' ? -1 : 1);
    }
    QDateTime utc(date, time, Qt::UTC);
    return utc.addSecs(-offsetSeconds);
}

bool hasExpired(const std::optional<QString>& expiry, const QDateTime& now) {
    if (!expiry) return false;
    const auto instant = parseDateTime(*expiry);
    return instant && *instant < now;
}
