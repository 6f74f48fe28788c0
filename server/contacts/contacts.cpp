/*
 * Keeps each client's address book in the contacts table, every query scoped by account_id so
 * another account's id behaves like an unknown one. Create and update check the name and number
 * before opening a transaction, then check for a duplicate canonical number and the book's size
 * inside it, so the check and the write see the same rows. Import runs one transaction over many
 * candidates, skipping bad ones with a reason and undoing everything if the book would overflow.
 * The canonical phone_key drives uniqueness and lookups, while the trimmed number as typed is what
 * pages show.
 */
#include "contacts/contacts.h"

#include <QSet>

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/phone.h"
#include "core/time_text.h"
#include "protocol/sms_text.h"
#include "storage/database.h"

namespace {

// The same 404 serves an unknown id and another account's id.
DomainError notFound() {
    return DomainError(ErrorKind::notFound, QStringLiteral("Contact introuvable"));
}

DomainError duplicate() {
    return DomainError(ErrorKind::conflict, QStringLiteral("Ce numéro est déjà dans vos contacts"));
}

// Why a trimmed name is refused, or nothing. Its length counts characters as users see them
// (code points: an emoji is one).
QString nameRefusal(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("Le nom est requis");
    // Code points, not UTF-16 units: 100 emojis (200 units) pass, 101 do not.
    if (sms::codePoints(name) > 100)
        return QStringLiteral("Le nom est trop long (100 caractères au plus)");
    return {};
}

QString validName(const QString& text) {
    // A name of spaces trims to empty and gets "Le nom est requis"; the trimmed form is what gets
    // stored.
    const QString name = text.trimmed();
    if (const QString refusal = nameRefusal(name); !refusal.isEmpty())
        throw DomainError(ErrorKind::invalid, refusal);
    return name;
}

Contacts::Contact readContact(const Row& row) {
    // Column positions follow kColumns: id, name, phone, created_at.
    return Contacts::Contact{row.integer(0), row.text(1), row.text(2), row.text(3)};
}

const QString kColumns = QStringLiteral("id, name, phone, created_at");

}  // namespace

QJsonObject Contacts::Contact::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("phone"), phone},
                       {QStringLiteral("created_at"), createdAt}};
}

QList<Contacts::Contact> Contacts::list(qint64 accountId) {
    // Ordered by id, which the header presents as creation order.
    QList<Contact> contacts;
    for (const Row& row :
         m_db.all(QStringLiteral("SELECT %1 FROM contacts WHERE account_id = ? ORDER BY id")
                      .arg(kColumns),
                  {accountId}))
        contacts.append(readContact(row));
    return contacts;
}

Contacts::Contact Contacts::byId(qint64 accountId, qint64 id) {
    const auto row = m_db.one(
        QStringLiteral("SELECT %1 FROM contacts WHERE id = ? AND account_id = ?").arg(kColumns),
        {id, accountId});
    if (!row) throw notFound();
    return readContact(*row);
}

qint64 Contacts::insert(qint64 accountId, const QString& name, const QString& phone,
                        const QString& key) {
    // created_at comes from the injected clock as ISO UTC, so a test's manual clock fixes it;
    // returns the new row's id.
    return m_db.insert(QStringLiteral("INSERT INTO contacts (account_id, name, phone, phone_key, "
                                      "created_at) VALUES (?, ?, ?, ?, ?)"),
                       {accountId, name, phone, key, isoUtc(m_clock.now())});
}

Contacts::Contact Contacts::create(qint64 accountId, const QString& name, const QString& phone) {
    const QString cleanName = validName(name);
    // The stored display number is the trimmed text, while the key is computed from the number as
    // sent.
    const QString typed = phone.trimmed();
    const QString key = phone::require(phone);  // a refusal names the number as sent
    // The duplicate test runs before the room test, so a repeated number in a full book gets the
    // duplicate message; re-reading by id returns the stored row with its created_at.
    return m_db.transaction([&] {
        if (m_db.one(
                QStringLiteral("SELECT 1 FROM contacts WHERE account_id = ? AND phone_key = ?"),
                {accountId, key}))
            throw duplicate();
        checkRoom(accountId, 1);
        return byId(accountId, insert(accountId, cleanName, typed, key));
    });
}

Contacts::Contact Contacts::update(qint64 accountId, qint64 id, const QString& name,
                                   const QString& phone) {
    byId(accountId, id);  // 404 before the rules: another account's id reveals nothing
    const QString cleanName = validName(name);
    const QString typed = phone.trimmed();
    const QString key = phone::require(phone);  // a refusal names the number as sent
    return m_db.transaction([&] {
        // Excluding the contact's own id lets an update keep its number without counting as a
        // duplicate of itself.
        if (m_db.one(
                QStringLiteral(
                    "SELECT 1 FROM contacts WHERE account_id = ? AND phone_key = ? AND id <> ?"),
                {accountId, key, id}))
            throw duplicate();
        // Zero rows changed means the contact went away since the first byId, which answers 404
        // rather than returning a stale row.
        if (m_db.run(QStringLiteral("UPDATE contacts SET name = ?, phone = ?, phone_key = ? WHERE "
                                    "id = ? AND account_id = ?"),
                     {cleanName, typed, key, id, accountId}) == 0)
            throw notFound();
        return byId(accountId, id);
    });
}

void Contacts::checkRoom(qint64 accountId, qint64 adding) {
    const qint64 held = m_db.integer(
        QStringLiteral("SELECT COUNT(*) FROM contacts WHERE account_id = ?"), {accountId});
    // The limit is inclusive: 199 999 held plus 1 gives 200 000 and passes; 200 000 plus 1 is
    // refused.
    if (held + adding > maxPerAccount)
        throw DomainError(ErrorKind::conflict,
                          QStringLiteral("Votre carnet d’adresses est plein (200 000 contacts au "
                                         "plus)"));
}

void Contacts::remove(qint64 accountId, qint64 id) {
    // The account filter means deleting another account's contact changes nothing and answers 404
    // like an unknown id.
    if (m_db.run(QStringLiteral("DELETE FROM contacts WHERE id = ? AND account_id = ?"),
                 {id, accountId}) == 0)
        throw notFound();
}

Contacts::ImportResult Contacts::import(qint64 accountId, const QList<Candidate>& candidates) {
    // Over 10 000 candidates the whole import is refused before any row is read.
    if (candidates.size() > maxImport)
        throw DomainError(ErrorKind::invalid, QStringLiteral("Trop de contacts (10 000 maximum)"));
    ImportResult result;
    m_db.transaction([&] {
        // Seeded with the book's keys and grown with each insert, so a number repeated inside the
        // same import is skipped as a duplicate after its first occurrence.
        QSet<QString> taken;
        for (const Row& row :
             m_db.all(QStringLiteral("SELECT phone_key FROM contacts WHERE account_id = ?"),
                      {accountId}))
            taken.insert(row.text(0));
        for (const Candidate& candidate : candidates) {
            const QString typed = candidate.phone.trimmed();
            const QString name = candidate.name.trimmed();
            const auto key = phone::canonical(typed);
            // Reasons are chosen in order (name, then number, then duplicate); each skip reports
            // the number exactly as sent, untrimmed.
            QString reason = nameRefusal(name);
            if (reason.isEmpty() && !key)
                reason = QStringLiteral("Numéro invalide : ") + candidate.phone;
            else if (reason.isEmpty() && taken.contains(*key))
                reason = duplicate().message;
            if (!reason.isEmpty()) {
                result.skipped.append({candidate.phone, reason});
                continue;
            }
            insert(accountId, name, typed, *key);
            taken.insert(*key);
            ++result.created;
        }
        // `taken` held the book before, plus what this import added.
        if (qint64(taken.size()) > maxPerAccount) checkRoom(accountId, 0);
    });
    return result;
}

QHash<QString, QString> Contacts::namesByNumber(qint64 accountId) {
    QHash<QString, QString> names;
    for (const Row& row :
         m_db.all(QStringLiteral(
                      "SELECT phone_key, name FROM contacts WHERE account_id = ? ORDER BY id"),
                  {accountId}))
        names.insert(row.text(0), row.text(1));
    return names;
}
