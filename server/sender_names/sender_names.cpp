/*
 * Keeps each client's sender names through a request, review and removal cycle, reading and
 * writing the sender_names table through the shared Database and announcing each change through
 * the RealtimeHub. Client calls such as list, request, rename and withdraw go through the two-key
 * byId, so one account never reaches another's rows, while moderation calls use the id-only byId.
 * Uniqueness is kept on a case-folded name_key: a pending or approved name blocks the same key for
 * everyone, a rejected one blocks nothing. Changes that check and then write run inside one
 * database transaction, and the hub is told only after that transaction has returned.
 */
#include "sender_names/sender_names.h"

#include <QRegularExpression>

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/time_text.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "storage/database.h"

namespace {

// Shared head of every Sender query; callers append a WHERE clause and ordering. The column order
// here is the index order readSender reads, and the reviewer is a LEFT JOIN because an undecided
// or server-decided name has no reviewer row.
const QString kSelect = QStringLiteral(
    "SELECT s.id, s.account_id, s.name, s.status, s.reject_reason, s.created_at, r.name, a.name, "
    "a.email "
    "FROM sender_names s JOIN accounts a ON a.id = s.account_id LEFT JOIN accounts r ON r.id = "
    "s.reviewer_id ");

// Indexes 6 to 8 come from the two joins: 6 is the reviewer's name, which may be null, and 7 and 8
// are the owning account's name and email.
SenderNames::Sender readSender(const Row& row) {
    SenderNames::Sender s;
    s.id = row.integer(0);
    s.accountId = row.integer(1);
    s.name = row.text(2);
    s.status = row.text(3);
    s.rejectReason = row.optionalText(4);
    s.createdAt = row.text(5);
    s.reviewerName = row.optionalText(6);
    s.clientName = row.text(7);
    s.clientEmail = row.text(8);
    return s;
}

// A missing value becomes JSON null rather than an absent key, so clients always see the field.
QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Case folding makes "Promo", "PROMO" and "promo" share one key, both in name_key and against the
// default sender.
QString keyOf(const QString& name) {
    return name.toCaseFolded();
}

DomainError notFound() {
    return DomainError(ErrorKind::notFound, QStringLiteral("Nom d’expéditeur introuvable"));
}

}  // namespace

// The client view leaves out the owner's id, name and email, which the client already knows, and
// shows who reviewed the name.
QJsonObject SenderNames::Sender::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("reject_reason"), jsonText(rejectReason)},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("reviewer_name"), jsonText(reviewerName)}};
}

// The moderators' view adds the owner (user_id, client_name, client_email) and leaves out the
// reviewer.
QJsonObject SenderNames::Sender::toAdminJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("user_id"), accountId},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("reject_reason"), jsonText(rejectReason)},
                       {QStringLiteral("client_name"), clientName},
                       {QStringLiteral("client_email"), clientEmail},
                       {QStringLiteral("created_at"), createdAt}};
}

QString SenderNames::validName(const QString& text) {
    // Trimming happens before the match, so surrounding spaces neither count toward the 3 to 11
    // limit nor fail the rule. For example, "  Shop 24 " becomes "Shop 24", which is 7 characters
    // and passes. "AB" fails, and so does "Café" because of the accented letter.
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9 ]{3,11}$"));
    const QString name = text.trimmed();
    if (!rule.match(name).hasMatch())
        throw DomainError(
            ErrorKind::invalid,
            QStringLiteral(
                "Le nom d’expéditeur doit faire 3 à 11 caractères (lettres, chiffres, espaces)"));
    return name;
}

void SenderNames::checkFree(const QString& name, std::optional<qint64> except) {
    // The default sender is refused for every account. Rows with the same key count unless
    // rejected, and `except` lets a rename ignore its own row, so "shop" can become "Shop". With
    // no exception, the id is compared with 0.
    const bool taken = keyOf(name) == keyOf(m_defaultSender) ||
                       m_db.one(QStringLiteral("SELECT 1 FROM sender_names WHERE name_key = ? AND "
                                               "status <> 'rejected' AND id <> ?"),
                                {keyOf(name), except.value_or(0)});
    if (taken)
        throw DomainError(ErrorKind::conflict, QStringLiteral("Ce nom d’expéditeur est déjà pris"));
}

QList<SenderNames::Sender> SenderNames::list(qint64 accountId) {
    QList<Sender> senders;
    for (const Row& row : m_db.all(
             kSelect +
                 QStringLiteral("WHERE s.account_id = ? ORDER BY s.created_at DESC, s.id DESC"),
             {accountId}))
        senders.append(readSender(row));
    return senders;
}

SenderNames::Sender SenderNames::byId(qint64 accountId, qint64 id) {
    const auto row =
        m_db.one(kSelect + QStringLiteral("WHERE s.id = ? AND s.account_id = ?"), {id, accountId});
    if (!row) throw notFound();
    return readSender(*row);
}

SenderNames::Sender SenderNames::request(qint64 accountId, const QString& text) {
    const QString name = validName(text);
    // The free-name check, the pending count and the insert share one transaction, so the checks
    // hold for the row written. The re-read through byId returns the row with its joined client
    // fields.
    const Sender sender = m_db.transaction([&] {
        checkFree(name, std::nullopt);
        if (pendingCount(accountId) >= maxPending)
            throw DomainError(ErrorKind::conflict,
                              QStringLiteral("Vous avez déjà 3 demandes en attente"));
        const qint64 id =
            m_db.insert(QStringLiteral("INSERT INTO sender_names (account_id, name, name_key, "
                                       "status, created_at) VALUES (?, ?, ?, 'pending', ?)"),
                        {accountId, name, keyOf(name), isoUtc(m_clock.now())});
        return byId(accountId, id);
    });
    // Reached only when the transaction returned, so administrators hear only of a stored request.
    m_hub.emitToAdmins(events::adminNewSender, sender.toAdminJson());
    m_hub.adminStatsChanged();
    return sender;
}

SenderNames::Sender SenderNames::rename(qint64 accountId, qint64 id, const QString& text) {
    // The status is checked before the transaction. Validation follows, so an unknown id answers
    // notFound before any naming error.
    const Sender current = byId(accountId, id);
    if (current.status != QLatin1String("pending"))
        throw DomainError(ErrorKind::conflict,
                          QStringLiteral("Seuls les noms en attente peuvent être modifiés"));
    const QString name = validName(text);
    const Sender sender = m_db.transaction([&] {
        checkFree(name, id);
        m_db.run(QStringLiteral("UPDATE sender_names SET name = ?, name_key = ? WHERE id = ?"),
                 {name, keyOf(name), id});
        return byId(accountId, id);
    });
    // The same event as a new request, so moderators see the renamed request again.
    m_hub.emitToAdmins(events::adminNewSender, sender.toAdminJson());
    return sender;
}

void SenderNames::withdraw(qint64 accountId, qint64 id) {
    const Sender current = byId(accountId, id);
    if (current.status != QLatin1String("pending"))
        throw DomainError(ErrorKind::conflict,
                          QStringLiteral("Seuls les noms en attente peuvent être supprimés"));
    // The delete repeats the pending condition, so a name decided after the check above is left in
    // place.
    m_db.run(QStringLiteral("DELETE FROM sender_names WHERE id = ? AND status = 'pending'"), {id});
    m_hub.adminStatsChanged();
}

// Nothing is returned both for an unknown id and for a name that is not approved, so callers
// cannot tell another account's id from a pending one.
std::optional<QString> SenderNames::approvedName(qint64 accountId, qint64 id) {
    const auto row = m_db.one(QStringLiteral("SELECT name FROM sender_names WHERE id = ? AND "
                                             "account_id = ? AND status = 'approved'"),
                              {id, accountId});
    if (!row) return std::nullopt;
    return row->text(0);
}

// Compares the stored name as given, not the case-folded key, and reads the current row. A name
// removed, renamed or moved to another account therefore stops matching.
bool SenderNames::isApproved(qint64 accountId, const QString& name) {
    return m_db
        .one(QStringLiteral("SELECT 1 FROM sender_names WHERE account_id = ? AND status = "
                            "'approved' AND name = ?"),
             {accountId, name})
        .has_value();
}

qint64 SenderNames::pendingCount() {
    return m_db.integer(
        QStringLiteral("SELECT COUNT(*) FROM sender_names WHERE status = 'pending'"));
}

qint64 SenderNames::pendingCount(qint64 accountId) {
    return m_db.integer(
        QStringLiteral(
            "SELECT COUNT(*) FROM sender_names WHERE account_id = ? AND status = 'pending'"),
        {accountId});
}

SenderNames::Sender SenderNames::byId(qint64 id) {
    const auto row = m_db.one(kSelect + QStringLiteral("WHERE s.id = ?"), {id});
    if (!row) throw notFound();
    return readSender(*row);
}

// Pending requests come oldest first, so the longest-waiting is reviewed first; the other lists
// come newest first. Any other status is refused before a query runs.
QList<SenderNames::Sender> SenderNames::listForReview(const QString& status, int limit) {
    QString where;
    if (status == QLatin1String("pending"))
        where = QStringLiteral("WHERE s.status = 'pending' ORDER BY s.created_at, s.id");
    else if (status == QLatin1String("approved") || status == QLatin1String("rejected"))
        where = QStringLiteral("WHERE s.status = ? ORDER BY s.created_at DESC, s.id DESC");
    else if (status == QLatin1String("all"))
        where = QStringLiteral("ORDER BY s.created_at DESC, s.id DESC");
    else
        throw DomainError(ErrorKind::invalid, QStringLiteral("Statut inconnu : ") + status);
    // Only the "approved" and "rejected" clauses hold a placeholder. The limit always binds last
    // to match the appended LIMIT, so "rejected" binds {"rejected", limit} and "all" binds
    // {limit}.
    QVariantList arguments = where.contains(u'?') ? QVariantList{status} : QVariantList{};
    arguments.append(limit);
    QList<Sender> senders;
    for (const Row& row : m_db.all(kSelect + where + QStringLiteral(" LIMIT ?"), arguments))
        senders.append(readSender(row));
    return senders;
}

// Sends the owner the name's new status and any reject reason, with null when there is none.
void SenderNames::tellOwner(const Sender& sender) {
    m_hub.emitToAccount(sender.accountId, events::senderStatus,
                        QJsonObject{{QStringLiteral("id"), sender.id},
                                    {QStringLiteral("name"), sender.name},
                                    {QStringLiteral("status"), sender.status},
                                    {QStringLiteral("reason"), jsonText(sender.rejectReason)}});
}

SenderNames::Sender SenderNames::decide(qint64 id, std::optional<qint64> reviewerId,
                                        const QString& status,
                                        const std::optional<QString>& reason) {
    // The status is checked by the update itself, so two decisions at once make one.
    const qint64 changed = m_db.run(
        QStringLiteral("UPDATE sender_names SET status = ?, reject_reason = ?, reviewer_id = ?, "
                       "reviewed_at = ? WHERE id = ? AND status = 'pending'"),
        {status, nullable(reason), nullable(reviewerId), isoUtc(m_clock.now()), id});
    // Read before the changed count is checked, so an unknown id raises notFound and an id already
    // decided raises conflict. When two moderators decide at once, the second one's update matches
    // no row and it gets the conflict.
    const Sender sender = byId(id);
    if (changed == 0)
        throw DomainError(ErrorKind::conflict, QStringLiteral("Cette demande a déjà été traitée"));
    tellOwner(sender);
    m_hub.adminStatsChanged();
    return sender;
}

SenderNames::Sender SenderNames::approve(qint64 id, std::optional<qint64> reviewerId) {
    return decide(id, reviewerId, QStringLiteral("approved"), std::nullopt);
}

SenderNames::Sender SenderNames::reject(qint64 id, std::optional<qint64> reviewerId,
                                        const QString& reason) {
    // The 200-character limit applies after trimming. A reason of only spaces becomes an empty
    // string and is stored as null.
    const QString text = reason.trimmed();
    if (text.size() > 200)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le motif ne doit pas dépasser 200 caractères"));
    return decide(id, reviewerId, QStringLiteral("rejected"),
                  text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

// Works on any status and, unlike rename, sends the owner "sender:updated" rather than a status
// change. It does not signal the administrators' counters.
SenderNames::Sender SenderNames::renameByAdmin(qint64 id, const QString& text) {
    const QString name = validName(text);
    const Sender sender = m_db.transaction([&] {
        byId(id);  // 404 before the naming conflict
        checkFree(name, id);
        m_db.run(QStringLiteral("UPDATE sender_names SET name = ?, name_key = ? WHERE id = ?"),
                 {name, keyOf(name), id});
        return byId(id);
    });
    m_hub.emitToAccount(
        sender.accountId, events::senderUpdated,
        QJsonObject{{QStringLiteral("id"), sender.id}, {QStringLiteral("name"), sender.name}});
    return sender;
}

void SenderNames::remove(qint64 id) {
    // Read first so the owner and name are still known for the event after the row is gone. A
    // delete of zero rows means another call removed it in between.
    const Sender sender = byId(id);
    if (m_db.run(QStringLiteral("DELETE FROM sender_names WHERE id = ?"), {id}) == 0)
        throw notFound();
    m_hub.emitToAccount(
        sender.accountId, events::senderDeleted,
        QJsonObject{{QStringLiteral("id"), sender.id}, {QStringLiteral("name"), sender.name}});
    m_hub.adminStatsChanged();
}

// Skips the pending step. The row is written as approved with reviewed_at and created_at set to
// the same instant.
SenderNames::Sender SenderNames::createApproved(qint64 accountId, const QString& text,
                                                qint64 reviewerId) {
    const QString name = validName(text);
    const Sender sender = m_db.transaction([&] {
        // Only accounts with the client role may receive a name, so an administrator's id answers
        // "Client introuvable".
        if (!m_db.one(QStringLiteral("SELECT 1 FROM accounts WHERE id = ? AND role = 'client'"),
                      {accountId}))
            throw DomainError(ErrorKind::notFound, QStringLiteral("Client introuvable"));
        checkFree(name, std::nullopt);
        const QString at = isoUtc(m_clock.now());
        const qint64 id = m_db.insert(
            QStringLiteral("INSERT INTO sender_names (account_id, name, name_key, status, "
                           "reviewer_id, reviewed_at, created_at) "
                           "VALUES (?, ?, ?, 'approved', ?, ?, ?)"),
            {accountId, name, keyOf(name), reviewerId, at, at});
        return byId(id);
    });
    // The owner receives a status event as if a request had been approved.
    tellOwner(sender);
    return sender;
}
