/*
 * Stores a handset message that could not be kept as a reply in the reply_quarantine table, and
 * reads those rows back, newest first and page by page, for the administrators' listing. keep
 * passes the message's fields and the error through octets or notNull, so none of them is bound as
 * a null value. The addresses and the message text are written as UTF-8 bytes, and list decodes
 * them back with fromUtf8. Entry::toJson shapes one row for the JSON answer.
 */
#include "replies/reply_quarantine.h"

#include <limits>

#include "core/clock.h"
#include "core/time_text.h"
#include "storage/database.h"

namespace {

// A text's octets, never a null array (which would be bound as SQL NULL).
QByteArray octets(const QString& text) {
    // A null text gives a null array here; that case alone is replaced by an empty array built
    // from a non-null pointer, and any other array passes through unchanged.
    const QByteArray utf8 = text.toUtf8();
    return utf8.isNull() ? QByteArray("", 0) : utf8;
}

// A text, never a null one (bound as SQL NULL).
QString notNull(const QString& text) {
    // An empty literal is an empty but non-null string, so the column receives '' rather than
    // NULL.
    return text.isNull() ? QStringLiteral("") : text;
}

}  // namespace

QJsonObject ReplyQuarantine::Entry::toJson() const {
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("route"), route},
                  {QStringLiteral("from"), from},
                  {QStringLiteral("to"), to},
                  {QStringLiteral("text"), text},
                  {QStringLiteral("error"), error},
                  {QStringLiteral("attempts"), attempts},
                  {QStringLiteral("received_at"), receivedAt}};
    // A reference below zero, such as Entry's default of -1, means the message was not part of a
    // concatenated message, so part is JSON null. Otherwise reference 7, total 3, part 2 gives
    // {"reference":7,"total":3,"part":2}.
    o.insert(QStringLiteral("part"),
             reference < 0 ? QJsonValue(QJsonValue::Null)
                           : QJsonValue(QJsonObject{{QStringLiteral("reference"), reference},
                                                    {QStringLiteral("total"), total},
                                                    {QStringLiteral("part"), part}}));
    return o;
}

// Inserts one row stamped with the clock's current time as ISO UTC text. The fingerprint bytes are
// read as Latin-1, so each byte becomes exactly one character.
void ReplyQuarantine::keep(const InboundSms& sms, const QString& error, int attempts) {
    // The error is ours to write: a NUL the driver may have quoted from the message goes.
    QString why = error;
    // A U+FFFD is put in place of each NUL, so the error keeps its length and the rest of its
    // text.
    why.replace(QChar(0), QChar::ReplacementCharacter);
    m_db.insert(
        QStringLiteral("INSERT INTO reply_quarantine (route, from_address, to_address, text, "
                       "reference, total, part, fingerprint, error, attempts, received_at) VALUES "
                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {notNull(sms.route), octets(sms.from), octets(sms.to), octets(sms.text), sms.reference,
         sms.total, sms.part, notNull(QString::fromLatin1(sms.fingerprint)), notNull(why), attempts,
         isoUtc(m_clock.now())});
}

// Pages by id. With no before, every id is below the qint64 maximum, so the newest limit rows come
// back. Passing the smallest id of one page as before gives the next older page: ids 90 down to
// 41, then before=41, gives ids 40 and below.
QList<ReplyQuarantine::Entry> ReplyQuarantine::list(int limit, std::optional<qint64> before) {
    QList<Entry> entries;
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT id, route, from_address, to_address, text, reference, total, "
                            "part, error, attempts, received_at FROM reply_quarantine WHERE id < ? "
                            "ORDER BY id DESC LIMIT ?"),
             {before.value_or(std::numeric_limits<qint64>::max()), limit})) {
        Entry e;
        e.id = row.integer(0);
        e.route = row.text(1);
        // These columns were written as bytes, so they are read as a byte array and decoded from
        // UTF-8 rather than through row.text.
        e.from = QString::fromUtf8(row[2].toByteArray());
        e.to = QString::fromUtf8(row[3].toByteArray());
        e.text = QString::fromUtf8(row[4].toByteArray());
        e.reference = int(row.integer(5));
        e.total = int(row.integer(6));
        e.part = int(row.integer(7));
        e.error = row.text(8);
        e.attempts = row.integer(9);
        e.receivedAt = row.text(10);
        entries.append(e);
    }
    return entries;
}
