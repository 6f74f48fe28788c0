/*
 * Moves per-day message and sales figures by upserting deltas into one row per account and day and
 * one row per platform day, and reads them back as an unbroken run of days. Every write and read
 * goes through dayOf, which turns a stored UTC text or an instant into the Madagascar calendar
 * day, so writers and readers agree on which day a change belongs to. Creation adds to "sent"; a
 * status move turns into deltas on "delivered" and "failed" only.
 */
#include "messages/daily_counters.h"

#include <QHash>

#include "storage/database.h"

namespace {

// A fixed shift in seconds: added to a UTC time it gives Madagascar's wall-clock time, from which
// the date is then taken.
constexpr qint64 kMadagascarOffset = 3 * 3600;

// 1 when `status` is `counted`, else 0.
qint64 is(const QString& status, QLatin1String counted) {
    return status == counted ? 1 : 0;
}

// The days from `first` to `last` with the rows found, zeros elsewhere.
QList<DailyCounters::Day> everyDay(const QDate& first, const QDate& last, const QList<Row>& rows,
                                   bool platform) {
    // Rows are looked up by their ISO day text; the pointers stay valid because `rows` is the
    // caller's list and outlives this function.
    QHash<QString, const Row*> byDay;
    for (const Row& row : rows) byDay.insert(row.text(0), &row);
    QList<DailyCounters::Day> days;
    // The span is inclusive at both ends, so it holds one entry more than the number of days
    // between first and last.
    days.reserve(first.daysTo(last) + 1);
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        DailyCounters::Day d;
        d.date = day;
        if (const Row* row = byDay.value(day.toString(Qt::ISODate))) {
            d.sent = row->integer(1);
            d.delivered = row->integer(2);
            d.failed = row->integer(3);
            // Only the platform query selects a fifth column; the account query selects four, so
            // column 4 is read only when `platform` is set.
            if (platform) d.creditsSold = row->integer(4);
        }
        days.append(d);
    }
    return days;
}

}  // namespace

QDate DailyCounters::dayOf(const QDateTime& instant) {
    // Converting to UTC first makes the answer independent of the instant's own zone: 22:30 UTC
    // becomes 01:30 in Madagascar, so the next date is returned.
    return instant.toUTC().addSecs(kMadagascarOffset).date();
}

QDate DailyCounters::dayOf(const QString& isoUtc) {
    // "YYYY-MM-DDTHH:…Z": the date, the next one from 21:00 UTC on.
    if (isoUtc.size() >= 13 && isoUtc.at(10) == u'T') {
        const QDate date = QDate::fromString(isoUtc.left(10), Qt::ISODate);
        bool ok = false;
        const int hour = QStringView(isoUtc).mid(11, 2).toInt(&ok);
        // A quick path that reads only the date and the hour: 21 is 24 − 3, the first UTC hour
        // already on the next Madagascar date, so T20:59 stays on its date and T21:00 moves one
        // day on. The rest of the text is not checked.
        if (date.isValid() && ok) return hour >= 24 - 3 ? date.addDays(1) : date;
    }
    // Any other shape, for example a time with an offset, is parsed in full; text that does not
    // parse gives an invalid QDate, which add and creditsSold then ignore.
    QDateTime instant = QDateTime::fromString(isoUtc, Qt::ISODate);
    if (!instant.isValid()) return {};
    return dayOf(instant);
}

QJsonObject DailyCounters::Day::toJson(bool platform) const {
    QJsonObject json{{QStringLiteral("date"), date.toString(Qt::ISODate)},
                     {QStringLiteral("sent"), sent},
                     {QStringLiteral("delivered"), delivered},
                     {QStringLiteral("failed"), failed}};
    if (platform) json.insert(QStringLiteral("credits_sold"), creditsSold);
    return json;
}

void DailyCounters::add(qint64 accountId, const QDate& day, qint64 sent, qint64 delivered,
                        qint64 failed) {
    // An invalid day comes from an unreadable time text and writes nothing, instead of a row with
    // an empty day.
    if (!day.isValid()) return;
    const QString text = day.toString(Qt::ISODate);
    // The first change of a day inserts its deltas and later ones add to them, so a negative delta
    // (a message leaving "delivered") subtracts from the stored figure.
    m_db.run(QStringLiteral("INSERT INTO message_daily (account_id, day, sent, delivered, failed) "
                            "VALUES (?, ?, ?, ?, ?) ON CONFLICT (account_id, day) DO UPDATE SET "
                            "sent = message_daily.sent + excluded.sent, "
                            "delivered = message_daily.delivered + excluded.delivered, "
                            "failed = message_daily.failed + excluded.failed"),
             {accountId, text, sent, delivered, failed});
    // The platform row takes the same deltas in the same call, so both tables change inside the
    // caller's single transaction.
    m_db.run(QStringLiteral("INSERT INTO platform_daily (day, sent, delivered, failed) "
                            "VALUES (?, ?, ?, ?) ON CONFLICT (day) DO UPDATE SET "
                            "sent = platform_daily.sent + excluded.sent, "
                            "delivered = platform_daily.delivered + excluded.delivered, "
                            "failed = platform_daily.failed + excluded.failed"),
             {text, sent, delivered, failed});
}

void DailyCounters::created(qint64 accountId, const QString& createdAt, qint64 count) {
    // A count of zero writes no row.
    if (count != 0) add(accountId, dayOf(createdAt), count, 0, 0);
}

void DailyCounters::moved(qint64 accountId, const QString& createdAt, const QString& from,
                          const QString& to, qint64 count) {
    movedOnDay(accountId, dayOf(createdAt), from, to, count);
}

void DailyCounters::movedOnDay(qint64 accountId, const QDate& day, const QString& from,
                               const QString& to, qint64 count) {
    const QLatin1String delivered("delivered");
    const QLatin1String failed("failed");
    // Each change is +count, −count or 0. For example, 3 messages going pending→delivered give
    // deliveredChange 3 and failedChange 0; one message going delivered→failed gives −1 and +1.
    const qint64 deliveredChange = (is(to, delivered) - is(from, delivered)) * count;
    const qint64 failedChange = (is(to, failed) - is(from, failed)) * count;
    // Pending, sent and uncertain are not shown per day: such moves change no figure.
    if (deliveredChange == 0 && failedChange == 0) return;
    add(accountId, day, 0, deliveredChange, failedChange);
}

void DailyCounters::creditsSold(const QString& approvedAt, qint64 credits) {
    const QDate day = dayOf(approvedAt);
    // Zero credits or an unreadable approval time write nothing.
    if (!day.isValid() || credits == 0) return;
    m_db.run(QStringLiteral("INSERT INTO platform_daily (day, credits_sold) VALUES (?, ?) "
                            "ON CONFLICT (day) DO UPDATE SET "
                            "credits_sold = platform_daily.credits_sold + excluded.credits_sold"),
             {day.toString(Qt::ISODate), credits});
}

QList<DailyCounters::Day> DailyCounters::account(qint64 accountId, int days, const QDateTime& now) {
    const QDate last = dayOf(now);
    // The window ends on today's Madagascar date: with days = 7, first is six days before last,
    // which gives seven entries.
    const QDate first = last.addDays(1 - days);
    const QList<Row> rows =
        m_db.all(QStringLiteral("SELECT day, sent, delivered, failed FROM message_daily "
                                "WHERE account_id = ? AND day >= ? AND day <= ? ORDER BY day"),
                 {accountId, first.toString(Qt::ISODate), last.toString(Qt::ISODate)});
    // Days with no row come back as zeros, so the chart has no gaps.
    return everyDay(first, last, rows, false);
}

QList<DailyCounters::Day> DailyCounters::platform(int days, const QDateTime& now) {
    const QDate last = dayOf(now);
    const QDate first = last.addDays(1 - days);
    const QList<Row> rows =
        m_db.all(QStringLiteral("SELECT day, sent, delivered, failed, credits_sold "
                                "FROM platform_daily WHERE day >= ? AND day <= ? ORDER BY day"),
                 {first.toString(Qt::ISODate), last.toString(Qt::ISODate)});
    return everyDay(first, last, rows, true);
}
