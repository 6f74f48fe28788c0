/*
 * Keeps top-up requests in topup_requests and takes each through one life. declare inserts a
 * pending row, and approve or reject decides it once through decide's conditional update.
 * retireTransfers copies taken Trans Ids to retired_transfers when an account goes. Every read
 * goes through kSelectRequest and readRequest, which join the account for its name and email.
 * Writes run inside m_db.transaction, and realtime events are emitted only after the transaction
 * returns, so a refused or failed change announces nothing.
 */
#include "topups/topups.h"

#include <QRegularExpression>

#include "accounts/account.h"
#include "core/clock.h"
#include "core/domain_error.h"
#include "core/time_text.h"
#include "realtime/events.h"
#include "realtime/realtime_hub.h"
#include "storage/database.h"

namespace {

// Column order here is the index order readRequest reads. The inner join means a request whose
// account row is gone is not found.
const QString kSelectRequest = QStringLiteral(
    "SELECT t.id, t.account_id, t.credits, t.amount_ar, t.validity_days, t.status, "
    "t.om_transfer_id, t.om_phone, t.note, t.created_at, a.name, a.email "
    "FROM topup_requests t JOIN accounts a ON a.id = t.account_id ");

Topups::Request readRequest(const Row& row) {
    Topups::Request r;
    r.id = row.integer(0);
    r.accountId = row.integer(1);
    r.credits = row.integer(2);
    r.amountAr = row.integer(3);
    r.validityDays = row.integer(4);
    r.status = row.text(5);
    r.omTransferId = row.text(6);
    // om_phone and note may be null; they stay empty optionals, which jsonText turns into JSON
    // null.
    r.omPhone = row.optionalText(7);
    r.note = row.optionalText(8);
    r.createdAt = row.text(9);
    r.clientName = row.text(10);
    r.clientEmail = row.text(11);
    return r;
}

QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// Trans Ids are compared without regard to letter case.
QString transferKey(const QString& transferId) {
    // Two Trans Ids that differ only in letter case give the same key, and that key is what the
    // duplicate checks in declare and retired_transfers compare.
    return transferId.toCaseFolded();
}

DomainError packNotFound() {
    return DomainError(ErrorKind::notFound, QStringLiteral("Forfait introuvable"));
}

}  // namespace

QJsonObject Topups::Request::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("amount_ar"), amountAr},
                       {QStringLiteral("credits"), credits},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("om_transfer_id"), omTransferId},
                       {QStringLiteral("om_phone"), jsonText(omPhone)},
                       {QStringLiteral("note"), jsonText(note)},
                       {QStringLiteral("created_at"), createdAt}};
}

QJsonObject Topups::Request::toAdminJson() const {
    QJsonObject json = toJson();
    json.insert(QStringLiteral("user_id"), accountId);
    json.insert(QStringLiteral("client_name"), clientName);
    json.insert(QStringLiteral("client_email"), clientEmail);
    return json;
}

QString Topups::validTransferId(const QString& text) {
    // The static pattern is built once. Matching is on the trimmed text, so surrounding spaces are
    // accepted and dropped from the stored value. The anchors refuse any extra character.
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z]{2}[0-9]{6}\\.[0-9]{4}\\.[A-Za-z0-9]{6}$"));
    const QString transferId = text.trimmed();
    if (!form.match(transferId).hasMatch())
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Trans Id invalide (ex : PP260804.1241.B82579)"));
    return transferId;
}

Topups::Request Topups::byId(qint64 id) {
    const auto row = m_db.one(kSelectRequest + QStringLiteral("WHERE t.id = ?"), {id});
    // The 404 thrown here is also how decide tells an unknown id from a decided one.
    if (!row) throw DomainError(ErrorKind::notFound, QStringLiteral("Demande introuvable"));
    return readRequest(*row);
}

QList<Topups::Request> Topups::requests(qint64 accountId) {
    QList<Request> list;
    // created_at is whole-second text, so requests made within the same second fall back to id
    // order, newest first.
    for (const Row& row : m_db.all(kSelectRequest + QStringLiteral("WHERE t.account_id = ? "
                                                                   "ORDER BY t.created_at DESC, "
                                                                   "t.id DESC"),
                                   {accountId}))
        list.append(readRequest(row));
    return list;
}

Topups::Request Topups::declare(const Account& caller, qint64 packId, const QString& text) {
    // Checks run in the order pack, Trans Id form, duplicate, pending count, and all of them share
    // the insert's transaction. A rejected request frees its Trans Id for a new declaration; keys
    // in retired_transfers stay taken.
    const Request request = m_db.transaction([&] {
        const auto chosen = m_packs.offeredById(packId);
        if (!chosen) throw packNotFound();
        const QString transferId = validTransferId(text);
        const QString key = transferKey(transferId);
        if (m_db.one(QStringLiteral("SELECT 1 FROM topup_requests WHERE om_transfer_key = ? AND "
                                    "status <> 'rejected'"),
                     {key}) ||
            m_db.one(QStringLiteral("SELECT 1 FROM retired_transfers WHERE om_transfer_key = ?"),
                     {key}))
            throw DomainError(ErrorKind::conflict,
                              QStringLiteral("Ce Trans Id a déjà été utilisé"));
        // Only pending requests count: with three pending, a fourth is refused, while approved and
        // rejected ones never block.
        if (m_db.integer(QStringLiteral("SELECT COUNT(*) FROM topup_requests WHERE account_id = ? "
                                        "AND status = 'pending'"),
                         {caller.id}) >= maxPending)
            throw DomainError(
                ErrorKind::tooMany,
                QStringLiteral("Vous avez déjà 3 demandes en attente de vérification"));
        // The pack's figures are copied into the request, so later retiring of the pack leaves it
        // unchanged. The phone comes from the caller's account and may be null.
        const qint64 id = m_db.insert(
            QStringLiteral("INSERT INTO topup_requests (account_id, credit_pack_id, credits, "
                           "amount_ar, validity_days, status, om_transfer_id, om_transfer_key, "
                           "om_phone, created_at) VALUES (?, ?, ?, ?, ?, 'pending', ?, ?, ?, ?)"),
            {caller.id, chosen->id, chosen->credits, chosen->amountAr, chosen->validityDays,
             transferId, transferKey(transferId), nullable(caller.phone), isoUtc(m_clock.now())});
        // The reread supplies the joined name and email that the administrators' event carries.
        return byId(id);
    });
    m_hub.emitToAdmins(events::adminNewTopup, request.toAdminJson());
    m_hub.adminStatsChanged();
    return request;
}

QList<Topups::Request> Topups::byStatus(const QString& status, int limit) {
    QString order;
    // The status is bound as a parameter only after matching one of the three names. Pending
    // requests come oldest first, as a queue.
    if (status == QLatin1String("pending"))
        order = QStringLiteral("ORDER BY t.created_at, t.id");
    else if (status == QLatin1String("approved") || status == QLatin1String("rejected"))
        order = QStringLiteral("ORDER BY t.created_at DESC, t.id DESC");
    else
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Statut invalide (pending, approved ou rejected)"));
    QList<Request> list;
    for (const Row& row : m_db.all(kSelectRequest + QStringLiteral("WHERE t.status = ? ") + order +
                                       QStringLiteral(" LIMIT ?"),
                                   {status, limit}))
        list.append(readRequest(row));
    return list;
}

void Topups::decide(qint64 id, const QString& status, std::optional<qint64> reviewerId,
                    const std::optional<QString>& note) {
    // Conditional on the request still pending, so that it is decided once whoever comes first.
    const qint64 changed =
        m_db.run(QStringLiteral("UPDATE topup_requests SET status = ?, note = ?, reviewer_id = ?, "
                                "reviewed_at = ? WHERE id = ? AND status = 'pending'"),
                 {status, nullable(note), nullable(reviewerId), isoUtc(m_clock.now()), id});
    // changed counts the rows the update touched: 0 for an unknown id or a request that is no
    // longer pending. byId then throws 404 for the first case, so the 409 is reached only for the
    // second.
    if (changed == 0) {
        byId(id);  // 404 when there is no such request
        throw DomainError(ErrorKind::conflict, QStringLiteral("Cette demande a déjà été traitée"));
    }
}

Topups::Approval Topups::approve(qint64 id, std::optional<qint64> reviewerId) {
    const Approval approval = m_db.transaction([&] {
        decide(id, QStringLiteral("approved"), reviewerId, std::nullopt);
        const Request request = byId(id);
        const QDateTime now = m_clock.now();
        // The balance is read before the credits change, so its expiry is the one in force before
        // this approval.
        const Ledger::Balance before = m_ledger.balance(request.accountId);
        const QDateTime expiry = before.expiry ? fromIsoUtc(*before.expiry) : QDateTime();
        // The same rule as a send: credits whose validity has passed are not usable.
        m_ledger.dropExpired(request.accountId);
        m_ledger.change(request.accountId, request.credits, Ledger::Kind::topup,
                        QStringLiteral("Forfait %1 SMS — Trans Id %2")
                            .arg(request.credits)
                            .arg(request.omTransferId),
                        request.amountAr);
        // Credits sold are counted under the approval time, not the declaration's.
        m_daily.creditsSold(isoUtc(now), request.credits);
        // An account without an end of validity keeps none; otherwise the later of the two.
        if (before.expiry) {
            const QDateTime extended = now.addDays(request.validityDays);
            m_ledger.setExpiry(request.accountId,
                               isoUtc(expiry.isValid() && expiry > extended ? expiry : extended));
        }
        // The balance is reread so the reply and the event show the credit and the new expiry.
        return Approval{request, m_ledger.balance(request.accountId)};
    });
    m_hub.emitToAccount(approval.request.accountId, events::topupStatus,
                        QJsonObject{{QStringLiteral("id"), approval.request.id},
                                    {QStringLiteral("status"), approval.request.status}});
    m_hub.emitToAccount(approval.request.accountId, events::creditsUpdate,
                        approval.balance.toJson());
    m_hub.adminStatsChanged();
    return approval;
}

Topups::Request Topups::reject(qint64 id, std::optional<qint64> reviewerId, const QString& text) {
    // Length is checked after trimming and before any transaction, so a 201-character reason
    // touches nothing.
    const QString reason = text.trimmed();
    if (reason.size() > maxReasonLength)
        throw DomainError(
            ErrorKind::invalid,
            QStringLiteral("Le motif est trop long (%1 caractères au plus)").arg(maxReasonLength));
    const Request request = m_db.transaction([&] {
        // A blank reason is stored as a null note, while the client's event still carries it as an
        // empty string.
        decide(id, QStringLiteral("rejected"), reviewerId,
               reason.isEmpty() ? std::nullopt : std::optional<QString>(reason));
        return byId(id);
    });
    m_hub.emitToAccount(request.accountId, events::topupStatus,
                        QJsonObject{{QStringLiteral("id"), request.id},
                                    {QStringLiteral("status"), request.status},
                                    {QStringLiteral("reason"), reason}});
    m_hub.adminStatsChanged();
    return request;
}

void Topups::retireTransfers(qint64 accountId) {
    // ON CONFLICT DO NOTHING lets keys already retired pass without failing the insert. Keys of
    // rejected requests are not copied and stay free.
    m_db.run(
        QStringLiteral("INSERT INTO retired_transfers (om_transfer_key, retired_at) SELECT "
                       "om_transfer_key, ? FROM topup_requests WHERE account_id = ? AND status "
                       "<> 'rejected' ON CONFLICT DO NOTHING"),
        {isoUtc(m_clock.now()), accountId});
}

qint64 Topups::pendingCount() {
    return m_db.integer(
        QStringLiteral("SELECT COUNT(*) FROM topup_requests WHERE status = 'pending'"));
}
