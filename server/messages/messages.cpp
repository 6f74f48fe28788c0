#include "messages/messages.h"

#include <QJsonArray>
#include <QSet>

#include "accounts/account.h"
#include "contacts/contacts.h"
#include "core/clock.h"
#include "core/domain_error.h"
#include "core/phone.h"
#include "core/server_settings.h"
#include "core/time_text.h"
#include "protocol/sms_text.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "sender_names/sender_names.h"
#include "storage/database.h"

namespace {

const QString kColumns = QStringLiteral(
    "id, to_phone, text, char_count, segments, status, orange_status, sender_name, created_at, "
    "updated_at");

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
    return m;
}

QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// The counter column of each status (a fixed set: never built from input).
QString counterColumn(const QString& status) {
    static const QSet<QString> known{QStringLiteral("pending"), QStringLiteral("sent"),
                                     QStringLiteral("delivered"), QStringLiteral("failed"),
                                     QStringLiteral("uncertain")};
    Q_ASSERT(known.contains(status));
    return known.contains(status) ? status : QString();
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
                       {QStringLiteral("updated_at"), jsonText(updatedAt)}};
}

Messages::Messages(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger, Contacts& contacts,
                   SenderNames& senders, const ServerSettings& settings, QObject* parent)
    : QObject(parent),
      m_db(db),
      m_clock(clock),
      m_hub(hub),
      m_ledger(ledger),
      m_contacts(contacts),
      m_senders(senders),
      m_settings(settings),
      m_daily(db) {}

Messages::SendResult Messages::send(const Account& caller, const SendRequest& request) {
    // Recipients: each valid number once, in order; the first invalid ones named in the refusal.
    if (request.to.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Ajoutez au moins un destinataire"));
    QStringList recipients;
    QSet<QString> seen;
    QStringList invalid;
    for (const QString& number : request.to) {
        const auto canonical = phone::canonical(number);
        const QString key = canonical.value_or(QStringLiteral("?") + number.trimmed());
        if (seen.contains(key)) continue;
        seen.insert(key);
        if (canonical)
            recipients.append(*canonical);
        else
            invalid.append(number);
    }
    if (seen.size() > maxRecipients)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Trop de destinataires (10 000 maximum)"));
    if (request.text.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le message est vide"));
    if (sms::codePoints(request.text) > maxLength)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Message trop long (320 caractères maximum)"));
    if (!invalid.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Numéro invalide : ") +
                                                  invalid.mid(0, 5).join(QStringLiteral(", ")));
    std::optional<QString> senderName;
    if (request.senderNameId) {
        senderName = m_senders.approvedName(caller.id, *request.senderNameId);
        if (!senderName)
            throw DomainError(ErrorKind::invalid, QStringLiteral("Nom d’expéditeur non autorisé"));
    }

    // Each recipient's text, with the name from the request, else from the address book.
    const sms::Template message(request.text);
    const bool personal = message.hasVariables();
    QHash<QString, QString> names;
    if (personal) {
        names = m_contacts.namesByNumber(caller.id);
        for (auto it = request.names.cbegin(); it != request.names.cend(); ++it)
            if (const auto canonical = phone::canonical(it.key()))
                names.insert(*canonical, it.value());
    }
    struct Outgoing {
        QString to;
        QString text;
        qint64 chars;
        qint64 segments;
    };
    QList<Outgoing> outgoing;
    outgoing.reserve(recipients.size());
    const qint64 plainChars = sms::codePoints(request.text);
    const qint64 plainSegments = sms::segments(request.text);
    qint64 charge = 0;
    for (const QString& to : recipients) {
        if (personal) {
            const QString text = message.resolve(names.value(to));
            outgoing.append({to, text, sms::codePoints(text), sms::segments(text)});
        } else {
            outgoing.append({to, request.text, plainChars, plainSegments});
        }
        charge += outgoing.last().segments;
    }

    const QString now = isoUtc(m_clock.now());
    QList<Message> created;
    created.reserve(outgoing.size());
    const Ledger::Balance balance = m_db.transaction([&] {
        const Ledger::Balance current = m_ledger.balance(caller.id);
        if (current.expiry && fromIsoUtc(*current.expiry) <= m_clock.now())
            throw DomainError(ErrorKind::noCredit,
                              QStringLiteral("Vos crédits ont expiré — rechargez pour envoyer"));
        if (charge > current.credits)
            throw DomainError(ErrorKind::noCredit,
                              QStringLiteral("Crédits insuffisants : %1 requis, %2 disponibles")
                                  .arg(charge)
                                  .arg(current.credits));
        const Ledger::Balance after =
            m_ledger.change(caller.id, -charge, QStringLiteral("debit"),
                            QStringLiteral("Envoi SMS (%1 destinataire(s))").arg(outgoing.size()));
        const auto insert =
            m_db.inserter(QStringLiteral("INSERT INTO messages (account_id, to_phone, text, "
                                         "char_count, segments, status, sender_name, created_at) "
                                         "VALUES (?, ?, ?, ?, ?, 'pending', ?, ?)"));
        insert->bind(1, caller.id);
        insert->bind(6, senderName);
        insert->bind(7, now);
        for (const Outgoing& o : outgoing) {
            insert->bind(2, o.to);
            insert->bind(3, o.text);
            insert->bind(4, o.chars);
            insert->bind(5, o.segments);
            Message m;
            m.id = insert->insert();
            m.toPhone = o.to;
            m.text = o.text;
            m.charCount = o.chars;
            m.segments = o.segments;
            m.status = QStringLiteral("pending");
            m.senderName = senderName;
            m.createdAt = now;
            created.append(std::move(m));
        }
        m_db.run(QStringLiteral("INSERT OR IGNORE INTO message_counters (account_id) VALUES (?)"),
                 {caller.id});
        m_db.run(QStringLiteral("UPDATE message_counters SET total = total + ?, pending = pending "
                                "+ ?, segments = segments + ? "
                                "WHERE account_id = ?"),
                 {qint64(created.size()), qint64(created.size()), charge, caller.id});
        m_daily.created(caller.id, now, created.size());
        return after;
    });

    // The answer goes first; the events follow on the next turn of the event loop.
    const qint64 accountId = caller.id;
    QMetaObject::invokeMethod(
        this,
        [this, accountId, balance, created = std::move(created)] {
            m_hub.emitToAccount(accountId, events::creditsUpdate, balance.toJson());
            if (m_hub.isListening(accountId))
                for (const Message& m : created)
                    m_hub.emitToAccount(accountId, events::messageNew, m.toJson());
            m_hub.adminStatsChanged();
            if (!created.isEmpty()) Q_EMIT queued(created.first().id);
        },
        Qt::QueuedConnection);
    return SendResult{balance, qint64(outgoing.size()), charge};
}

void Messages::importPast(qint64 accountId, const QList<Message>& past) {
    m_db.transaction([&] {
        m_db.run(QStringLiteral("INSERT OR IGNORE INTO message_counters (account_id) VALUES (?)"),
                 {accountId});
        qint64 segments = 0;
        for (const Message& m : past) {
            m_db.insert(QStringLiteral("INSERT INTO messages (account_id, to_phone, text, "
                                       "char_count, segments, status, "
                                       "orange_status, sender_name, created_at, updated_at) VALUES "
                                       "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                        {accountId, m.toPhone, m.text, m.charCount, m.segments, m.status,
                         nullable(m.orangeStatus), nullable(m.senderName), m.createdAt,
                         nullable(m.updatedAt)});
            m_db.run(QStringLiteral("UPDATE message_counters SET total = total + 1, %1 = %1 + 1, "
                                    "segments = segments + ? "
                                    "WHERE account_id = ?")
                         .arg(counterColumn(m.status)),
                     {m.segments, accountId});
            m_daily.created(accountId, m.createdAt, 1);
            m_daily.moved(accountId, m.createdAt, QStringLiteral("pending"), m.status);
            segments += m.segments;
        }
        m_ledger.change(accountId, -segments, QStringLiteral("debit"),
                        QStringLiteral("Envoi SMS (%1 destinataire(s))").arg(past.size()));
    });
}

QList<Messages::Message> Messages::history(qint64 accountId, int limit,
                                           std::optional<qint64> before) {
    QList<Message> list;
    QList<Row> rows;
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

Messages::Totals Messages::totals() {
    const auto row = m_db.one(QStringLiteral(
        "SELECT COALESCE(SUM(total), 0), COALESCE(SUM(delivered), 0) FROM message_counters"));
    return Totals{row->integer(0), row->integer(1)};
}

Messages::Counters Messages::counters(qint64 accountId) {
    const auto row = m_db.one(
        QStringLiteral("SELECT total, pending, sent, delivered, failed, uncertain, segments "
                       "FROM message_counters WHERE account_id = ?"),
        {accountId});
    if (!row) return {};
    return Counters{row->integer(0), row->integer(1), row->integer(2), row->integer(3),
                    row->integer(4), row->integer(5), row->integer(6)};
}

QJsonObject Messages::dashboard(const Account& caller) {
    const Ledger::Balance balance = m_ledger.balance(caller.id);
    const Counters c = counters(caller.id);
    QJsonArray recent;
    for (const Message& m : history(caller.id, 5, std::nullopt)) recent.append(m.toJson());
    return QJsonObject{
        {QStringLiteral("credits"), balance.credits},
        {QStringLiteral("credits_expiry"), jsonText(balance.expiry)},
        {QStringLiteral("total_sent"), c.total},
        {QStringLiteral("delivered"), c.delivered},
        {QStringLiteral("in_flight"), c.pending + c.sent + c.uncertain},
        {QStringLiteral("failed"), c.failed},
        {QStringLiteral("segments_used"), c.segments},
        {QStringLiteral("pending_senders"), m_senders.pendingCount(caller.id)},
        {QStringLiteral("recent_messages"), recent},
        {QStringLiteral("default_sender_name"), m_settings.defaultSender},
    };
}

QList<Messages::Outbound> Messages::claimWaiting(int limit, qint64& from) {
    QList<Outbound> claimed;
    if (limit <= 0) return claimed;
    m_db.transaction([&] {
        const QList<Row> rows = m_db.all(
            QStringLiteral("SELECT id, to_phone, text, sender_name, segments FROM messages "
                           "WHERE id >= ? AND status = 'pending' AND submit_started_at IS NULL "
                           "ORDER BY id LIMIT ?"),
            {from, limit});
        if (rows.isEmpty()) return;
        const QString now = isoUtc(m_clock.now());
        for (const Row& row : rows) {
            m_db.run(QStringLiteral("UPDATE messages SET submit_started_at = ? WHERE id = ?"),
                     {now, row.integer(0)});
            claimed.append(Outbound{row.integer(0), row.text(1), row.text(2), row.optionalText(3),
                                    int(row.integer(4))});
        }
        from = claimed.last().id + 1;
    });
    return claimed;
}

qint64 Messages::firstWaiting() {
    return m_db.integer(
        QStringLiteral(
            "SELECT MIN(id) FROM messages WHERE status = 'pending' AND submit_started_at IS NULL"),
        {}, std::numeric_limits<qint64>::max());
}

void Messages::markInterruptedUncertain() {
    m_db.transaction([&] {
        const QList<Row> rows = m_db.all(QStringLiteral(
            "SELECT account_id, created_at, COUNT(*) FROM messages WHERE status = 'pending' AND "
            "submit_started_at IS NOT NULL GROUP BY account_id, created_at"));
        if (rows.isEmpty()) return;
        m_db.run(QStringLiteral("UPDATE messages SET status = 'uncertain', updated_at = ? "
                                "WHERE status = 'pending' AND submit_started_at IS NOT NULL"),
                 {isoUtc(m_clock.now())});
        for (const Row& row : rows) {
            bumpCounters(row.integer(0), QStringLiteral("pending"), QStringLiteral("uncertain"),
                         row.integer(2));
            m_daily.moved(row.integer(0), row.text(1), QStringLiteral("pending"),
                          QStringLiteral("uncertain"), row.integer(2));
        }
    });
}

QStringList Messages::awaitingReports() {
    QStringList references;
    for (const Row& row : m_db.all(QStringLiteral(
             "SELECT gateway_ref FROM messages WHERE status = 'sent' AND gateway_ref IS NOT NULL")))
        references.append(row.text(0));
    return references;
}

void Messages::bumpCounters(qint64 accountId, const QString& from, const QString& to,
                            qint64 count) {
    const QString a = counterColumn(from);
    const QString b = counterColumn(to);
    m_db.run(
        QStringLiteral("UPDATE message_counters SET %1 = %1 - ?, %2 = %2 + ? WHERE account_id = ?")
            .arg(a, b),
        {count, count, accountId});
}

QList<Messages::Change> Messages::apply(const QList<Change>& changes) {
    struct Update {
        qint64 accountId;
        QJsonObject payload;
    };
    QList<Update> updates;
    QList<Change> unmatched;
    QHash<qint64, Ledger::Balance> refunded;
    const QString now = isoUtc(m_clock.now());
    m_db.transaction([&] {
        for (const Change& change : changes) {
            QString from;
            QString to;
            std::optional<Row> row;
            switch (change.kind) {
                case Change::Kind::accepted:
                    from = QStringLiteral("pending");
                    to = QStringLiteral("sent");
                    row = m_db.one(
                        QStringLiteral(
                            "UPDATE messages SET status = 'sent', gateway_ref = ?, updated_at = ? "
                            "WHERE id = ? AND status = 'pending' RETURNING id, account_id, "
                            "segments, created_at"),
                        {change.reference, now, change.messageId});
                    break;
                case Change::Kind::refused:
                    from = QStringLiteral("pending");
                    to = QStringLiteral("failed");
                    row = m_db.one(QStringLiteral("UPDATE messages SET status = 'failed', "
                                                  "orange_status = ?, updated_at = ? "
                                                  "WHERE id = ? AND status = 'pending' RETURNING "
                                                  "id, account_id, segments, created_at"),
                                   {change.text, now, change.messageId});
                    break;
                case Change::Kind::unknown:
                    from = QStringLiteral("pending");
                    to = QStringLiteral("uncertain");
                    row = m_db.one(
                        QStringLiteral("UPDATE messages SET status = 'uncertain', updated_at = ? "
                                       "WHERE id = ? AND status = 'pending' RETURNING id, "
                                       "account_id, segments, created_at"),
                        {now, change.messageId});
                    break;
                case Change::Kind::delivered:
                case Change::Kind::failed: {
                    from = QStringLiteral("sent");
                    to = change.kind == Change::Kind::delivered ? QStringLiteral("delivered")
                                                                : QStringLiteral("failed");
                    row = m_db.one(
                        QStringLiteral(
                            "UPDATE messages SET status = ?, orange_status = ?, updated_at = ? "
                            "WHERE gateway_ref = ? AND status = 'sent' RETURNING id, account_id, "
                            "segments, created_at"),
                        {to, change.text, now, change.reference});
                    if (!row &&
                        !m_db.one(QStringLiteral("SELECT 1 FROM messages WHERE gateway_ref = ?"),
                                  {change.reference}))
                        unmatched.append(change);  // its acceptance may still be on its way
                    break;
                }
            }
            if (!row) continue;  // already moved on, or its account is gone
            const qint64 accountId = row->integer(1);
            bumpCounters(accountId, from, to);
            m_daily.moved(accountId, row->text(3), from, to);
            if (change.kind == Change::Kind::refused)
                refunded[accountId] =
                    m_ledger.change(accountId, row->integer(2), QStringLiteral("debit"),
                                    QStringLiteral("Remboursement : ") + change.text);
            QJsonObject payload{{QStringLiteral("id"), row->integer(0)},
                                {QStringLiteral("status"), to},
                                {QStringLiteral("orange_status"), QJsonValue(QJsonValue::Null)},
                                {QStringLiteral("updated_at"), now}};
            if (change.kind == Change::Kind::refused || change.kind == Change::Kind::delivered ||
                change.kind == Change::Kind::failed)
                payload.insert(QStringLiteral("orange_status"), change.text);
            updates.append({accountId, payload});
        }
    });
    for (const Update& update : updates)
        m_hub.emitToAccount(update.accountId, events::messageStatus, update.payload);
    for (auto it = refunded.cbegin(); it != refunded.cend(); ++it)
        m_hub.emitToAccount(it.key(), events::creditsUpdate, it.value().toJson());
    if (!updates.isEmpty()) m_hub.adminStatsChanged();
    return unmatched;
}
