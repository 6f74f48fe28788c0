/*
 * Keeps campaigns, which are bulk sends, in the database with one counter per message status, and
 * tells the owning account's realtime listeners about changes. A campaign starts as 'scheduled'
 * when it has a send time, otherwise as 'sending'. A scheduled one keeps its recipients in
 * scheduled_recipients until due lists it, claim moves it to 'sending' and takeRecipients hands
 * them over and deletes them; cancel and refuse drop them instead. queued, moved and optedOut
 * adjust the counters and mark a sending campaign 'done' once nothing is pending or everyone has
 * opted out. publish limits progress events with one timer per campaign, tracked in m_pauses and
 * m_dirty.
 */
#include "messages/campaigns.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/time_text.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "storage/database.h"

namespace {

// The order here must match the indexes 0 to 14 in readRecord.
const QString kColumns = QStringLiteral(
    "id, account_id, text, sender_name, send_at, status, recipients, segments, pending, sent, "
    "delivered, failed, uncertain, opted_out, created_at");

Campaigns::Record readRecord(const Row& row) {
    Campaigns::Record r;
    r.id = row.integer(0);
    r.accountId = row.integer(1);
    r.text = row.text(2);
    r.senderName = row.optionalText(3);
    r.sendAt = row.optionalText(4);
    r.status = row.text(5);
    r.recipients = row.integer(6);
    r.segments = row.integer(7);
    r.pending = row.integer(8);
    r.sent = row.integer(9);
    r.delivered = row.integer(10);
    r.failed = row.integer(11);
    r.uncertain = row.integer(12);
    r.optedOut = row.integer(13);
    r.createdAt = row.text(14);
    return r;
}

// An absent value becomes an explicit JSON null, so the key is always present.
QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The first `count` characters (code points: a surrogate pair is never cut).
QString firstCharacters(const QString& text, qsizetype count) {
    qsizetype units = 0;
    // units counts UTF-16 units and seen counts code points; a high surrogate followed by another
    // unit advances by 2. For example, "a😀b" with count 2 gives units 1 + 2 = 3, which is "a😀". A
    // lone high surrogate at the end advances by 1.
    for (qsizetype seen = 0; units < text.size() && seen < count; ++seen)
        units += text[units].isHighSurrogate() && units + 1 < text.size() ? 2 : 1;
    return text.left(units);
}

// The SQL name of a counter: a message status (a fixed set, never built from input).
QString counterOf(const QString& status) {
    static const QStringList columns{QStringLiteral("pending"), QStringLiteral("sent"),
                                     QStringLiteral("delivered"), QStringLiteral("failed"),
                                     QStringLiteral("uncertain")};
    // This throws std::logic_error, not DomainError, so dispatch does not turn it into a status.
    // The name returned is put into the SQL text in moved, and this check is what limits it to the
    // five columns.
    if (!columns.contains(status))
        throw std::logic_error("not a message status: " + status.toStdString());
    return status;
}

}  // namespace

// The list form: the text is cut to 60 code points, with no sender, status or segment count.
QJsonObject Campaigns::Record::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("send_at"), jsonText(sendAt)},
                       {QStringLiteral("text"), firstCharacters(text, 60)},
                       {QStringLiteral("recipients"), recipients},
                       {QStringLiteral("pending"), pending},
                       {QStringLiteral("sent"), sent},
                       {QStringLiteral("delivered"), delivered},
                       {QStringLiteral("failed"), failed},
                       {QStringLiteral("uncertain"), uncertain},
                       {QStringLiteral("opted_out"), optedOut}};
}

// The form for scheduled sends: full text, sender, segments and status, with no counters.
QJsonObject Campaigns::Record::scheduledJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("send_at"), jsonText(sendAt)},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("sender_name"), jsonText(senderName)},
                       {QStringLiteral("recipients"), recipients},
                       {QStringLiteral("segments"), segments},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("created_at"), createdAt}};
}

// Accepts date, "T", hours and minutes, optional seconds with a fraction that is dropped, then "Z"
// or ±HH with optional minutes (colon optional). Group 8 is the sign, 9 the hours and 10 the
// minutes. The result is in UTC. For example, "…T09:30+02:00" gives an offset of 7200 seconds, and
// addSecs(-7200) yields 07:30 UTC.
std::optional<QDateTime> Campaigns::readSendAt(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4})-(\d\d)-(\d\d)[Tt](\d\d):(\d\d)(?::(\d\d)(?:[.,]\d+)?)?)"
                       R"(([Zz]|([+-])(\d\d)(?::?(\d\d))?)$)"));
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(),
                     m.hasCaptured(6) ? m.captured(6).toInt() : 0);
    // The pattern checks only digit counts, so a month of 13, a thirtieth of February or an hour
    // of 24 is refused here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    qint64 offset = 0;
    if (m.hasCaptured(8)) {
        const int hours = m.captured(9).toInt();
        const int minutes = m.hasCaptured(10) ? m.captured(10).toInt() : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == u'-' ? -1 : 1);
    }
    return QDateTime(date, time, Qt::UTC).addSecs(-offset);
}

Campaigns::Campaigns(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger, QObject* parent)
    : QObject(parent), m_db(db), m_clock(clock), m_hub(hub), m_ledger(ledger) {}

Campaigns::~Campaigns() = default;

qint64 Campaigns::create(qint64 accountId, const QString& text,
                         const std::optional<QString>& senderName,
                         const std::optional<QString>& sendAt, qint64 recipients, qint64 segments,
                         const QString& createdAt) {
    // The status comes from sendAt alone: 'scheduled' when a send time is given, otherwise
    // 'sending'.
    return m_db.insert(
        QStringLiteral("INSERT INTO campaigns (account_id, text, sender_name, send_at, status, "
                       "recipients, segments, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        {accountId, text, nullable(senderName), nullable(sendAt),
         sendAt ? QStringLiteral("scheduled") : QStringLiteral("sending"), recipients, segments,
         createdAt});
}

void Campaigns::queued(qint64 campaignId, qint64 count) {
    m_db.run(QStringLiteral("UPDATE campaigns SET pending = pending + ? WHERE id = ?"),
             {count, campaignId});
}

// No event is published here; callers are left to call publish.
void Campaigns::optedOut(qint64 campaignId, qint64 count) {
    m_db.run(QStringLiteral("UPDATE campaigns SET opted_out = opted_out + ? WHERE id = ?"),
             {count, campaignId});
    // Nobody left to send to: the campaign is over.
    m_db.run(QStringLiteral("UPDATE campaigns SET status = 'done' WHERE id = ? AND status = "
                            "'sending' AND opted_out >= recipients"),
             {campaignId});
}

// moves maps a campaign id to a map from (from status, to status) pairs to counts. Each pair moves
// that many messages between two counters in one statement; for example, ("pending", "sent") with
// 5 gives pending − 5 and sent + 5. The answer lists the campaigns that became 'done' in this
// call.
QSet<qint64> Campaigns::moved(const Moves& moves) {
    QSet<qint64> done;
    for (auto campaign = moves.cbegin(); campaign != moves.cend(); ++campaign) {
        for (auto move = campaign->cbegin(); move != campaign->cend(); ++move) {
            const QString from = counterOf(move.key().first);
            const QString to = counterOf(move.key().second);
            // A move to the same counter or of zero messages would change nothing, so no statement
            // is run for it.
            if (from == to || move.value() == 0) continue;
            m_db.run(QStringLiteral("UPDATE campaigns SET %1 = %1 - ?, %2 = %2 + ? WHERE id = ?")
                         .arg(from, to),
                     {move.value(), move.value(), campaign.key()});
        }
        // The status test makes a campaign enter 'done' once only: later calls match no row and do
        // not add it to done again.
        if (m_db.run(QStringLiteral("UPDATE campaigns SET status = 'done' WHERE id = ? AND "
                                    "status = 'sending' AND pending = 0"),
                     {campaign.key()}) > 0)
            done.insert(campaign.key());
    }
    return done;
}

// statusChanged sends a scheduledUpdate, but only for campaigns that have a send time. For each
// progressed campaign, the first change is emitted at once and starts a pause of progressPauseMs.
// Changes during the pause only mark the campaign dirty, and when the pause ends one event carries
// the latest counters and the pause starts again. So a campaign emits at most once per pause, and
// its last change is never lost.
void Campaigns::publish(const QSet<qint64>& progressed, const QSet<qint64>& statusChanged) {
    for (const qint64 id : statusChanged) {
        const auto r = record(id);
        if (r && r->sendAt)
            m_hub.emitToAccount(r->accountId, events::scheduledUpdate, r->scheduledJson());
    }
    for (const qint64 id : progressed) {
        if (m_pauses.contains(id)) {
            m_dirty.insert(id);
            continue;
        }
        emitProgress(id);
        auto* pause = new QTimer(this);
        pause->setSingleShot(true);
        pause->setTimerType(Qt::PreciseTimer);  // a coarse timer may end up to 5 % early
        pause->setInterval(progressPauseMs);
        connect(pause, &QTimer::timeout, this, [this, id, pause] {
            if (m_dirty.remove(id)) {
                emitProgress(id);
                pause->start();
                return;
            }
            m_pauses.remove(id);
            // deleteLater, because this runs inside the timer's own timeout signal.
            pause->deleteLater();
        });
        m_pauses.insert(id, pause);
        pause->start();
    }
}

void Campaigns::emitProgress(qint64 campaignId) {
    // The row is read again so the event carries the counters as they stand now, not as they stood
    // when the progress was noted.
    const auto row = m_db.one(QStringLiteral("SELECT %1 FROM campaigns WHERE id = ?").arg(kColumns),
                              {campaignId});
    if (!row) return;
    const Record r = readRecord(*row);
    // The database read happens even when nobody listens; only the emit is skipped.
    if (m_hub.isListening(r.accountId))
        m_hub.emitToAccount(r.accountId, events::campaignProgress, r.toJson());
}

void Campaigns::storeRecipients(qint64 campaignId, const QList<Recipient>& recipients) {
    const auto insert = m_db.inserter(
        QStringLiteral("INSERT INTO scheduled_recipients (campaign_id, position, to_phone, text, "
                       "char_count, segments) VALUES (?, ?, ?, ?, ?, ?)"));
    // The campaign id is bound once before the loop, and only columns 2 to 6 are bound again for
    // each row.
    insert->bind(1, campaignId);
    qint64 position = 0;
    for (const Recipient& r : recipients) {
        // position starts at 0 and follows the list order; takeRecipients sorts by it to return
        // the same order.
        insert->bind(2, position++);
        insert->bind(3, r.to);
        insert->bind(4, r.text);
        insert->bind(5, r.chars);
        insert->bind(6, r.segments);
        insert->insert();
    }
    insert->finish();
}

// send_at is compared as text with isoUtc of now, so the stored value and isoUtc must share one
// format. The oldest sends come first, with ties broken by id.
QList<qint64> Campaigns::due(int limit) {
    QList<qint64> ids;
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT id FROM campaigns WHERE status = 'scheduled' AND send_at <= ? "
                            "ORDER BY send_at, id LIMIT ?"),
             {isoUtc(m_clock.now()), limit}))
        ids.append(row.integer(0));
    return ids;
}

bool Campaigns::claim(qint64 campaignId) {
    // The status condition lets only one caller change the row. A campaign that was already
    // claimed or cancelled gives 0 changed rows, so the answer is false.
    return m_db.run(QStringLiteral("UPDATE campaigns SET status = 'sending', started_at = ? WHERE "
                                   "id = ? AND status = 'scheduled'"),
                    {isoUtc(m_clock.now()), campaignId}) == 1;
}

QList<Campaigns::Recipient> Campaigns::takeRecipients(qint64 campaignId) {
    QList<Recipient> list;
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT to_phone, text, char_count, segments FROM scheduled_recipients "
                            "WHERE campaign_id = ? ORDER BY position"),
             {campaignId}))
        list.append(Recipient{row.text(0), row.text(1), row.integer(2), row.integer(3)});
    // The rows are deleted after they are read, so a second call for the same campaign returns an
    // empty list.
    m_db.run(QStringLiteral("DELETE FROM scheduled_recipients WHERE campaign_id = ?"),
             {campaignId});
    return list;
}

void Campaigns::refuse(qint64 campaignId) {
    // Sets 'cancelled' whatever the current status. Unlike cancel, it changes no balance and emits
    // no event.
    m_db.run(QStringLiteral("UPDATE campaigns SET status = 'cancelled' WHERE id = ?"),
             {campaignId});
    m_db.run(QStringLiteral("DELETE FROM scheduled_recipients WHERE campaign_id = ?"),
             {campaignId});
}

Campaigns::Cancelled Campaigns::cancel(qint64 accountId, qint64 campaignId) {
    // The check, the conditional update, the recipient delete and the refund all run in one
    // transaction. The events below are emitted only once it returns, so a refusal thrown inside
    // emits nothing.
    Cancelled cancelled = m_db.transaction([&] {
        const auto found = record(campaignId);
        // Another account's, or a send that was never scheduled: unknown to the caller.
        if (!found || found->accountId != accountId || !found->sendAt)
            throw DomainError(ErrorKind::notFound, QStringLiteral("Envoi programmé introuvable"));
        // Only while it waits: whoever comes second (a start, another cancel) changes no row.
        if (m_db.run(QStringLiteral("UPDATE campaigns SET status = 'cancelled' WHERE id = ? AND "
                                    "status = 'scheduled'"),
                     {campaignId}) == 0)
            throw DomainError(ErrorKind::conflict, QStringLiteral("Cet envoi a déjà commencé"));
        m_db.run(QStringLiteral("DELETE FROM scheduled_recipients WHERE campaign_id = ?"),
                 {campaignId});
        // The refund is the campaign's stored segment count.
        const Ledger::Balance balance =
            m_ledger.change(accountId, found->segments, Ledger::Kind::refund,
                            QStringLiteral("Annulation d’envoi programmé"));
        // The answer copies the record read before the update and sets the new status, rather than
        // reading the row again.
        Record after = *found;
        after.status = QStringLiteral("cancelled");
        return Cancelled{after, balance};
    });
    m_hub.emitToAccount(accountId, events::creditsUpdate, cancelled.balance.toJson());
    m_hub.emitToAccount(accountId, events::scheduledUpdate, cancelled.record.scheduledJson());
    m_hub.adminStatsChanged();
    return cancelled;
}

std::optional<Campaigns::Record> Campaigns::record(qint64 campaignId) {
    const auto row = m_db.one(QStringLiteral("SELECT %1 FROM campaigns WHERE id = ?").arg(kColumns),
                              {campaignId});
    if (!row) return std::nullopt;
    return readRecord(*row);
}

QList<Campaigns::Record> Campaigns::scheduled(qint64 accountId, int limit) {
    // A coming send is never hidden behind past ones, however many.
    QList<Record> list;
    // Scheduled sends come first, soonest send_at first and then by id. All others follow, newest
    // send_at first and then highest id. For example, with limit 2, one waiting send and five past
    // ones, the waiting send is always in the answer.
    for (const Row& row : m_db.all(
             QStringLiteral("SELECT %1 FROM campaigns WHERE account_id = ? AND send_at IS NOT NULL "
                            "ORDER BY CASE WHEN status = 'scheduled' THEN 0 ELSE 1 END, CASE WHEN "
                            "status = 'scheduled' THEN send_at END, CASE WHEN status = "
                            "'scheduled' THEN id END, send_at DESC, id DESC LIMIT ?")
                 .arg(kColumns),
             {accountId, limit}))
        list.append(readRecord(row));
    return list;
}

QList<Campaigns::Record> Campaigns::list(qint64 accountId, int limit,
                                         std::optional<qint64> before) {
    QList<Row> rows;
    if (before) {
        // The anchor must belong to the same account, otherwise the answer is 404.
        const auto anchor = m_db.one(
            QStringLiteral("SELECT created_at, id FROM campaigns WHERE id = ? AND account_id = ?"),
            {*before, accountId});
        if (!anchor) throw DomainError(ErrorKind::notFound, QStringLiteral("Campagne introuvable"));
        // The row comparison keeps rows strictly older than the anchor, with ties on created_at
        // broken by id. For example, before = 42 created at T keeps rows created before T, and
        // rows created at T with an id below 42.
        rows = m_db.all(
            QStringLiteral(
                "SELECT %1 FROM campaigns WHERE account_id = ? AND (created_at, id) < (?, ?) "
                "ORDER BY created_at DESC, id DESC LIMIT ?")
                .arg(kColumns),
            {accountId, anchor->text(0), anchor->integer(1), limit});
    } else {
        rows = m_db.all(QStringLiteral("SELECT %1 FROM campaigns WHERE account_id = ? ORDER BY "
                                       "created_at DESC, id DESC LIMIT ?")
                            .arg(kColumns),
                        {accountId, limit});
    }
    QList<Record> list;
    for (const Row& row : rows) list.append(readRecord(row));
    return list;
}
