/*
 * Turns the gateway's inbound SMS batches into stored replies and serves them back. `receive` acks
 * every message, drops centre redeliveries found by fingerprint, cleans operator text, and either
 * stores a single message or collects parts in reply_parts until all `total` parts are there.
 * `store` links a reply to the latest message sent to its number, bumps the daily and per-account
 * counters, and applies STOP or START through OptOuts. Everything to announce is gathered in
 * Effects and pushed by `publish` only after the transaction. `sweep` joins part groups that
 * waited too long and prunes the redelivery tables. The remaining methods read the stored replies
 * and counters.
 */
#include "replies/replies.h"

#include <QHash>

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/phone.h"
#include "core/time_text.h"
#include "messages/daily_counters.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "replies/opt_outs.h"
#include "storage/database.h"

namespace {

// Column order must match the indexes readReply uses.
const QString kColumns =
    QStringLiteral("id, account_id, message_id, from_phone, text, received_at");

Replies::Reply readReply(const Row& row) {
    return Replies::Reply{
        row.integer(0), row.optionalInteger(1), row.optionalInteger(2), row.text(3), row.text(4),
        row.text(5)};
}

// A reply with no linked message serializes message_id as JSON null rather than leaving the key
// out.
QJsonValue jsonId(const std::optional<qint64>& id) {
    return id ? QJsonValue(*id) : QJsonValue(QJsonValue::Null);
}

// The key of one concatenated reply's parts.
const QString kPartsOf = QStringLiteral(
    "route = ? AND from_phone = ? AND to_address = ? AND reference = ? AND total = ?");

// An operator's text as stored: never SQL NULL (an empty destination is ""), and a NUL, which no
// column of text takes on PostgreSQL, read as U+FFFD on both engines.
QString operatorText(const QString& text) {
    // A null QString would bind as SQL NULL, so it becomes an empty, non-null string.
    if (text.isNull()) return QStringLiteral("");
    QString kept = text;
    kept.replace(QChar(0), QChar::ReplacementCharacter);
    return kept;
}

}  // namespace

// What a batch stored, pushed once its transaction committed.
struct Replies::Effects {
    // Replies as stored, ids included, in batch order.
    QList<Reply> stored;
    struct OptChange {
        qint64 accountId;
        QString phone;
        bool optedOut;
    };
    // Only opt-out changes that actually altered the list, since put or take returned true.
    QList<OptChange> optChanges;
};

Replies::Replies(Database& db, Clock& clock, RealtimeHub& hub, OptOuts& optOuts, QObject* parent)
    : QObject(parent),
      m_db(db),
      m_clock(clock),
      m_hub(hub),
      m_optOuts(optOuts),
      m_quarantine(db, clock) {}

QJsonObject Replies::Reply::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("from_phone"), fromPhone},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("received_at"), receivedAt},
                       {QStringLiteral("message_id"), jsonId(messageId)}};
}

QJsonObject Replies::Day::toJson() const {
    return QJsonObject{{QStringLiteral("date"), date.toString(Qt::ISODate)},
                       {QStringLiteral("replies"), replies},
                       {QStringLiteral("unattributed"), unattributed},
                       {QStringLiteral("opt_outs"), optOuts}};
}

Replies::Keyword Replies::keywordOf(const QString& text) {
    // Trimmed, accents dropped (the marks of the decomposed form), case-folded.
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_D);
    QString word;
    word.reserve(decomposed.size());
    for (QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing) word.append(c);
    word = word.toCaseFolded();
    if (word == QLatin1String("stop") || word == QLatin1String("arret") ||
        word == QLatin1String("desabonner"))
        return Keyword::stop;
    if (word == QLatin1String("start")) return Keyword::start;
    return Keyword::none;
}

QList<quint64> Replies::receive(const QList<InboundSms>& batch) {
    QList<quint64> acks;
    // An empty batch opens no transaction.
    if (batch.isEmpty()) return acks;
    Effects effects;
    const QString now = isoUtc(m_clock.now());
    m_db.transaction([&] {
        for (const InboundSms& received : batch) {
            // Appended before the redelivery check, so dropped copies are acked too; 0 means the
            // message carries no ack.
            if (received.ack != 0) acks.append(received.ack);
            // The centre sending again what it may not have had an answer for: answered, not
            // stored twice.
            if (isRedelivery(received, now)) continue;
            // Copied because the batch is const and the fields are cleaned in place.
            InboundSms sms = received;
            sms.from = operatorText(sms.from);
            sms.to = operatorText(sms.to);
            sms.text = operatorText(sms.text);
            sms.route = operatorText(sms.route);
            // Falls back to the trimmed raw sender when no canonical form exists, and cleans it
            // again, since canonical's result is new text.
            const QString from =
                operatorText(phone::canonical(sms.from).value_or(sms.from.trimmed()));
            // A negative reference marks a message that is not split into parts.
            if (sms.reference < 0) {
                store(sms, from, sms.text, now, effects);
                continue;
            }
            // Same order as kPartsOf's placeholders, so the key binds for the insert, the select
            // and the delete alike.
            const QVariantList key{sms.route, from, sms.to, sms.reference, sms.total};
            // A part number already stored is ignored, keeping its first text, so a repeated part
            // cannot make the count reach `total` early.
            m_db.run(QStringLiteral("INSERT INTO reply_parts (route, from_phone, to_address, "
                                    "reference, total, part, text, received_at) VALUES (?, ?, ?, "
                                    "?, ?, ?, ?, ?) ON CONFLICT (route, from_phone, to_address, "
                                    "reference, total, part) DO NOTHING"),
                     key + QVariantList{sms.part, sms.text, now});
            const QList<Row> parts = m_db.all(
                QStringLiteral("SELECT text FROM reply_parts WHERE %1 ORDER BY part").arg(kPartsOf),
                key);
            // For example, with total 3 and parts 1 and 3 stored, 2 < 3 and the reply waits. When
            // part 2 arrives there are 3 rows, and the texts are joined in part order.
            if (parts.size() < sms.total) continue;  // the others are awaited
            QString text;
            for (const Row& part : parts) text += part.text(0);
            // Deleted so sweep cannot join the same group a second time.
            m_db.run(QStringLiteral("DELETE FROM reply_parts WHERE %1").arg(kPartsOf), key);
            store(sms, from, text, now, effects);
        }
    });
    // After the transaction, so no event announces a row that was not committed.
    publish(effects);
    return acks;
}

bool Replies::isRedelivery(const InboundSms& sms, const QString& now) {
    // Without a fingerprint, a message can never be a redelivery.
    if (sms.fingerprint.isEmpty()) return false;
    const QString fingerprint = QString::fromLatin1(sms.fingerprint);
    const QString session = operatorText(sms.session);
    // Octets not seen within the hour: a message of its own (the common case, one statement).
    if (m_db.run(QStringLiteral("INSERT INTO inbound_seen (fingerprint, received_at, link_session, "
                                "link_number) VALUES (?, ?, ?, ?) ON CONFLICT (fingerprint) DO "
                                "NOTHING"),
                 {fingerprint, now, session, sms.serial}) > 0)
        return false;
    const auto earlier = m_db.one(
        QStringLiteral("SELECT link_session, link_number FROM inbound_seen WHERE fingerprint = ?"),
        {fingerprint});
    bool redelivery = true;  // without the sessions' facts, the same octets within the hour are one
    if (earlier && !session.isEmpty() && !earlier->text(0).isEmpty()) {
        if (earlier->text(0) == session) {
            // The centre sends again only what a link lost: on the link the earlier copy came on,
            // still up, the same octets are the person's again.
            redelivery = false;
        } else {
            // The earlier copy's link ended: sent again unless its answer was certainly read.
            const auto read = m_db.one(
                QStringLiteral("SELECT answers_read FROM inbound_sessions WHERE link_session = ?"),
                {earlier->text(0)});
            // For example, an earlier copy came on session A as number 7 and this one on session
            // B. If A's answers_read is 5, or A has no row, this is a redelivery. If it is 9, the
            // answer was read and the octets are a new message.
            redelivery = !read || read->integer(0) < earlier->integer(1);
        }
    }
    // The latest copy is the one whose answer counts from now on.
    m_db.run(QStringLiteral("UPDATE inbound_seen SET received_at = ?, link_session = ?, "
                            "link_number = ? WHERE fingerprint = ?"),
             {now, session, sms.serial, fingerprint});
    return redelivery;
}

void Replies::answersRead(const QString& session, qint64 serial) {
    // An empty session names no link and is ignored.
    if (session.isEmpty()) return;
    // The stored value is replaced, not maximized, so it follows the latest report.
    m_db.run(
        QStringLiteral("INSERT INTO inbound_sessions (link_session, answers_read, "
                       "updated_at) VALUES (?, ?, ?) ON CONFLICT (link_session) DO UPDATE SET "
                       "answers_read = excluded.answers_read, updated_at = excluded.updated_at"),
        {session, serial, isoUtc(m_clock.now())});
}

void Replies::store(const InboundSms& sms, const QString& from, const QString& text,
                    const QString& now, Effects& effects) {
    Reply reply;
    reply.fromPhone = from;
    reply.text = text;
    reply.receivedAt = now;
    // Messages only go to canonical numbers: another sender cannot be answering one.
    if (from.startsWith(u'+')) {
        const QString since = isoUtc(m_clock.now().addDays(-attributionDays));
        // The latest message to that number handed over within attributionDays, with the highest
        // id breaking ties.
        if (const auto answered = m_db.one(
                QStringLiteral("SELECT id, account_id FROM messages WHERE to_phone = ? AND "
                               "submit_started_at >= ? ORDER BY submit_started_at DESC, id DESC "
                               "LIMIT 1"),
                {from, since})) {
            reply.messageId = answered->integer(0);
            reply.accountId = answered->integer(1);
        }
    }
    reply.id = m_db.insert(
        QStringLiteral("INSERT INTO replies (account_id, message_id, from_phone, to_address, "
                       "route, text, received_at) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {nullable(reply.accountId), nullable(reply.messageId), from, sms.to, sms.route, text, now});
    // Adds 1 to replies and, through excluded.unattributed, 1 to unattributed only when no account
    // owns the reply.
    m_db.run(QStringLiteral(
                 "INSERT INTO reply_daily (day, replies, unattributed) VALUES (?, 1, ?) ON "
                 "CONFLICT (day) DO UPDATE SET replies = reply_daily.replies + 1, unattributed = "
                 "reply_daily.unattributed + excluded.unattributed"),
             {DailyCounters::dayOf(m_clock.now()).toString(Qt::ISODate), reply.accountId ? 0 : 1});
    // Unattributed replies touch no account counters, and their STOP or START changes no list.
    if (reply.accountId) {
        const qint64 account = *reply.accountId;
        m_db.run(QStringLiteral("INSERT INTO reply_counters (account_id, total, unread) VALUES "
                                "(?, 1, 1) ON CONFLICT (account_id) DO UPDATE SET total = "
                                "reply_counters.total + 1, unread = reply_counters.unread + 1"),
                 {account});
        switch (keywordOf(text)) {
            case Keyword::stop:
                // put returns false for a number already listed, so no event is sent for it.
                if (m_optOuts.put(account, from, QStringLiteral("stop")))
                    effects.optChanges.append({account, from, true});
                break;
            case Keyword::start:
                if (m_optOuts.take(account, from))
                    effects.optChanges.append({account, from, false});
                break;
            case Keyword::none:
                break;
        }
    }
    effects.stored.append(std::move(reply));
}

void Replies::publish(const Effects& effects) {
    for (const Reply& reply : effects.stored)
        if (reply.accountId && m_hub.isListening(*reply.accountId))
            m_hub.emitToAccount(*reply.accountId, events::replyNew, reply.toJson());
    for (const Effects::OptChange& change : effects.optChanges)
        m_optOuts.publish(change.accountId, change.phone, change.optedOut);
    // Opt-out changes already refresh the stats through OptOuts::publish, so this runs only for
    // stored replies.
    if (!effects.stored.isEmpty()) m_hub.adminStatsChanged();
}

void Replies::sweep() {
    const QDateTime now = m_clock.now();
    Effects effects;
    m_db.transaction([&] {
        // Parts whose others never came: what came is the reply (nothing is thrown away).
        const QList<Row> late = m_db.all(
            QStringLiteral("SELECT route, from_phone, to_address, reference, total FROM "
                           "reply_parts GROUP BY route, from_phone, to_address, reference, total "
                           "HAVING MIN(received_at) < ?"),
            {isoUtc(now.addSecs(-partsWaitSeconds))});
        for (const Row& group : late) {
            const QVariantList key{group[0], group[1], group[2], group[3], group[4]};
            QString text;
            for (const Row& part :
                 m_db.all(QStringLiteral("SELECT text FROM reply_parts WHERE %1 ORDER BY part")
                              .arg(kPartsOf),
                          key))
                text += part.text(0);
            m_db.run(QStringLiteral("DELETE FROM reply_parts WHERE %1").arg(kPartsOf), key);
            // Only route and destination survive in reply_parts; the sender comes from the group
            // row and the timestamp is the sweep's time.
            InboundSms sms;
            sms.route = group.text(0);
            sms.to = group.text(2);
            store(sms, group.text(1), text, isoUtc(now), effects);
        }
        // Seen fingerprints and session facts older than the duplicate window are forgotten, so a
        // later copy of those octets counts as new.
        const QString forgotten = isoUtc(now.addSecs(-duplicateWindowSeconds));
        m_db.run(QStringLiteral("DELETE FROM inbound_seen WHERE received_at < ?"), {forgotten});
        m_db.run(QStringLiteral("DELETE FROM inbound_sessions WHERE updated_at < ?"), {forgotten});
    });
    publish(effects);
}

QList<Replies::Reply> Replies::list(qint64 accountId, int limit, std::optional<qint64> before) {
    // A `before` id from another account, or one that does not exist, is rejected instead of
    // silently paging.
    if (before && !m_db.one(QStringLiteral("SELECT 1 FROM replies WHERE id = ? AND account_id = ?"),
                            {*before, accountId}))
        throw DomainError(ErrorKind::notFound, QStringLiteral("Réponse introuvable"));
    QList<Reply> replies;
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT %1 FROM replies WHERE account_id = ? AND id < ? ORDER BY id "
                            "DESC LIMIT ?")
                 .arg(kColumns),
             {accountId, before.value_or(std::numeric_limits<qint64>::max()), limit}))
        replies.append(readReply(row));
    return replies;
}

QList<Replies::Reply> Replies::unattributed(int limit, std::optional<qint64> before) {
    QList<Reply> replies;
    // Here `before` is not checked, so an unknown id just pages from that value.
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT %1 FROM replies WHERE account_id IS NULL AND id < ? ORDER BY "
                            "id DESC LIMIT ?")
                 .arg(kColumns),
             {before.value_or(std::numeric_limits<qint64>::max()), limit}))
        replies.append(readReply(row));
    return replies;
}

Replies::Counts Replies::counts(qint64 accountId) {
    const auto row =
        m_db.one(QStringLiteral("SELECT total, unread FROM reply_counters WHERE account_id = ?"),
                 {accountId});
    // An account that never got an attributed reply has no row and reads as zeros.
    return row ? Counts{row->integer(0), row->integer(1)} : Counts{};
}

void Replies::markRead(qint64 accountId) {
    // Resets only unread, and does nothing for an account with no row.
    m_db.run(QStringLiteral("UPDATE reply_counters SET unread = 0 WHERE account_id = ?"),
             {accountId});
}

QList<Replies::Day> Replies::days(int days, const QDateTime& now) {
    const QDate last = DailyCounters::dayOf(now);
    // For example, days = 7 gives first = last − 6 and seven entries; days ≤ 0 puts first after
    // last and the list is empty.
    const QDate first = last.addDays(-(days - 1));
    // Keyed by the ISO text the day column is stored as, so the lookup below matches it.
    QHash<QString, Row> byDay;
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT day, replies, unattributed, opt_outs FROM reply_daily WHERE "
                            "day >= ? AND day <= ?"),
             {first.toString(Qt::ISODate), last.toString(Qt::ISODate)}))
        byDay.insert(row.text(0), row);
    QList<Day> list;
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        Day d;
        d.date = day;
        const auto it = byDay.constFind(day.toString(Qt::ISODate));
        // Days with no row stay at zero, so every day of the range is present.
        if (it != byDay.cend()) {
            d.replies = it->integer(1);
            d.unattributed = it->integer(2);
            d.optOuts = it->integer(3);
        }
        list.append(d);
    }
    return list;
}
