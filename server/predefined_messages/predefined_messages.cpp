/*
 * Stores each account's reusable SMS texts in the standard_messages table, and every query is
 * scoped by account_id, so one account never reaches another's rows. Create and update pass title
 * and text through validated, which trims them and checks their lengths, and they stamp times from
 * the injected clock as ISO UTC text. Create counts, inserts and reads the new row back inside one
 * database transaction. Update confirms the row exists before validating. Refusals are DomainError
 * values whose kind (notFound, invalid, conflict) the caller turns into a response.
 */
#include "predefined_messages/predefined_messages.h"

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/time_text.h"
#include "protocol/sms_text.h"
#include "storage/database.h"

namespace {

// readMessage reads these columns by position 0 to 4, so this list and that function must change
// together.
const QString kColumns = QStringLiteral("id, title, text, created_at, updated_at");

DomainError notFound() {
    return DomainError(ErrorKind::notFound, QStringLiteral("Message introuvable"));
}

// The trimmed title and text, or the refusal of the first rule they break.
std::pair<QString, QString> validated(const QString& title, const QString& text) {
    // Trimming comes before the checks, so a title of only spaces counts as empty and stored texts
    // carry no surrounding blanks.
    const QString cleanTitle = title.trimmed();
    const QString cleanText = text.trimmed();
    if (cleanTitle.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le titre est requis"));
    if (cleanText.isEmpty())
        throw DomainError(ErrorKind::invalid, QStringLiteral("Le texte du message est requis"));
    // Rules are checked in order: empty title, empty text, long title, long text. An empty title
    // with a 400-character text is refused as "Le titre est requis".
    if (sms::codePoints(cleanTitle) > 60)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Titre trop long (60 caractères maximum)"));
    if (sms::codePoints(cleanText) > 320)
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Message trop long (320 caractères maximum)"));
    return {cleanTitle, cleanText};
}

PredefinedMessages::Message readMessage(const Row& row) {
    return {row.integer(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

}  // namespace

QJsonObject PredefinedMessages::Message::toJson() const {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("text"), text},
                       {QStringLiteral("created_at"), createdAt},
                       {QStringLiteral("updated_at"), updatedAt}};
}

// Rows with equal updated_at are ordered by id descending, so the most recently created comes
// first.
QList<PredefinedMessages::Message> PredefinedMessages::list(qint64 accountId) {
    QList<Message> messages;
    for (const Row& row :
         m_db.all(QStringLiteral("SELECT %1 FROM standard_messages WHERE account_id = ? ORDER BY "
                                 "updated_at DESC, id DESC")
                      .arg(kColumns),
                  {accountId}))
        messages.append(readMessage(row));
    return messages;
}

PredefinedMessages::Message PredefinedMessages::byId(qint64 accountId, qint64 id) {
    const auto row =
        m_db.one(QStringLiteral("SELECT %1 FROM standard_messages WHERE id = ? AND account_id = ?")
                     .arg(kColumns),
                 {id, accountId});
    // An id owned by another account gives the same not-found refusal as an id that does not
    // exist.
    if (!row) throw notFound();
    return readMessage(*row);
}

PredefinedMessages::Message PredefinedMessages::create(qint64 accountId, const QString& title,
                                                       const QString& text) {
    const auto [cleanTitle, cleanText] = validated(title, text);
    const QString now = isoUtc(m_clock.now());
    return m_db.transaction([&] {
        // With 499 rows the insert goes ahead and makes 500; with 500 rows the next create is
        // refused as a conflict.
        if (m_db.integer(
                QStringLiteral("SELECT COUNT(*) FROM standard_messages WHERE account_id = ?"),
                {accountId}) >= maxPerAccount)
            throw DomainError(ErrorKind::conflict,
                              QStringLiteral("Vous avez atteint 500 messages prédéfinis : "
                                             "supprimez-en avant d’en créer"));
        const qint64 id =
            m_db.insert(QStringLiteral("INSERT INTO standard_messages (account_id, title, text, "
                                       "created_at, updated_at) VALUES (?, ?, ?, ?, ?)"),
                        {accountId, cleanTitle, cleanText, now, now});
        return byId(accountId, id);
    });
}

PredefinedMessages::Message PredefinedMessages::update(qint64 accountId, qint64 id,
                                                       const QString& title, const QString& text) {
    // Existence is checked before validation, so an unknown id sent with invalid text answers not
    // found rather than invalid.
    byId(accountId, id);
    const auto [cleanTitle, cleanText] = validated(title, text);
    // created_at is left unchanged; only updated_at moves, which brings the message to the front
    // of list.
    m_db.run(QStringLiteral("UPDATE standard_messages SET title = ?, text = ?, updated_at = ? "
                            "WHERE id = ? AND account_id = ?"),
             {cleanTitle, cleanText, isoUtc(m_clock.now()), id, accountId});
    return byId(accountId, id);
}

void PredefinedMessages::remove(qint64 accountId, qint64 id) {
    // Zero deleted rows, whether the id is missing or belongs to another account, is reported as
    // not found.
    if (m_db.run(QStringLiteral("DELETE FROM standard_messages WHERE id = ? AND account_id = ?"),
                 {id, accountId}) == 0)
        throw notFound();
}
