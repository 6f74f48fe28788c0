/*
 * Carries outgoing messages between the queue and the sender. handOver claims pending rows of a
 * route under random per-message tokens. apply takes a batch of submit outcomes, accepted parts
 * and delivery receipts, and matches each one to its message by token or by the part's operator
 * id. Every status change goes through settle, a conditional update that collects its effects
 * (counters per account, per day and per campaign, refunds, event data) in an Effects value.
 * writeCounters writes those effects inside the same transaction, and publish sends the events
 * only after commit. The other methods sweep the queue: they refuse, reroute, mark interrupted
 * hand-overs uncertain, and expire stale parts and early receipts.
 */
#include "messages/delivery.h"

#include <QHash>
#include <QJsonObject>
#include <QRandomGenerator>

#include "accounts/ledger.h"
#include "core/clock.h"
#include "core/time_text.h"
#include "messages/campaigns.h"
#include "messages/message_counters.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "storage/database.h"

namespace {

using message_counters::Column;

const QString kPending = QStringLiteral("pending");
const QString kSent = QStringLiteral("sent");
const QString kDelivered = QStringLiteral("delivered");
const QString kFailed = QStringLiteral("failed");
const QString kUncertain = QStringLiteral("uncertain");

// A token no other hand-over has: random, positive, never 0 (0 means "any").
qint64 newToken() {
    qint64 token = 0;
    while (token == 0) token = qint64(QRandomGenerator::global()->generate64() >> 1);
    return token;
}

// The route as stored: a text, "" for numbers no route takes (never SQL NULL, which no `=` finds).
QString routeKey(const QString& route) {
    return route.isNull() ? QStringLiteral("") : route;
}

QString operatorId(const QByteArray& id) {
    return QString::fromLatin1(id);  // octets as they came, one character each
}

QString outcomeWord(PartReceipt::Outcome outcome) {
    // Every outcome other than delivered becomes "failed"; apply calls this only for receipts
    // whose outcome is not none.
    return outcome == PartReceipt::Outcome::delivered ? kDelivered : kFailed;
}

}  // namespace

// What a batch changed, published once its transaction committed.
struct Delivery::Effects {
    struct Moved {
        // One entry per message that settle actually changed; publish turns each into a
        // messageStatus event.
        qint64 id = 0;
        qint64 accountId = 0;
        QString status;
        std::optional<QString> operatorStatus;
    };
    QList<Moved> moved;
    // Counter moves summed per account and pair of columns, written once per batch.
    QHash<qint64, QHash<QPair<int, int>, qint64>> counters;
    QHash<qint64, Ledger::Balance> balances;  // accounts refunded, their balance after
    // Moves per account, day of creation and pair of statuses, for the figures per day.
    struct DayMove {
        qint64 accountId;
        QDate day;
        QString from;
        QString to;
        // Equality over all four fields, together with the qHash below, lets DayMove key the
        // `days` hash so identical moves are summed.
        bool operator==(const DayMove&) const = default;
    };
    QHash<DayMove, qint64> days;
    // Moves per campaign and pair of statuses; the campaigns whose messages all left the queue.
    Campaigns::Moves campaigns;
    QSet<qint64> campaignsDone;
};

size_t qHash(const Delivery::Effects::DayMove& move, size_t seed = 0) {
    // The hash combines the same four fields that operator== compares, so equal moves land in the
    // same bucket.
    return qHashMulti(seed, move.accountId, move.day, move.from, move.to);
}

Delivery::Delivery(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger,
                   Campaigns& campaigns, QObject* parent)
    : QObject(parent),
      m_db(db),
      m_clock(clock),
      m_hub(hub),
      m_ledger(ledger),
      m_campaigns(campaigns),
      m_daily(db) {}

QList<OutboundSms> Delivery::handOver(const QString& route, int limit) {
    QList<OutboundSms> taken;
    // A limit of zero or less returns an empty list without opening a transaction.
    if (limit <= 0) return taken;
    m_db.transaction([&] {
        const QList<Row> rows = m_db.all(
            // Several instances take from the same rows: each skips the rows another is taking.
            QStringLiteral("SELECT id, to_phone, text, sender_name, segments FROM messages "
                           "WHERE route = ? AND status = 'pending' AND submit_started_at IS NULL "
                           "ORDER BY id LIMIT ?") +
                m_db.skipLocked(),
            {routeKey(route), limit});
        if (rows.isEmpty()) return;
        // One statement marks them all, each with its own token.
        QString cases;
        // Bind order follows the statement: submit_started_at and handed_by, then a (id, token)
        // pair per CASE branch, then the ids of the IN list. With ids 5 and 8 the values are [now,
        // instance, 5, t5, 8, t8, 5, 8].
        QVariantList values{isoUtc(m_clock.now()), m_instance};
        QVariantList ids;
        for (const Row& row : rows) {
            OutboundSms sms;
            sms.messageId = row.integer(0);
            sms.token = newToken();
            sms.to = row.text(1);
            sms.text = row.text(2);
            sms.sender = row.optionalText(3).value_or(QString());
            sms.segments = int(row.integer(4));
            // The CAST gives each bound token an explicit BIGINT type inside the CASE.
            cases += QStringLiteral(" WHEN ? THEN CAST(? AS BIGINT)");
            values << sms.messageId << sms.token;
            ids << sms.messageId;
            taken.append(std::move(sms));
        }
        QStringList marks(ids.size(), QStringLiteral("?"));
        m_db.run(QStringLiteral("UPDATE messages SET submit_started_at = ?, handed_by = ?, "
                                "submit_token = CASE id%1 END WHERE id IN (%2)")
                     .arg(cases, marks.join(QStringLiteral(", "))),
                 values + ids);
    });
    return taken;
}

std::optional<Delivery::Settled> Delivery::settle(qint64 id, qint64 token, const QStringList& from,
                                                  const QString& to,
                                                  const std::optional<QString>& operatorStatus,
                                                  const QString& now, Effects& effects) {
    const auto row = m_db.one(
        QStringLiteral(
            "SELECT account_id, segments, status, submit_token, created_at, batch_id FROM messages "
            "WHERE id = ?"),
        {id});
    // Nothing is recorded when the message is missing or its status is not among `from`; callers
    // then skip refunds and follow-up updates.
    if (!row || !from.contains(row->text(2))) return std::nullopt;
    if (token != 0 && row->integer(3) != token) return std::nullopt;  // another hand-over's
    // Only from the status read: another instance settling the same message at the same moment
    // changes it once, and counts and refunds it once.
    if (m_db.run(QStringLiteral("UPDATE messages SET status = ?, orange_status = ?, updated_at = ? "
                                "WHERE id = ? AND status = ?"),
                 {to, nullable(operatorStatus), now, id, row->text(2)}) == 0)
        return std::nullopt;
    const qint64 accountId = row->integer(0);
    // Counter columns are keyed as ints so the pair can sit in a QHash; writeCounters casts them
    // back to Column.
    const auto pair = qMakePair(int(message_counters::ofStatus(row->text(2))),
                                int(message_counters::ofStatus(to)));
    effects.counters[accountId][pair] += 1;
    // The day is the message's creation day, so a later delivery still counts on the day the
    // message was created.
    effects.days[{accountId, DailyCounters::dayOf(row->text(4)), row->text(2), to}] += 1;
    // A message with a batch_id belongs to that campaign, and its move is added to the campaign's
    // counters.
    if (!row->isNull(5)) effects.campaigns[row->integer(5)][qMakePair(row->text(2), to)] += 1;
    effects.moved.append({id, accountId, to, operatorStatus});
    // A settled message awaits no receipt any more.
    if (to != kSent)
        m_db.run(QStringLiteral("DELETE FROM message_parts WHERE message_id = ?"), {id});
    // The account and segment count let callers refund exactly what the message was charged.
    return Settled{accountId, row->integer(1)};
}

void Delivery::refund(qint64 accountId, qint64 credits, const QString& reason, Effects& effects) {
    // The balance is recorded only when the ledger answers with one; a later refund to the same
    // account overwrites it, so publish sends the latest.
    if (const auto balance = m_ledger.refund(accountId, credits, reason))
        effects.balances.insert(accountId, *balance);
}

void Delivery::applyOutcome(const SubmitOutcome& outcome, const QString& now, Effects& effects) {
    using Result = SubmitOutcome::Result;
    const QStringList fromPending{kPending};
    switch (outcome.result) {
        case Result::accepted:
            // The gateway reference is stored only when this outcome really settled the message,
            // not for a stale or already settled hand-over.
            if (settle(outcome.messageId, outcome.token, fromPending, kSent, std::nullopt, now,
                       effects))
                m_db.run(QStringLiteral("UPDATE messages SET gateway_ref = ? WHERE id = ?"),
                         {outcome.reference, outcome.messageId});
            return;
        case Result::refused:
            // Nothing went: everything charged comes back.
            if (const auto row = settle(outcome.messageId, outcome.token, fromPending, kFailed,
                                        outcome.reason, now, effects))
                refund(row->accountId, row->segments, outcome.reason, effects);
            return;
        case Result::partial:
            // The parts the operator took are paid; the ones never written come back.
            if (const auto row = settle(outcome.messageId, outcome.token, fromPending, kFailed,
                                        outcome.reason, now, effects)) {
                m_db.run(QStringLiteral("UPDATE messages SET gateway_ref = ? WHERE id = ?"),
                         {nullable(outcome.reference.isEmpty() ? std::nullopt
                                                               : std::optional(outcome.reference)),
                          outcome.messageId});
                // For example, a message of 3 segments with 1 part sent gets 2 credits back.
                refund(row->accountId, row->segments - outcome.sentParts,
                       QStringLiteral("parties non envoyées"), effects);
            }
            return;
        case Result::unknown:
            // An unknown result costs nothing back: the message is marked uncertain and keeps its
            // charge.
            settle(outcome.messageId, outcome.token, fromPending, kUncertain, std::nullopt, now,
                   effects);
            return;
        case Result::returned:
            // Not taken: the message waits again, under a new token when it goes.
            m_db.run(
                QStringLiteral("UPDATE messages SET submit_started_at = NULL, submit_token = "
                               "NULL WHERE id = ? AND submit_token = ? AND status = 'pending'"),
                {outcome.messageId, outcome.token});
            return;
    }
}

void Delivery::applyPart(const AcceptedPart& part, const QString& now, QList<PartReceipt>& early) {
    // Only for the hand-over the part belongs to, while its message is not settled otherwise. The
    // operator may give an id again once it forgot the first: the newest part holds it.
    const qint64 added = m_db.run(
        QStringLiteral(
            "INSERT INTO message_parts (route, operator_id, message_id, token, part, last, "
            "accepted_at) SELECT ?, ?, id, ?, ?, ?, ? FROM messages WHERE id = ? AND submit_token "
            "= ? AND status IN ('pending', 'sent') "
            "ON CONFLICT (route, operator_id) DO UPDATE SET message_id = excluded.message_id, "
            "token = excluded.token, part = excluded.part, last = excluded.last, accepted_at = "
            "excluded.accepted_at"),
        {part.route, operatorId(part.operatorId), part.token, part.part, part.last ? 1 : 0, now,
         part.messageId, part.token});
    if (added == 0) return;
    // Receipts that came before the part was known.
    const QList<Row> kept = m_db.all(
        QStringLiteral("SELECT outcome, stat FROM early_receipts WHERE route = ? AND operator_id = "
                       "? ORDER BY id"),
        {part.route, operatorId(part.operatorId)});
    if (kept.isEmpty()) return;
    m_db.run(QStringLiteral("DELETE FROM early_receipts WHERE route = ? AND operator_id = ?"),
             {part.route, operatorId(part.operatorId)});
    for (const Row& row : kept) {
        PartReceipt receipt;
        receipt.route = part.route;
        receipt.operatorId = part.operatorId;
        // Stored outcome texts other than "delivered" are read back as failed, matching
        // outcomeWord.
        receipt.outcome = row.text(0) == kDelivered ? PartReceipt::Outcome::delivered
                                                    : PartReceipt::Outcome::failed;
        receipt.stat = row.text(1);
        early.append(receipt);
    }
}

// Answers false only when no part is known for the receipt; true also when settle changed nothing,
// so the receipt is not stored again.
bool Delivery::applyReceipt(const PartReceipt& receipt, const QString& now, Effects& effects) {
    const auto part = m_db.one(
        QStringLiteral("SELECT message_id, token, last FROM message_parts WHERE route = ? AND "
                       "operator_id = ?"),
        {receipt.route, operatorId(receipt.operatorId)});
    if (!part) return false;
    const qint64 id = part->integer(0);
    const qint64 token = part->integer(1);
    if (receipt.outcome == PartReceipt::Outcome::failed) {
        // Any part that fails fails the message, also while its later parts are on their way.
        settle(id, token, {kSent, kPending}, kFailed, receipt.stat, now, effects);
    } else if (receipt.outcome == PartReceipt::Outcome::delivered && part->integer(2) != 0) {
        settle(id, token, {kSent}, kDelivered, receipt.stat, now, effects);
    }
    return true;
}

QList<quint64> Delivery::apply(const Batch& batch) {
    // Acknowledgements are collected for every receipt with a non-zero ack, including receipts
    // kept as early ones and receipts with outcome none.
    QList<quint64> acks;
    if (batch.isEmpty()) return acks;
    Effects effects;
    const QString now = isoUtc(m_clock.now());
    m_db.transaction([&] {
        // Outcomes and parts before receipts: a receipt of the same batch finds its part. The
        // receipts that were waiting for these parts came first, and go first.
        for (const SubmitOutcome& outcome : batch.outcomes) applyOutcome(outcome, now, effects);
        QList<PartReceipt> early;
        for (const AcceptedPart& part : batch.parts) applyPart(part, now, early);
        for (const PartReceipt& receipt : std::as_const(early)) applyReceipt(receipt, now, effects);
        for (const PartReceipt& receipt : batch.receipts) {
            if (receipt.outcome != PartReceipt::Outcome::none &&
                !applyReceipt(receipt, now, effects))
                // Its part is not known yet (its acceptance is on its way, or it was never ours):
                // kept until it is, for a while.
                m_db.insert(QStringLiteral("INSERT INTO early_receipts (route, operator_id, "
                                           "outcome, stat, received_at) VALUES (?, ?, ?, ?, ?)"),
                            {receipt.route, operatorId(receipt.operatorId),
                             outcomeWord(receipt.outcome), receipt.stat, now});
            if (receipt.ack != 0) acks.append(receipt.ack);
        }
        // Counters are written inside the transaction, so they commit or roll back together with
        // the status changes they count.
        writeCounters(effects);
    });
    // Events go out only after commit, so no listener sees a change that was rolled back.
    publish(effects);
    return acks;
}

void Delivery::writeCounters(Effects& effects) {
    // Each (account, from, to) sum becomes one counter update instead of one per message.
    for (auto account = effects.counters.cbegin(); account != effects.counters.cend(); ++account)
        for (auto move = account->cbegin(); move != account->cend(); ++move)
            message_counters::move(m_db, account.key(), Column(move.key().first),
                                   Column(move.key().second), move.value());
    for (auto it = effects.days.cbegin(); it != effects.days.cend(); ++it)
        m_daily.movedOnDay(it.key().accountId, it.key().day, it.key().from, it.key().to,
                           it.value());
    // Campaigns::moved answers the campaigns whose messages have all left the queue; publish
    // reports those as status changes.
    effects.campaignsDone = m_campaigns.moved(effects.campaigns);
}

void Delivery::publish(const Effects& effects) {
    for (const Effects::Moved& moved : effects.moved) {
        // The status event is built only for accounts with a listener; balances and admin stats
        // are sent regardless.
        if (!m_hub.isListening(moved.accountId)) continue;
        m_hub.emitToAccount(moved.accountId, events::messageStatus,
                            QJsonObject{{QStringLiteral("id"), moved.id},
                                        {QStringLiteral("status"), moved.status},
                                        {QStringLiteral("orange_status"),
                                         moved.operatorStatus ? QJsonValue(*moved.operatorStatus)
                                                              : QJsonValue(QJsonValue::Null)},
                                        {QStringLiteral("updated_at"), isoUtc(m_clock.now())}});
    }
    for (auto it = effects.balances.cbegin(); it != effects.balances.cend(); ++it)
        m_hub.emitToAccount(it.key(), events::creditsUpdate, it.value().toJson());
    if (!effects.moved.isEmpty() || !effects.balances.isEmpty()) m_hub.adminStatsChanged();
    // Every campaign that had a move gets progress, and the finished ones also get a scheduled
    // status update.
    if (!effects.campaigns.isEmpty()) {
        const QList<qint64> changed = effects.campaigns.keys();
        m_campaigns.publish(QSet<qint64>(changed.begin(), changed.end()), effects.campaignsDone);
    }
}

qint64 Delivery::refuseWaiting(const QString& route, const QDateTime& queuedBefore,
                               const std::function<QString(const QString&)>& reasonFor) {
    Effects effects;
    const QString now = isoUtc(m_clock.now());
    m_db.transaction([&] {
        // Only messages never handed over and created before `queuedBefore` are refused; messages
        // already with the sender are left alone.
        const QList<Row> rows =
            m_db.all(QStringLiteral(
                         "SELECT id, to_phone FROM messages WHERE route = ? AND status = "
                         "'pending' AND submit_started_at IS NULL AND created_at < ? ORDER BY id"),
                     {routeKey(route), isoUtc(queuedBefore)});
        for (const Row& row : rows) {
            const QString reason = reasonFor(row.text(1));
            // Token 0 settles whatever the token is; settle still fails if another instance
            // changed the status first, and then no refund is made.
            if (const auto moved =
                    settle(row.integer(0), 0, {kPending}, kFailed, reason, now, effects))
                refund(moved->accountId, moved->segments, reason, effects);
        }
        writeCounters(effects);
    });
    publish(effects);
    // Answers how many messages were actually refused, not how many were selected.
    return effects.moved.size();
}

void Delivery::reroute(const QStringList& routes,
                       const std::function<QString(const QString&)>& routeOf) {
    m_db.transaction([&] {
        for (const Row& waiting : m_db.all(
                 QStringLiteral("SELECT DISTINCT route FROM messages WHERE status = 'pending' AND "
                                "submit_started_at IS NULL"))) {
            const std::optional<QString> route = waiting.optionalText(0);
            // Messages already on one of the given routes stay put; all others, including those
            // with a NULL route, get their route recomputed from the phone number.
            if (route && routes.contains(*route)) continue;
            // IS NOT DISTINCT FROM also matches a NULL route, which `=` would never match.
            for (const Row& row : m_db.all(
                     QStringLiteral(
                         "SELECT id, to_phone FROM messages WHERE route IS NOT DISTINCT FROM ? AND "
                         "status = 'pending' AND submit_started_at IS NULL"),
                     {nullable(route)}))
                m_db.run(QStringLiteral("UPDATE messages SET route = ? WHERE id = ?"),
                         {routeKey(routeOf(row.text(1))), row.integer(0)});
        }
    });
}

QStringList Delivery::waitingRoutes() {
    QStringList routes;
    for (const Row& row :
         m_db.all(QStringLiteral("SELECT DISTINCT route FROM messages WHERE status = 'pending' AND "
                                 "submit_started_at IS NULL AND route IS NOT NULL")))
        routes.append(row.text(0));
    return routes;
}

void Delivery::markInterruptedUncertain(const std::function<bool(qint64)>& isAlive) {
    Effects effects;
    const QString now = isoUtc(m_clock.now());
    QList<qint64> gone;
    // Messages with no handed_by are grouped under instance 0. Without an isAlive function, every
    // instance counts as gone.
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT DISTINCT COALESCE(handed_by, 0) FROM messages WHERE status = "
                            "'pending' AND submit_started_at IS NOT NULL")))
        if (!isAlive || !isAlive(row.integer(0))) gone.append(row.integer(0));
    if (gone.isEmpty()) return;
    m_db.transaction([&] {
        for (const qint64 instance : gone)
            for (const Row& row : m_db.all(
                     QStringLiteral("SELECT id FROM messages WHERE status = 'pending' AND "
                                    "submit_started_at IS NOT NULL AND COALESCE(handed_by, 0) = ?"),
                     {instance}))
                settle(row.integer(0), 0, {kPending}, kUncertain, std::nullopt, now, effects);
        writeCounters(effects);
    });
    publish(effects);
}

QList<AcceptedPart> Delivery::awaitedParts(const QString& route) {
    QList<AcceptedPart> parts;
    for (const Row& row :
         m_db.all(QStringLiteral("SELECT operator_id, message_id, token, part, last FROM "
                                 "message_parts WHERE route = ? ORDER BY accepted_at"),
                  {route})) {
        AcceptedPart part;
        part.route = route;
        // Converting back through Latin-1 restores the operator id octets that operatorId stored
        // one per character.
        part.operatorId = row.text(0).toLatin1();
        part.messageId = row.integer(1);
        part.token = row.integer(2);
        part.part = int(row.integer(3));
        part.last = row.integer(4) != 0;
        parts.append(part);
    }
    return parts;
}

qint64 Delivery::stopAwaiting(const QString& route, const QDateTime& acceptedBefore) {
    qint64 count = 0;
    m_db.transaction([&] {
        // A message with any part accepted before the cutoff is selected, and all of its parts are
        // then deleted, newer ones included.
        const QList<Row> rows =
            m_db.all(QStringLiteral("SELECT DISTINCT p.message_id, m.account_id, m.status FROM "
                                    "message_parts p JOIN messages m ON m.id = p.message_id "
                                    "WHERE p.route = ? AND p.accepted_at < ?"),
                     {route, isoUtc(acceptedBefore)});
        for (const Row& row : rows) {
            m_db.run(QStringLiteral("DELETE FROM message_parts WHERE message_id = ?"),
                     {row.integer(0)});
            // Only messages still in "sent" are counted; their status row is unchanged and only
            // the account counter moves from sent to unreported.
            if (row.text(2) != kSent) continue;
            message_counters::move(m_db, row.integer(1), Column::sent, Column::unreported);
            ++count;
        }
    });
    if (count > 0) m_hub.adminStatsChanged();
    return count;
}

void Delivery::dropUnmatchedReceipts(const QDateTime& before, qint64 keep) {
    m_db.transaction([&] {
        m_db.run(QStringLiteral("DELETE FROM early_receipts WHERE received_at < ?"),
                 {isoUtc(before)});
        // Keeps at most the newest `keep` ids: with a highest id of 1000 and keep 200, ids up to
        // 800 go. On an empty table MAX is NULL and nothing is deleted.
        m_db.run(QStringLiteral("DELETE FROM early_receipts WHERE id <= (SELECT MAX(id) FROM "
                                "early_receipts) - ?"),
                 {keep});
    });
}
