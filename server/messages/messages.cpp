/*
 * Takes send requests, checks the schedule, recipients, text, names and sender name, drops numbers
 * that opted out, and resolves each recipient's text and its segment charge. One transaction then
 * checks and debits the credits, creates the campaign, and either stores the recipients for later
 * or inserts pending message rows with their counters. announce publishes the events on a later
 * turn of the event loop. A one-second timer claims due scheduled campaigns and queues them the
 * same way, refunding withdrawn sender names and opted-out numbers; history, single messages and
 * dashboard figures are read from the rows and the counters.
 */
#include "messages/messages.h"

#include <QJsonArray>
#include <QSet>
#include <stdexcept>

#include "accounts/account.h"
#include "contacts/contacts.h"
#include "core/clock.h"
#include "core/domain_error.h"
#include "core/phone.h"
#include "core/server_settings.h"
#include "core/time_text.h"
#include "messages/message_counters.h"
#include "protocol/sms_text.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "replies/opt_outs.h"
#include "sender_names/sender_names.h"
#include "storage/database.h"

namespace {

// The order here is the order of the indices readMessage reads (0 is id, 10 is batch_id), so a
// change to one needs the same change to the other.
const QString kColumns = QStringLiteral(
    "id, to_phone, text, char_count, segments, status, orange_status, sender_name, created_at, "
    "updated_at, batch_id");

Messages::Message readMessage(const Row& row) {
    Messages::Message m;
    m.id = row.integer(0);
    m.toPhone = row.text(1);
    m.text = row.text(2);
    m.charCount = row.integer(3);
    m.segments = row.integer(4);
    m.status = row.text(5);
    m.orangeStatus = row.optionalText(6);
    m.senderName = row.optionalText(7);
    m.createdAt = row.text(8);
    m.updatedAt = row.optionalText(9);
    m.batchId = row.optionalInteger(10);
    return m;
}

// An absent value becomes JSON null rather than an omitted key, so every message object has the
// same keys.
QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject Messages::Message::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("to_phone"), toPhone},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("char_count"), charCount},
                       {QStringLiteral("segments"), segments},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("orange_status"), jsonText(orangeStatus)},
                       {QStringLiteral("sender_name"), jsonText(senderName)},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("updated_at"), jsonText(updatedAt)},
                       {QStringLiteral("batch_id"),
                        batchId ? QJsonValue(*batchId) : QJsonValue(QJsonValue::Null)}};
}

Messages::Messages(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger, Contacts& contacts,
                   SenderNames& senders, OptOuts& optOuts, Campaigns& campaigns,
                   const ServerSettings& settings, RouteOf routeOf, QObject* parent)
    : QObject(parent),
      m_db(db),
      m_clock(clock),
      m_hub(hub),
      m_ledger(ledger),
      m_contacts(contacts),
      m_senders(senders),
      m_optOuts(optOuts),
      m_campaigns(campaigns),
      m_settings(settings),
      m_routeOf(std::move(routeOf)),
      m_daily(db) {
    // Only the interval is set here; startScheduledSends starts the timer on its first call.
    m_scheduler.setInterval(1000);
    connect(&m_scheduler, &QTimer::timeout, this, &Messages::startScheduledSends);
}

Messages::SendResult Messages::send(const Account& caller, const SendRequest& request) {
    // A scheduled send's time, within its window, before anything else.
    std::optional<QString> sendAt;
    // The instant must be at least minScheduleSeconds from now and at most maxScheduleDays ahead,
    // and is kept as ISO UTC text; an unreadable one is refused the same way.
    if (request.sendAt) {
        const auto instant = Campaigns::readSendAt(*request.sendAt);
        const QDateTime now = m_clock.now();
        if (!instant || *instant < now.addSecs(Campaigns::minScheduleSeconds) ||
            *instant > now.addDays(Campaigns::maxScheduleDays))
            throw DomainError(ErrorKind::invalid, QStringLiteral("Date d’envoi invalide"));
        sendAt = isoUtc(*instant);
    }
    // Recipients: each valid number once, in order; the first invalid ones named in the refusal.
    if (request.to.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Ajoutez au moins un destinataire"));
    QStringList recipients;
    QStringList asSent;  // each recipient as the request wrote it
    QSet<QString> seen;
    seen.reserve(request.to.size());
    recipients.reserve(request.to.size());
    asSent.reserve(request.to.size());
    QStringList invalid;
    // Entries are keyed by canonical number, so two spellings of one number count once, and the
    // first spelling is the one kept in asSent; invalid entries are keyed by "?" plus the trimmed
    // text, so they never match a canonical key and a repeated one is named once.
    for (const QString& number : request.to) {
        const auto canonical = phone::canonical(number);
        const QString key = canonical.value_or(QStringLiteral("?") + number.trimmed());
        if (seen.contains(key)) continue;
        seen.insert(key);
        if (canonical) {
            recipients.append(*canonical);
            asSent.append(number);
        } else {
            invalid.append(number);
        }
    }
    // `seen` holds invalid entries too, so the limit counts distinct entries, valid or not, and is
    // checked before the invalid numbers are named.
    if (seen.size() > maxRecipients)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Trop de destinataires (10 000 maximum)"));
    if (request.text.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le message est vide"));
    if (sms::codePoints(request.text) > maxLength)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Message trop long (320 caractères maximum)"));
    // Only the first five invalid entries, in request order, are named in the refusal.
    if (!invalid.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Numéro invalide : ") +
                                                  invalid.mid(0, 5).join(QStringLiteral(", ")));
    // A name follows the address book's rule: a longer one would make a message of hundreds of
    // parts out of a text within its limit.
    QStringList longNames;
    // Names are checked even when the text has no variables; sorting makes the reported number the
    // same whatever the hash order.
    for (auto it = request.names.cbegin(); it != request.names.cend(); ++it)
        if (sms::codePoints(it.value()) > maxNameLength) longNames.append(it.key());
    if (!longNames.isEmpty()) {
        longNames.sort();
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Nom trop long pour ") + longNames.first());
    }
    std::optional<QString> senderName;
    if (request.senderNameId) {
        senderName = m_senders.approvedName(caller.id, *request.senderNameId);
        if (!senderName)
            throw DomainError(ErrorKind::invalid, QStringLiteral("Nom d’expéditeur non autorisé"));
    }

    // Numbers that asked the account to stop are neither sent to nor charged.
    QStringList optedOut;
    // asSent[i] was appended together with recipients[i], so the opted-out list reports each
    // number as the request wrote it.
    if (const QSet<QString> stopped = m_optOuts.filter(caller.id, recipients); !stopped.isEmpty()) {
        QStringList kept;
        for (qsizetype i = 0; i < recipients.size(); ++i) {
            if (stopped.contains(recipients[i]))
                optedOut.append(asSent[i]);
            else
                kept.append(recipients[i]);
        }
        recipients = std::move(kept);
        if (recipients.isEmpty())
            throw DomainError(ErrorKind::invalid,
                              QStringLiteral("Tous les destinataires se sont désinscrits"));
    }

    // Each recipient's text, with the name from the request, else from the address book.
    const sms::Template message(request.text);
    const bool personal = message.hasVariables();
    QHash<QString, QString> names;
    // Request names are inserted after the address book's, so they win; a request key that does
    // not canonicalize is ignored.
    if (personal) {
        names = m_contacts.namesByNumber(caller.id);
        for (auto it = request.names.cbegin(); it != request.names.cend(); ++it)
            if (const auto canonical = phone::canonical(it.key()))
                names.insert(*canonical, it.value());
    }
    QList<Campaigns::Recipient> outgoing;
    outgoing.reserve(recipients.size());
    // Recipients without a name (most of a large send) share one text, resolved and counted once.
    const QString anonymous = personal ? message.resolve(QString()) : request.text;
    const qint64 anonymousChars = sms::codePoints(anonymous);
    const qint64 anonymousSegments = sms::segments(anonymous);
    qint64 charge = 0;
    // The charge is the sum of the segments: two recipients of 1 and 2 segments cost 3 credits.
    for (const QString& to : recipients) {
        // Without variables `names` stays empty, so every recipient takes the request text
        // unchanged.
        const auto name = personal ? names.constFind(to) : names.cend();
        if (name != names.cend()) {
            const QString text = message.resolve(*name);
            outgoing.append({to, text, sms::codePoints(text), sms::segments(text)});
        } else {
            outgoing.append({to, anonymous, anonymousChars, anonymousSegments});
        }
        charge += outgoing.last().segments;
    }

    const QString now = isoUtc(m_clock.now());
    Queued queued;
    qint64 batchId = 0;
    // The balance check, debit, campaign and rows share one transaction: a DomainError thrown
    // inside leaves no debit and no campaign.
    const Ledger::Balance balance = m_db.transaction([&] {
        const Ledger::Balance current = m_ledger.balance(caller.id);
        // Expiry is compared with the clock at the moment of the check, inside the transaction.
        if (current.expiry && fromIsoUtc(*current.expiry) <= m_clock.now())
            throw DomainError(ErrorKind::noCredit,
                              QStringLiteral("Vos crédits ont expiré — rechargez pour envoyer"));
        if (charge > current.credits)
            throw DomainError(ErrorKind::noCredit,
                              QStringLiteral("Crédits insuffisants : %1 requis, %2 disponibles")
                                  .arg(charge)
                                  .arg(current.credits));
        const QString note = sendAt ? QStringLiteral("Envoi programmé (%1 destinataire(s))")
                                    : QStringLiteral("Envoi SMS (%1 destinataire(s))");
        const Ledger::Balance after =
            m_ledger.change(caller.id, -charge, Ledger::Kind::debit, note.arg(outgoing.size()));
        // The campaign is created first because its id is bound as batch_id on every message row.
        batchId = m_campaigns.create(caller.id, request.text, senderName, sendAt, outgoing.size(),
                                     charge, now);
        // A scheduled send inserts no message rows, so `queued` stays empty and the result reports
        // 0 queued.
        if (sendAt)
            m_campaigns.storeRecipients(batchId, outgoing);
        else
            queued = insertQueued(caller.id, batchId, senderName, now, outgoing);
        return after;
    });

    SendResult result{balance, qint64(queued.size()), charge, batchId, std::nullopt, optedOut};
    // The scheduled campaign is read back after the commit so the answer shows it as stored.
    if (sendAt) result.scheduled = m_campaigns.record(batchId);
    // The answer goes first; the events follow on the next turn of the event loop.
    announce(caller.id, balance, std::move(queued), batchId, sendAt.has_value());
    return result;
}

Messages::Queued Messages::insertQueued(qint64 accountId, qint64 batchId,
                                        const std::optional<QString>& senderName,
                                        const QString& now,
                                        const QList<Campaigns::Recipient>& recipients) {
    // `ids` is filled in the order of `recipients`, so index i of both is the same message.
    Queued queued{{}, recipients, senderName, now, {}};
    queued.ids.reserve(recipients.size());
    // The statement is prepared once; account, sender name, time and batch are bound once, and
    // each recipient rebinds only positions 2 to 5 and 8.
    const auto insert = m_db.inserter(
        QStringLiteral("INSERT INTO messages (account_id, to_phone, text, char_count, "
                       "segments, status, sender_name, created_at, route, batch_id) "
                       "VALUES (?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?)"));
    insert->bind(1, accountId);
    insert->bind(6, senderName);
    insert->bind(7, now);
    insert->bind(9, batchId);
    qint64 segments = 0;
    for (const Campaigns::Recipient& r : recipients) {
        // `routes` collects each distinct route once, in first-seen order, for the queued signal.
        const QString route = m_routeOf(r.to);
        if (!queued.routes.contains(route)) queued.routes.append(route);
        insert->bind(2, r.to);
        insert->bind(3, r.text);
        insert->bind(4, r.chars);
        insert->bind(5, r.segments);
        insert->bind(8, route);
        queued.ids.append(insert->insert());
        segments += r.segments;
    }
    insert->finish();
    // The counters, daily figures and campaign count move in the caller's transaction, together
    // with the rows.
    message_counters::queued(m_db, accountId, queued.size(), segments);
    m_daily.created(accountId, now, queued.size());
    m_campaigns.queued(batchId, queued.size());
    return queued;
}

// Builds the event's message from what was inserted, without reading the database; its status is
// always "pending".
Messages::Message Messages::Queued::message(qsizetype i, qint64 batchId) const {
    const Campaigns::Recipient& r = recipients[i];
    Message m;
    m.id = ids[i];
    m.toPhone = r.to;
    m.text = r.text;
    m.charCount = r.chars;
    m.segments = r.segments;
    m.status = QStringLiteral("pending");
    m.senderName = senderName;
    m.createdAt = createdAt;
    m.batchId = batchId;
    return m;
}

void Messages::announce(qint64 accountId, std::optional<Ledger::Balance> balance, Queued queued,
                        qint64 batchId, bool statusChanged) {
    // The queued connection defers the lambda to a later turn of the event loop, so the caller
    // answers first; `queued` is moved into it.
    QMetaObject::invokeMethod(
        this,
        [this, accountId, balance, queued = std::move(queued), batchId, statusChanged] {
            // Without a balance (a start with nothing refunded) no credits event is sent.
            if (balance) m_hub.emitToAccount(accountId, events::creditsUpdate, balance->toJson());
            // Messages are only turned into JSON events when the account has a listener, which
            // spares a large send thousands of objects.
            if (m_hub.isListening(accountId))
                for (qsizetype i = 0; i < queued.size(); ++i)
                    m_hub.emitToAccount(accountId, events::messageNew,
                                        queued.message(i, batchId).toJson());
            // The first set is the campaigns that gained messages, the second the campaigns whose
            // status changed.
            m_campaigns.publish(queued.size() == 0 ? QSet<qint64>{} : QSet<qint64>{batchId},
                                statusChanged ? QSet<qint64>{batchId} : QSet<qint64>{});
            // With nothing queued (a scheduled creation, a refused start, or every recipient opted
            // out) neither admin stats nor the queued signal are sent.
            if (queued.size() == 0) return;
            m_hub.adminStatsChanged();
            Q_EMIT this->queued(queued.routes);
        },
        Qt::QueuedConnection);
}

void Messages::startScheduledSends() {
    // The first call starts the timer; later calls come from its timeout and leave it running.
    if (!m_scheduler.isActive()) m_scheduler.start();
    try {
        // At most 50 due campaigns per tick; an exception ends this tick, and the campaigns after
        // it wait for the next one.
        for (const qint64 id : m_campaigns.due(50)) startScheduled(id);
    } catch (const std::exception& e) {
        // Still "scheduled" (its transaction rolled back): tried again at the next check.
        qWarning("scheduled sends: %s", e.what());
    }
}

bool Messages::startScheduled(qint64 campaignId) {
    const QString now = isoUtc(m_clock.now());
    std::optional<Campaigns::Record> started;
    std::optional<Ledger::Balance> refunded;
    Queued queued;
    bool refused = false;
    m_db.transaction([&] {
        // Exactly one server starts it: the one whose UPDATE moved it; a cancelled one stays.
        if (!m_campaigns.claim(campaignId)) return;
        started = m_campaigns.record(campaignId);
        // The sender name is the account's at the start too: one withdrawn since (perhaps given
        // to another client) sends nothing, and everything comes back.
        if (started->senderName &&
            !m_senders.isApproved(started->accountId, *started->senderName)) {
            m_campaigns.refuse(campaignId);
            refunded = m_ledger.change(started->accountId, started->segments, Ledger::Kind::refund,
                                       QStringLiteral("Nom d’expéditeur retiré"));
            refused = true;
            return;
        }
        QList<Campaigns::Recipient> recipients = m_campaigns.takeRecipients(campaignId);
        // The numbers that opted out since the send was scheduled are not sent to, and what they
        // were charged comes back.
        QStringList numbers;
        for (const Campaigns::Recipient& r : recipients) numbers.append(r.to);
        // Recipients of 1, 2 and 1 segments with the second opted out give a refund of 2, one
        // skipped and two kept.
        if (const QSet<QString> stopped = m_optOuts.filter(started->accountId, numbers);
            !stopped.isEmpty()) {
            qint64 refund = 0;
            qsizetype skipped = 0;
            QList<Campaigns::Recipient> kept;
            for (const Campaigns::Recipient& r : recipients) {
                if (stopped.contains(r.to)) {
                    refund += r.segments;
                    ++skipped;
                } else {
                    kept.append(r);
                }
            }
            recipients = std::move(kept);
            m_campaigns.optedOut(campaignId, skipped);
            refunded =
                m_ledger.refund(started->accountId, refund,
                                QStringLiteral("%1 destinataire(s) désinscrit(s)").arg(skipped));
        }
        // With every recipient opted out, no message row is inserted and the counters receive
        // zero.
        queued = insertQueued(started->accountId, campaignId, started->senderName, now, recipients);
    });
    if (!started) return false;
    // statusChanged is true because the campaign left its scheduled state.
    announce(started->accountId, refunded, std::move(queued), campaignId, true);
    // A refused start queues nothing, so announce returns before adminStatsChanged and it is
    // called here instead.
    if (refused) m_hub.adminStatsChanged();
    return true;
}

void Messages::importPast(qint64 accountId, const QList<Message>& past) {
    m_db.transaction([&] {
        // The counters row is created once before the loop, inside the import's transaction.
        message_counters::ensure(m_db, accountId);
        qint64 segments = 0;
        for (const Message& m : past) {
            // Settled history: nothing here is ever handed to a gateway, nor awaits a receipt.
            if (m.status == QLatin1String("pending"))
                throw std::logic_error("a past message cannot wait to be sent");
            m_db.insert(QStringLiteral("INSERT INTO messages (account_id, to_phone, text, "
                                       "char_count, segments, status, "
                                       "orange_status, sender_name, created_at, updated_at) VALUES "
                                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        {accountId, m.toPhone, m.text, m.charCount, m.segments, m.status,
                         nullable(m.orangeStatus), nullable(m.senderName), m.createdAt,
                         nullable(m.updatedAt)});
            // A past "sent" message awaits no receipt, so it is counted as unreported; any other
            // status text that ofStatus rejects aborts the import.
            const auto column = m.status == QLatin1String("sent")
                                    ? message_counters::Column::unreported
                                    : message_counters::ofStatus(m.status);
            // Counting it as queued and then moving it from pending keeps total and segments in
            // step, exactly as a live send would.
            message_counters::queued(m_db, accountId, 1, m.segments);
            message_counters::move(m_db, accountId, message_counters::Column::pending, column);
            m_daily.created(accountId, m.createdAt, 1);
            m_daily.moved(accountId, m.createdAt, QStringLiteral("pending"), m.status);
            segments += m.segments;
        }
        // The summed segments are debited in one ledger entry; the balance and expiry checks that
        // send makes are not made here.
        m_ledger.change(accountId, -segments, Ledger::Kind::debit,
                        QStringLiteral("Envoi SMS (%1 destinataire(s))").arg(past.size()));
    });
}

QList<Messages::Message> Messages::history(qint64 accountId, int limit,
                                           std::optional<qint64> before) {
    QList<Message> list;
    QList<Row> rows;
    // Keyset paging on (created_at, id): an anchor (t, 42) returns rows at t with a smaller id,
    // then earlier times, so ties on the time never repeat or skip a row.
    if (before) {
        const auto anchor = m_db.one(
            QStringLiteral("SELECT created_at, id FROM messages WHERE id = ? AND account_id = ?"),
            {*before, accountId});
        if (!anchor)  // unknown, or another account's: both unknown to the caller
            throw DomainError(ErrorKind::notFound, QStringLiteral("Message introuvable"));
        rows = m_db.all(
            QStringLiteral(
                "SELECT %1 FROM messages WHERE account_id = ? AND (created_at, id) < (?, ?) "
                "ORDER BY created_at DESC, id DESC LIMIT ?")
                .arg(kColumns),
            {accountId, anchor->text(0), anchor->integer(1), limit});
    } else {
        rows = m_db.all(QStringLiteral("SELECT %1 FROM messages WHERE account_id = ? ORDER BY "
                                       "created_at DESC, id DESC LIMIT ?")
                            .arg(kColumns),
                        {accountId, limit});
    }
    for (const Row& row : rows) list.append(readMessage(row));
    return list;
}

Messages::Message Messages::message(qint64 accountId, qint64 id) {
    const auto row = m_db.one(
        QStringLiteral("SELECT %1 FROM messages WHERE id = ? AND account_id = ?").arg(kColumns),
        {id, accountId});
    if (!row) throw DomainError(ErrorKind::notFound, QStringLiteral("Message introuvable"));
    return readMessage(*row);
}

Messages::Totals Messages::totals() {
    // COALESCE gives 0, not NULL, when no account has counters yet.
    const auto row = m_db.one(QStringLiteral(
        "SELECT COALESCE(SUM(total), 0), COALESCE(SUM(delivered), 0) FROM message_counters"));
    return Totals{row->integer(0), row->integer(1)};
}

Messages::Counters Messages::counters(qint64 accountId) {
    const auto row = m_db.one(
        QStringLiteral("SELECT total, pending, sent, delivered, failed, uncertain, unreported, "
                       "segments FROM message_counters WHERE account_id = ?"),
        {accountId});
    // An account with no counters row gets a default-constructed Counters.
    if (!row) return {};
    return Counters{row->integer(0), row->integer(1), row->integer(2), row->integer(3),
                    row->integer(4), row->integer(5), row->integer(6), row->integer(7)};
}

QJsonObject Messages::dashboard(const Account& caller) {
    const Ledger::Balance balance = m_ledger.balance(caller.id);
    const Counters c = counters(caller.id);
    QJsonArray recent;
    // The five most recent messages, newest first, with the same ordering as history.
    for (const Message& m : history(caller.id, 5, std::nullopt)) recent.append(m.toJson());
    return QJsonObject{
        {QStringLiteral("credits"), balance.credits},
        {QStringLiteral("credits_expiry"), jsonText(balance.expiry)},
        {QStringLiteral("total_sent"), c.total},
        {QStringLiteral("delivered"), c.delivered},
        {QStringLiteral("in_flight"), c.inFlight()},
        {QStringLiteral("failed"), c.failed},
        {QStringLiteral("segments_used"), c.segments},
        {QStringLiteral("pending_senders"), m_senders.pendingCount(caller.id)},
        {QStringLiteral("recent_messages"), recent},
        {QStringLiteral("default_sender_name"), m_settings.defaultSender},
    };
}
