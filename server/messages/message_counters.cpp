/*
 * Turns each counter column into its fixed SQL name and applies counter changes as UPDATE
 * statements on the account's message_counters row. ofStatus maps a status text back to its
 * column, queued adds newly waiting messages after making sure the row exists, and move shifts a
 * count from one column to another.
 */
#include "messages/message_counters.h"

#include <stdexcept>

#include "storage/database.h"

namespace message_counters {

namespace {

// The SQL name of a column (a fixed set: never built from input).
QString name(Column column) {
    switch (column) {
        case Column::pending:
            return QStringLiteral("pending");
        case Column::sent:
            return QStringLiteral("sent");
        case Column::delivered:
            return QStringLiteral("delivered");
        case Column::failed:
            return QStringLiteral("failed");
        case Column::uncertain:
            return QStringLiteral("uncertain");
        case Column::unreported:
            return QStringLiteral("unreported");
    }
    Q_UNREACHABLE();
    return {};
}

}  // namespace

// Only the five status columns are tried, so "unreported" is never answered for a status text, and
// any other text throws logic_error.
Column ofStatus(const QString& status) {
    for (Column column :
         {Column::pending, Column::sent, Column::delivered, Column::failed, Column::uncertain})
        if (status == name(column)) return column;
    throw std::logic_error("not a message status: " + status.toStdString());
}

void ensure(Database& db, qint64 accountId) {
    db.run(QStringLiteral(
               "INSERT INTO message_counters (account_id) VALUES (?) ON CONFLICT DO NOTHING"),
           {accountId});
}

void queued(Database& db, qint64 accountId, qint64 count, qint64 segments) {
    // The row is created first so that the UPDATE below always finds it.
    ensure(db, accountId);
    db.run(QStringLiteral("UPDATE message_counters SET total = total + ?, pending = pending + ?, "
                          "segments = segments + ? WHERE account_id = ?"),
           {count, count, segments, accountId});
}

void move(Database& db, qint64 accountId, Column from, Column to, qint64 count) {
    // The same column or a zero count runs no statement.
    if (from == to || count == 0) return;
    const QString a = name(from);
    const QString b = name(to);
    // Both names come from name(), never from input; `count` is bound twice, once subtracted and
    // once added, so the column sum is unchanged.
    db.run(
        QStringLiteral("UPDATE message_counters SET %1 = %1 - ?, %2 = %2 + ? WHERE account_id = ?")
            .arg(a, b),
        {count, count, accountId});
}

}  // namespace message_counters
