/*
 * Keeps each account's opt-out list in the opt_outs table. Manual `add` and `remove` run `put` or
 * `take` in their own transaction, raise a DomainError when nothing changed, and publish only
 * after the commit. `put` also counts the new entry in the day's reply_daily row. `filter` loads
 * the account's whole list once and intersects it with the numbers a send names.
 */
#include "replies/opt_outs.h"

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/phone.h"
#include "core/time_text.h"
#include "messages/daily_counters.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "storage/database.h"

OptOuts::OptOuts(Database& db, Clock& clock, RealtimeHub& hub, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_hub(hub) {}

QJsonObject OptOuts::Entry::toJson() const {
    return QJsonObject{{QStringLiteral("phone"), phone},
                       {QStringLiteral("reason"), reason},
                       {QStringLiteral("created_at"), createdAt}};
}

QList<OptOuts::Entry> OptOuts::list(qint64 accountId) {
    QList<Entry> entries;
    // Rows created at the same moment are ordered by phone, so the order is stable.
    for (const Row& row : m_db.all(QStringLiteral("SELECT phone, reason, created_at FROM opt_outs "
                                                  "WHERE account_id = ? ORDER BY created_at DESC, "
                                                  "phone"),
                                   {accountId}))
        entries.append(Entry{row.text(0), row.text(1), row.text(2)});
    return entries;
}

OptOuts::Entry OptOuts::add(qint64 accountId, const QString& number) {
    // Validated before any transaction is opened, so a bad number touches nothing.
    const QString phone = phone::require(number);
    const bool added =
        m_db.transaction([&] { return put(accountId, phone, QStringLiteral("manual")); });
    // false means the (account_id, phone) row already existed.
    if (!added)
        throw DomainError(ErrorKind::conflict, QStringLiteral("Ce numéro est déjà désinscrit"));
    // Published after the transaction returned, so listeners never hear of an uncommitted change.
    publish(accountId, phone, true);
    const auto row =
        m_db.one(QStringLiteral(
                     "SELECT reason, created_at FROM opt_outs WHERE account_id = ? AND phone = ?"),
                 {accountId, phone});
    return Entry{phone, row->text(0), row->text(1)};
}

void OptOuts::remove(qint64 accountId, const QString& number) {
    const QString phone = phone::require(number);
    if (!m_db.transaction([&] { return take(accountId, phone); }))
        throw DomainError(ErrorKind::notFound, QStringLiteral("Ce numéro n’est pas désinscrit"));
    publish(accountId, phone, false);
}

QSet<QString> OptOuts::filter(qint64 accountId, const QStringList& canonicalNumbers) {
    QSet<QString> optedOut;
    // An empty request skips the query.
    if (canonicalNumbers.isEmpty()) return optedOut;
    // One read of the account's list: a send names up to 10 000 numbers.
    QSet<QString> listed;
    for (const Row& row :
         m_db.all(QStringLiteral("SELECT phone FROM opt_outs WHERE account_id = ?"), {accountId}))
        listed.insert(row.text(0));
    // An account with no opt-outs needs no lookups.
    if (listed.isEmpty()) return optedOut;
    for (const QString& number : canonicalNumbers)
        if (listed.contains(number)) optedOut.insert(number);
    return optedOut;
}

bool OptOuts::put(qint64 accountId, const QString& phone, const QString& reason) {
    const QString now = isoUtc(m_clock.now());
    const qint64 added = m_db.run(
        QStringLiteral("INSERT INTO opt_outs (account_id, phone, reason, created_at) VALUES (?, ?, "
                       "?, ?) ON CONFLICT (account_id, phone) DO NOTHING"),
        {accountId, phone, reason, now});
    // ON CONFLICT DO NOTHING affects zero rows for a number already listed, so a repeated STOP
    // neither counts twice nor reports a change.
    if (added == 0) return false;
    // Adds one to the day's opt_outs, creating the row with 1 on that day's first opt-out.
    m_db.run(QStringLiteral("INSERT INTO reply_daily (day, opt_outs) VALUES (?, 1) ON CONFLICT "
                            "(day) DO UPDATE SET opt_outs = reply_daily.opt_outs + 1"),
             {DailyCounters::dayOf(m_clock.now()).toString(Qt::ISODate)});
    return true;
}

bool OptOuts::take(qint64 accountId, const QString& phone) {
    // true only when a row was deleted; the daily counters are left unchanged.
    return m_db.run(QStringLiteral("DELETE FROM opt_outs WHERE account_id = ? AND phone = ?"),
                    {accountId, phone}) > 0;
}

void OptOuts::publish(qint64 accountId, const QString& phone, bool optedOut) {
    m_hub.emitToAccount(
        accountId, events::optoutUpdate,
        QJsonObject{{QStringLiteral("phone"), phone}, {QStringLiteral("opted_out"), optedOut}});
    // Removals trigger this as well, so administrators' figures refresh either way.
    m_hub.adminStatsChanged();
}
