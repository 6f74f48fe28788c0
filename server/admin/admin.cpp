/*
 * Implements the administrator console's operations: counters gathered from each domain, credit
 * adjustments through the ledger, and account removal. Adjustments and removals run inside
 * db.transaction. adjustCredits notifies the realtime hub only after its transaction returns, so a
 * refused change is never announced.
 */
#include "admin/admin.h"

#include "accounts/accounts.h"
#include "core/clock.h"
#include "core/domain_error.h"
#include "core/server_context.h"
#include "core/server_settings.h"
#include "core/time_text.h"
#include "messages/messages.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "replies/replies.h"
#include "sender_names/sender_names.h"
#include "storage/database.h"
#include "topups/topups.h"

namespace admin {

QJsonObject platformStats(ServerContext& context) {
    const Accounts::ClientTotals clients = context.accounts.clientTotals();
    const Messages::Totals messages = context.messages.totals();
    // constFirst expects days to answer at least one day when asked for 1.
    const Replies::Day today = context.replies.days(1, context.clock.now()).constFirst();
    return QJsonObject{{QStringLiteral("clients"), clients.clients},
                       {QStringLiteral("replies_today"), today.replies},
                       {QStringLiteral("opt_outs_today"), today.optOuts},
                       {QStringLiteral("messages"), messages.total},
                       {QStringLiteral("delivered"), messages.delivered},
                       {QStringLiteral("pending_senders"), context.senderNames.pendingCount()},
                       {QStringLiteral("pending_topups"), context.topups.pendingCount()},
                       {QStringLiteral("total_credits"), clients.credits}};
}

Ledger::Balance adjustCredits(ServerContext& context, qint64 accountId, qint64 delta,
                              const QString& note) {
    // A zero delta is refused before any SQL, because change would accept 0 for an adjustment and
    // write an empty row.
    if (delta == 0)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("L’ajustement doit être un entier non nul"));
    // The limit counts the untrimmed note, so leading and trailing spaces count toward the 200.
    if (note.size() > 200)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("La note ne doit pas dépasser 200 caractères"));
    Ledger::Balance balance;
    try {
        balance = context.db.transaction([&] {
            Ledger& ledger = context.ledger;
            // Taking credits skips the expiry handling; change alone refuses a result below 0.
            if (delta < 0)
                return ledger.change(accountId, delta, Ledger::Kind::adminAdjust, note.trimmed());
            // Credits given must be usable: the validity runs at least the welcome validity from
            // now (an account without one gets one), and credits whose validity had passed go
            // first, as with a paid pack.
            ledger.dropExpired(accountId);
            ledger.change(accountId, delta, Ledger::Kind::adminAdjust, note.trimmed());
            const QDateTime now = context.clock.now();
            const QDateTime floor = now.addDays(context.settings.welcomeValidityDays);
            const auto expiry = ledger.balance(accountId).expiry;
            // Example: with a welcome validity of 30 days, an expiry 10 days away moves to now +
            // 30 days. An expiry 60 days away stays. A missing expiry is set to now + 30 days.
            if (!expiry || fromIsoUtc(*expiry) < floor) ledger.setExpiry(accountId, isoUtc(floor));
            return ledger.balance(accountId);
        });
    } catch (const DomainError& e) {
        // Only noCredit is rewritten as invalid with its own message; notFound and any other error
        // pass through unchanged.
        if (e.kind != ErrorKind::noCredit) throw;
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le solde ne peut pas devenir négatif"));
    }
    // This is reached only after the transaction succeeded, so the account hears its new balance
    // and the administrators their new counters.
    context.hub.emitToAccount(accountId, events::creditsUpdate, balance.toJson());
    context.hub.adminStatsChanged();
    return balance;
}

void removeAccount(ServerContext& context, const Account& caller, qint64 accountId) {
    // Both steps share one transaction: the account's transfers are retired before it is removed,
    // and a failure in either rolls back both.
    context.db.transaction([&] {
        context.topups.retireTransfers(accountId);
        context.accounts.remove(caller, accountId);
    });
}

}  // namespace admin
