#pragma once

#include <QJsonObject>

#include "accounts/ledger.h"

struct Account;

struct ServerContext;

// The administrators' own rules. The accounts, sender names and top-ups they moderate keep their
// rules in their domains; this holds what belongs to the console alone.
namespace admin {

// The platform's counters as GET /api/admin/stats gives them ("clients", "messages",
// "delivered", "pending_senders", "pending_topups", "total_credits", and today's
// "replies_today" and "opt_outs_today"). Each comes from kept
// counters or an indexed count, never from a walk over the messages.
QJsonObject platformStats(ServerContext& context);

// Gives (`delta` > 0) or takes credits from an account with one "admin_adjust" row: a non-zero
// amount, a note of 200 characters at most (trimmed), a balance that stays at 0 or above. Credits
// given are usable: the validity runs at least the welcome validity from now, and an expired
// balance goes first. The account hears "credits:update" and the administrators new counters.
Ledger::Balance adjustCredits(ServerContext& context, qint64 accountId, qint64 delta,
                              const QString& note);

// Removes an account (Accounts::remove) in one transaction with what outlives it: the Trans Ids
// of its payments stay taken.
void removeAccount(ServerContext& context, const Account& caller, qint64 accountId);

}  // namespace admin
