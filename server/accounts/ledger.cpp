/*
 * Writes each change of an account's balance together with its transactions row. change checks
 * that the sign of delta suits the kind, then, in one m_db.transaction, moves the balance with a
 * guarded UPDATE, writes the row and reads the balance back. refund and dropExpired are built on
 * change, while balance and setExpiry read and write the accounts row directly. history reads the
 * rows back, newest first. Times are stored as ISO UTC text from the clock, and fromIsoUtc turns
 * them back into instants for comparison.
 */
#include "accounts/ledger.h"

#include <stdexcept>

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/time_text.h"
#include "storage/database.h"

QJsonObject Ledger::Balance::toJson() const {
    // credits_expiry becomes JSON null when the balance has no end of validity.
    return QJsonObject{{QStringLiteral("credits"), credits},
                       {QStringLiteral("credits_expiry"),
                        expiry ? QJsonValue(*expiry) : QJsonValue(QJsonValue::Null)}};
}

QString Ledger::typeName(Kind kind) {
    switch (kind) {
        case Kind::topup:
            return QStringLiteral("topup");
        case Kind::debit:
            return QStringLiteral("debit");
        case Kind::refund:
            return QStringLiteral("refund");
        case Kind::adminAdjust:
            return QStringLiteral("admin_adjust");
    }
    // Every enumerator returns inside the switch; the return after Q_UNREACHABLE only satisfies
    // the function's return type.
    Q_UNREACHABLE();
    return {};
}

Ledger::Balance Ledger::change(qint64 accountId, qint64 delta, Kind kind, const QString& note,
                               std::optional<qint64> amountAr) {
    // A row's sign follows its kind: a refund written as a debit read "Envoi SMS +1".
    const bool signFits =
        kind == Kind::adminAdjust || (kind == Kind::debit ? delta < 0 : delta > 0);
    // Example: Kind::refund with delta -1 fails delta > 0 and throws logic_error before any SQL.
    // adminAdjust passes with any sign, 0 included.
    if (!signFits)
        throw std::logic_error(
            QStringLiteral("a %1 of %2 credits").arg(typeName(kind)).arg(delta).toStdString());
    // The UPDATE and the INSERT share one database transaction, so both land or neither does.
    return m_db.transaction([&] {
        // The WHERE guard makes the check and the write one statement. With 5 credits and delta
        // -7, 5 + -7 < 0, so no row matches and changed is 0. With delta -5 the balance becomes
        // exactly 0.
        const qint64 changed = m_db.run(
            QStringLiteral(
                "UPDATE accounts SET credits = credits + ? WHERE id = ? AND credits + ? >= 0"),
            {delta, accountId, delta});
        // Zero rows changed means either a missing account or the guard refusing; the extra SELECT
        // tells them apart, so a missing account gives notFound rather than noCredit.
        if (changed == 0) {
            if (!m_db.one(QStringLiteral("SELECT 1 FROM accounts WHERE id = ?"), {accountId}))
                throw DomainError(ErrorKind::notFound, QStringLiteral("Compte introuvable"));
            throw DomainError(ErrorKind::noCredit, QStringLiteral("Crédits insuffisants"));
        }
        // The row carries the signed delta, the type text from typeName and the clock's time as
        // ISO UTC text.
        m_db.insert(
            QStringLiteral(
                "INSERT INTO transactions (account_id, type, credits, note, amount_ar, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)"),
            {accountId, typeName(kind), delta, note, nullable(amountAr), isoUtc(m_clock.now())});
        // It is read inside the same transaction, so the answer is the balance just written.
        return balance(accountId);
    });
}

std::optional<Ledger::Balance> Ledger::refund(qint64 accountId, qint64 credits,
                                              const QString& reason) {
    // Zero or negative credits write nothing and answer nothing.
    if (credits <= 0) return std::nullopt;
    return change(accountId, credits, Kind::refund, QStringLiteral("Remboursement : ") + reason);
}

Ledger::Balance Ledger::balance(qint64 accountId) {
    const auto row = m_db.one(
        QStringLiteral("SELECT credits, credits_expiry FROM accounts WHERE id = ?"), {accountId});
    if (!row) throw DomainError(ErrorKind::notFound, QStringLiteral("Compte introuvable"));
    // expiry is the stored text as it is, or none when the column is NULL.
    return Balance{row->integer(0), row->optionalText(1)};
}

void Ledger::dropExpired(qint64 accountId) {
    const Balance before = balance(accountId);
    // Example: an expiry an hour ago with 12 credits gives an adminAdjust of -12, leaving 0. With
    // 0 credits nothing is written, so no row of 0 is added.
    if (before.expiry && fromIsoUtc(*before.expiry) <= m_clock.now() && before.credits > 0)
        change(accountId, -before.credits, Kind::adminAdjust, QStringLiteral("Crédits expirés"));
}

void Ledger::setExpiry(qint64 accountId, const std::optional<QString>& expiry) {
    // This changes only the validity and writes no transaction row, since it does not go through
    // change.
    m_db.run(QStringLiteral("UPDATE accounts SET credits_expiry = ? WHERE id = ?"),
             {nullable(expiry), accountId});
}

QJsonObject Ledger::Entry::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("type"), type},
        {QStringLiteral("credits"), credits},
        {QStringLiteral("note"), note ? QJsonValue(*note) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("amount_ar"),
         amountAr ? QJsonValue(*amountAr) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("created_at"), createdAt}};
}

QList<Ledger::Entry> Ledger::history(qint64 accountId, int limit) {
    QList<Entry> entries;
    // Rows that share a created_at are ordered by id, highest first, so the order stays stable
    // between reads.
    for (const Row& row :
         m_db.all(QStringLiteral("SELECT id, type, credits, note, amount_ar, created_at FROM "
                                 "transactions WHERE account_id = ? "
                                 "ORDER BY created_at DESC, id DESC LIMIT ?"),
                  {accountId, limit}))
        entries.append(Entry{row.integer(0), row.text(1), row.integer(2), row.optionalText(3),
                             row.optionalInteger(4), row.text(5)});
    return entries;
}
