#pragma once

#include <QJsonObject>

struct ServerContext;

// The platform's counters as GET /api/admin/stats gives them ("clients", "messages",
// "delivered", "pending_senders", "pending_topups", "total_credits"). Each comes from kept
// counters or an indexed count, never from a walk over the messages.
QJsonObject platformStats(ServerContext& context);
