#include "admin/admin.h"

#include "accounts/accounts.h"
#include "core/domain_error.h"
#include "core/server_context.h"
#include "messages/messages.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "sender_names/sender_names.h"
#include "topups/topups.h"

namespace admin {

QJsonObject platformStats(ServerContext& context) {
    const Accounts::ClientTotals clients = context.accounts.clientTotals();
    const Messages::Totals messages = context.messages.totals();
    return QJsonObject{{QStringLiteral("clients"), clients.clients},
                       {QStringLiteral("messages"), messages.total},
                       {QStringLiteral("delivered"), messages.delivered},
                       {QStringLiteral("pending_senders"), context.senderNames.pendingCount()},
                       {QStringLiteral("pending_topups"), context.topups.pendingCount()},
                       {QStringLiteral("total_credits"), clients.credits}};
}

Ledger::Balance adjustCredits(ServerContext& context, qint64 accountId, qint64 delta,
                              const QString& note) {
    if (delta == 0)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("L’ajustement doit être un entier non nul"));
    if (note.size() > 200)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("La note ne doit pas dépasser 200 caractères"));
    Ledger::Balance balance;
    try {
        balance =
            context.ledger.change(accountId, delta, QStringLiteral("admin_adjust"), note.trimmed());
    } catch (const DomainError& e) {
        if (e.kind != ErrorKind::noCredit) throw;
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le solde ne peut pas devenir négatif"));
    }
    context.hub.emitToAccount(accountId, events::creditsUpdate, balance.toJson());
    context.hub.adminStatsChanged();
    return balance;
}

}  // namespace admin
