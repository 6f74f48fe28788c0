/*
 * Builds the console's counters directly from SQL. The client count and total credits come from
 * one query, message totals from the message_counters rows, pending sender names from a count, and
 * pending top-ups from Topups.
 */
#include "admin/platform_stats.h"

#include "core/server_context.h"
#include "storage/database.h"
#include "topups/topups.h"

QJsonObject platformStats(ServerContext& context) {
    Database& db = context.db;
    // An aggregate without GROUP BY always yields one row, and COALESCE gives 0 credits when no
    // client exists.
    const auto clients = db.one(QStringLiteral(
        "SELECT COUNT(*), COALESCE(SUM(credits), 0) FROM accounts WHERE role = 'client'"));
    const auto messages = db.one(QStringLiteral(
        "SELECT COALESCE(SUM(total), 0), COALESCE(SUM(delivered), 0) FROM message_counters"));
    const qint64 pendingSenders =
        db.integer(QStringLiteral("SELECT COUNT(*) FROM sender_names WHERE status = 'pending'"));
    const qint64 pendingTopups = context.topups.pendingCount();
    return QJsonObject{{QStringLiteral("clients"), clients->integer(0)},
                       {QStringLiteral("messages"), messages->integer(0)},
                       {QStringLiteral("delivered"), messages->integer(1)},
                       {QStringLiteral("pending_senders"), pendingSenders},
                       {QStringLiteral("pending_topups"), pendingTopups},
                       {QStringLiteral("total_credits"), clients->integer(1)}};
}
