/*
 * Stores accounts and their login sessions in the database, and keeps an in-memory count of failed
 * sign-ins. Accounts reads and writes the accounts and sessions tables through Database and turns
 * rows into Account values with readAccount, whose column order is fixed by kColumns. Passwords
 * are kept only as hashes from crypto::hashPassword, and sessions only as the tokenHash of a fresh
 * token, so the raw token exists only in what openSession returns. SignInThrottle stands apart:
 * callers pass it a folded e-mail key and the current time, ask blocked before a check, then call
 * recordFailure or clear.
 */
#include "accounts.h"

#include <QSqlQuery>
#include <QVariant>

#include "crypto.h"
#include "database.h"
#include "http.h"
#include "server_settings.h"
#include "time_text.h"

namespace {

// The order here is the index order readAccount reads, id at 0 through created_at at 8; the join
// in authenticate lists the same nine columns in the same order.
const QString kColumns = QStringLiteral(
    "id, name, email, phone, avatar, role, credits, credits_expiry, created_at");

// A SQL NULL becomes nullopt, while an empty text stays an empty string, so the two remain
// distinct in Account and in its JSON.
std::optional<QString> nullableText(const QVariant& value) {
    if (value.isNull()) return std::nullopt;
    return value.toString();
}

QVariant nullable(const std::optional<QString>& value) {
    // A null QVariant typed as QString binds as SQL NULL for phone, avatar and credits_expiry when
    // the optional is empty.
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::QString));
}

Account readAccount(const QSqlQuery& q) {
    Account a;
    a.id = q.value(0).toLongLong();
    a.name = q.value(1).toString();
    a.email = q.value(2).toString();
    a.phone = nullableText(q.value(3));
    a.avatar = nullableText(q.value(4));
    a.role = q.value(5).toString();
    a.credits = q.value(6).toLongLong();
    a.creditsExpiry = nullableText(q.value(7));
    a.createdAt = q.value(8).toString();
    return a;
}

QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

}  // namespace

QJsonObject Account::toJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("email"), email},
        {QStringLiteral("phone"), jsonText(phone)},
        {QStringLiteral("avatar"), jsonText(avatar)},
        {QStringLiteral("role"), role},
        {QStringLiteral("credits"), credits},
        {QStringLiteral("credits_expiry"), jsonText(creditsExpiry)},
        {QStringLiteral("created_at"), createdAt},
    };
}

Accounts::Accounts(Database& db, const ServerSettings& settings) : m_db(db), m_settings(settings) {}

QString Accounts::emailKey(const QString& email) {
    return email.trimmed().toCaseFolded();
}

Account Accounts::create(const QString& name, const QString& email, const std::optional<QString>& phone,
                         const QString& password, const QString& role, qint64 credits,
                         const std::optional<QString>& creditsExpiry) {
    // A taken address is refused before the slow hashing; the transaction checks again.
    if (byEmail(email)) throw HttpError(409, QStringLiteral("Cet email est déjà utilisé"));
    const QByteArray hash = crypto::hashPassword(password);
    return m_db.transaction([&] {
        const QString key = emailKey(email);
        if (m_db.exec(QStringLiteral("SELECT 1 FROM accounts WHERE email_key = ?"), {key}).next())
            throw HttpError(409, QStringLiteral("Cet email est déjà utilisé"));
        // avatar is not listed, so a new account starts without a photo; the hash bytes are stored
        // as Latin-1 text, and passwordHash turns them back the same way.
        const QSqlQuery& insert = m_db.exec(
            QStringLiteral("INSERT INTO accounts (name, email, email_key, phone, role, credits, credits_expiry, "
                           "password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {name, email, key, nullable(phone), role, credits, nullable(creditsExpiry), QString::fromLatin1(hash),
             nowIsoUtc()});
        // The row just inserted is read back by its generated id, so the caller gets the stored
        // created_at exactly as later lookups will.
        return *byId(insert.lastInsertId().toLongLong());
    });
}

std::optional<Account> Accounts::byId(qint64 id) {
    QSqlQuery& q = m_db.exec(QStringLiteral("SELECT %1 FROM accounts WHERE id = ?").arg(kColumns), {id});
    if (!q.next()) return std::nullopt;
    return readAccount(q);
}

std::optional<Account> Accounts::byEmail(const QString& email) {
    QSqlQuery& q = m_db.exec(QStringLiteral("SELECT %1 FROM accounts WHERE email_key = ?").arg(kColumns),
                            {emailKey(email)});
    if (!q.next()) return std::nullopt;
    return readAccount(q);
}

// An unknown id answers an empty array rather than an error.
QByteArray Accounts::passwordHash(qint64 id) {
    QSqlQuery& q = m_db.exec(QStringLiteral("SELECT password_hash FROM accounts WHERE id = ?"), {id});
    return q.next() ? q.value(0).toString().toLatin1() : QByteArray();
}

QString Accounts::openSession(qint64 accountId) {
    // The session lasts sessionDays from now: with sessionDays at 30, a session opened at noon UTC
    // expires at noon thirty days later, written in the ISO UTC form that authenticate compares.
    const QString token = crypto::newToken();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_db.exec(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) VALUES (?, ?, ?, ?)"),
              {crypto::tokenHash(token), accountId, isoUtc(now), isoUtc(now.addDays(m_settings.sessionDays))});
    return token;
}

// Unlike authenticate, this lookup does not filter on expires_at, so an expired session still in
// the table answers its past expiry.
std::optional<QDateTime> Accounts::sessionExpiry(const QString& token) {
    if (token.isEmpty()) return std::nullopt;
    QSqlQuery& q = m_db.exec(QStringLiteral("SELECT expires_at FROM sessions WHERE token_hash = ?"),
                            {crypto::tokenHash(token)});
    if (!q.next()) return std::nullopt;
    return QDateTime::fromString(q.value(0).toString(), Qt::ISODate);
}

std::optional<Account> Accounts::authenticate(const QString& token) {
    if (token.isEmpty()) return std::nullopt;
    // Expiry texts are ISO-8601 UTC of one width, so they compare as text.
    QSqlQuery& q = m_db.exec(QStringLiteral("SELECT a.id, a.name, a.email, a.phone, a.avatar, a.role, a.credits, "
                                           "a.credits_expiry, a.created_at FROM sessions s JOIN accounts a "
                                           "ON a.id = s.account_id WHERE s.token_hash = ? AND s.expires_at > ?"),
                            {crypto::tokenHash(token), nowIsoUtc()});
    if (!q.next()) return std::nullopt;
    return readAccount(q);
}

// Only name, phone, avatar, role, credits and credits expiry are written; email, email_key and the
// password hash keep their stored values whatever the Account holds.
void Accounts::update(const Account& a) {
    m_db.exec(QStringLiteral("UPDATE accounts SET name = ?, phone = ?, avatar = ?, role = ?, credits = ?, "
                             "credits_expiry = ? WHERE id = ?"),
              {a.name, nullable(a.phone), nullable(a.avatar), a.role, a.credits, nullable(a.creditsExpiry), a.id});
}

void Accounts::setPassword(qint64 id, const QString& password) {
    // Existing sessions of the account are left as they are by this change.
    m_db.exec(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"),
              {QString::fromLatin1(crypto::hashPassword(password)), id});
}

// Nothing happens without an admin address in the settings, or when any admin exists. Otherwise,
// an account already holding that address is promoted and given the settings' password. Only when
// no account holds it is a new one created. Both paths answer true.
bool Accounts::ensureFirstAdmin() {
    if (m_settings.adminEmail.isEmpty()) return false;
    if (m_db.exec(QStringLiteral("SELECT 1 FROM accounts WHERE role = 'admin' LIMIT 1")).next()) return false;
    if (const auto existing = byEmail(m_settings.adminEmail)) {
        // The address belongs to a client: make that account the administrator.
        Account promoted = *existing;
        promoted.role = QStringLiteral("admin");
        update(promoted);
        setPassword(promoted.id, m_settings.adminPassword);
        return true;
    }
    create(QStringLiteral("Administrateur"), m_settings.adminEmail, std::nullopt, m_settings.adminPassword,
           QStringLiteral("admin"), 0, std::nullopt);
    return true;
}

bool Accounts::ensureDemoAccount() {
    // The demo client gets welcomeCredits credits expiring welcomeValidityDays after now; an empty
    // demo address, or one already taken, changes nothing and answers false.
    if (m_settings.demoEmail.isEmpty() || byEmail(m_settings.demoEmail)) return false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    create(QStringLiteral("Client de démonstration"), m_settings.demoEmail, std::nullopt, m_settings.demoPassword,
           QStringLiteral("client"), m_settings.welcomeCredits, isoUtc(now.addDays(m_settings.welcomeValidityDays)));
    return true;
}

// Failures at or before now minus the window are dropped: with a 300-second window and now at
// 12:05:00, a failure at 12:00:00 goes and one at 12:00:01 stays. A key left with no failures is
// erased.
void SignInThrottle::prune(const QString& emailKey, const QDateTime& now) {
    auto it = m_failures.find(emailKey);
    if (it == m_failures.end()) return;
    const QDateTime cutoff = now.addSecs(-m_window.count());
    it->removeIf([&cutoff](const QDateTime& at) { return at <= cutoff; });
    if (it->isEmpty()) m_failures.erase(it);
}

bool SignInThrottle::blocked(const QString& emailKey, const QDateTime& now) {
    prune(emailKey, now);
    // value() gives an empty list for an unknown key, so an address never seen is not blocked;
    // with the default limit of 5, the fifth failure inside the window blocks the next attempt.
    return m_failures.value(emailKey).size() >= m_limit;
}

void SignInThrottle::recordFailure(const QString& emailKey, const QDateTime& now) {
    prune(emailKey, now);
    // The wider sweep runs only once more than 10000 keys are held, and it then walks every key on
    // each call; keys with failures still inside the window remain.
    if (m_failures.size() > 10000) {
        // Many distinct addresses: forget those whose failures left the window.
        for (const QString& key : m_failures.keys()) prune(key, now);
    }
    m_failures[emailKey].append(now);
}
