/*
 * Reads and writes the credit_packs table. Every query starts from one shared column list, so
 * readPack can map columns by position into a Pack. Listings and single lookups differ only in
 * their WHERE and ORDER BY tails. add and retire write and then reread the row by id, so the
 * caller gets what is stored. No pack is deleted; retiring only clears its active flag.
 */
#include "topups/credit_packs.h"

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/time_text.h"
#include "storage/database.h"

namespace {

// The trailing space lets each caller append its clause directly. The column order here is the
// order readPack reads by index.
const QString kSelectPack = QStringLiteral(
    "SELECT id, credits, amount_ar, validity_days, active, created_at FROM credit_packs ");

// Column 4 is compared with 1, so any other stored value reads as a retired pack.
CreditPacks::Pack readPack(const Row& row) {
    return CreditPacks::Pack{row.integer(0), row.integer(1),      row.integer(2),
                             row.integer(3), row.integer(4) == 1, row.text(5)};
}

QList<CreditPacks::Pack> readPacks(const QList<Row>& rows) {
    QList<CreditPacks::Pack> packs;
    packs.reserve(rows.size());
    for (const Row& row : rows) packs.append(readPack(row));
    return packs;
}

}  // namespace

QJsonObject CreditPacks::Pack::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("credits"), credits},
                       {QStringLiteral("amount_ar"), amountAr},
                       {QStringLiteral("validity_days"), validityDays},
                       {QStringLiteral("active"), active ? 1 : 0},
                       {QStringLiteral("created_at"), createdAt}};
}

QList<CreditPacks::Pack> CreditPacks::offered() {
    return readPacks(
        m_db.all(kSelectPack + QStringLiteral("WHERE active = 1 ORDER BY credits, id")));
}

QList<CreditPacks::Pack> CreditPacks::all() {
    return readPacks(m_db.all(kSelectPack + QStringLiteral("ORDER BY id")));
}

std::optional<CreditPacks::Pack> CreditPacks::offeredById(qint64 id) {
    const auto row = m_db.one(kSelectPack + QStringLiteral("WHERE id = ? AND active = 1"), {id});
    return row ? std::optional<Pack>(readPack(*row)) : std::nullopt;
}

std::optional<CreditPacks::Pack> CreditPacks::byId(qint64 id) {
    const auto row = m_db.one(kSelectPack + QStringLiteral("WHERE id = ?"), {id});
    return row ? std::optional<Pack>(readPack(*row)) : std::nullopt;
}

// Each figure must lie in [1, its max] before anything is written. For example, validityDays 3651
// throws "validity: a whole number from 1 to 3650" and no row is inserted.
CreditPacks::Pack CreditPacks::add(qint64 credits, qint64 amountAr, qint64 validityDays) {
    struct Bound {
        const char* name;
        qint64 value;
        qint64 max;
    };
    for (const Bound& bound :
         {Bound{"credits", credits, maxCredits}, Bound{"price", amountAr, maxAmountAr},
          Bound{"validity", validityDays, maxValidityDays}})
        if (bound.value < 1 || bound.value > bound.max)
            throw DomainError(ErrorKind::invalid, QStringLiteral("%1: a whole number from 1 to %2")
                                                      .arg(QLatin1String(bound.name))
                                                      .arg(bound.max));
    // active is not inserted, so it takes the column's default, and the reread through byId
    // reports whatever that is.
    const qint64 id = m_db.insert(
        QStringLiteral("INSERT INTO credit_packs (credits, amount_ar, validity_days, created_at) "
                       "VALUES (?, ?, ?, ?)"),
        {credits, amountAr, validityDays, isoUtc(m_clock.now())});
    return *byId(id);
}

// The update touches nothing for an unknown id, and the following byId then gives nullopt, which
// is how a missing pack is reported. Retiring an already retired pack succeeds and returns it
// unchanged.
std::optional<CreditPacks::Pack> CreditPacks::retire(qint64 id) {
    m_db.run(QStringLiteral("UPDATE credit_packs SET active = 0 WHERE id = ?"), {id});
    return byId(id);
}
