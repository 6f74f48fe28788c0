#pragma once

#include <QString>

class Database;

// The per-account message counters the dashboards read, moved in the same transactions as the
// message rows, so no page ever counts messages. A message is counted under its status, except
// a "sent" one whose receipt is no longer awaited: it is counted as "unreported" (still "sent" in
// the history, no longer in flight).
namespace message_counters {

enum class Column { pending, sent, delivered, failed, uncertain, unreported };

// The column of a message status ("pending" … "uncertain").
Column ofStatus(const QString& status);

// Creates the account's counters when it has none (inside the caller's transaction).
void ensure(Database& db, qint64 accountId);
// `count` new messages of `segments` parts in all, waiting.
void queued(Database& db, qint64 accountId, qint64 count, qint64 segments);
// `count` messages went from one column to another.
void move(Database& db, qint64 accountId, Column from, Column to, qint64 count = 1);

}  // namespace message_counters
