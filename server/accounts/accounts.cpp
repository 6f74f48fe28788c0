/*
 * Manages accounts, their passwords and sessions, sign-in and registration limits, and the
 * administrators' operations on accounts. Every operation works on the accounts and sessions
 * tables through Database, taking each timestamp from Clock. Slow password hashing goes through
 * PasswordHasher as a coroutine. registerClient, signIn, updateProfile and updateByAdmin therefore
 * validate and pre-check first, await the hasher, then repeat the decisive checks inside a
 * transaction. Three counters limit attempts; each attempt is recorded before the await and
 * released when it turns out not to count. authenticate keeps resolved sessions in m_sessions, and
 * changes are announced through the sessionsEnded, roleChanged and clientsChanged signals.
 */
#include "accounts/accounts.h"

#include <QImage>
#include <QRegularExpression>

#include "core/clock.h"
#include "core/crypto.h"
#include "core/domain_error.h"
#include "core/password_hasher.h"
#include "core/server_settings.h"
#include "core/time_text.h"
#include "core/validation.h"
#include "storage/database.h"

namespace {

// Same order as readAccount's indexes; authenticate's join lists these nine and adds expires_at as
// a tenth column, at index 9.
const QString kColumns =
    QStringLiteral("id, name, email, phone, avatar, role, credits, credits_expiry, created_at");

Account readAccount(const Row& row) {
    Account a;
    a.id = row.integer(0);
    a.name = row.text(1);
    a.email = row.text(2);
    a.phone = row.optionalText(3);
    a.avatar = row.optionalText(4);
    a.role = row.text(5);
    a.credits = row.integer(6);
    a.creditsExpiry = row.optionalText(7);
    a.createdAt = row.text(8);
    return a;
}

QJsonValue jsonText(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// One error serves every address-in-use case, so registration, account creation and an
// administrator's edit all answer a conflict with the same text.
DomainError emailTaken() {
    return DomainError(ErrorKind::conflict, QStringLiteral("Cet email est déjà utilisé"));
}

// The largest photo kept, as its data URL text.
constexpr qsizetype kMaxAvatarSize = 1024 * 1024;

// A picture as a data URL ("data:image/png;base64,...") of at most 1 MiB whose data decodes as
// an image.
QString validAvatar(const QString& text) {
    // The size check comes first, so an oversized text is refused before the regular expression
    // runs or anything is decoded; the limit counts the characters of the whole data URL, 1048576
    // of them.
    if (text.size() > kMaxAvatarSize)
        throw DomainError(ErrorKind::tooLarge,
                          QStringLiteral("La photo est trop volumineuse (1 Mo au plus)"));
    // Only the five listed image types pass, followed by an unbroken run of base64 characters and
    // at most two padding signs; spaces or line breaks in the data fail the match.
    static const QRegularExpression dataUrl(
        QStringLiteral("^data:image/(png|jpeg|jpg|gif|webp);base64,[A-Za-z0-9+/]+={0,2}$"));
    if (!dataUrl.match(text).hasMatch())
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le champ « avatar » doit être une image (data URL)"));
    // The header before the comma holds no comma of its own, so the first comma is where the
    // base64 part starts.
    const QByteArray data = QByteArray::fromBase64(text.mid(text.indexOf(u',') + 1).toLatin1());
    QImage image;
    // Decoding into a QImage is what proves the bytes form a picture; the text is then kept
    // exactly as sent, header included.
    if (!image.loadFromData(data))
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("La photo n’est pas une image lisible"));
    return text;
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

// Unlike toJson, it leaves out the avatar.
QJsonObject Account::toAdminJson() const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("email"), email},
        {QStringLiteral("phone"), jsonText(phone)},
        {QStringLiteral("role"), role},
        {QStringLiteral("credits"), credits},
        {QStringLiteral("credits_expiry"), jsonText(creditsExpiry)},
        {QStringLiteral("active"), 1},
        {QStringLiteral("created_at"), createdAt},
    };
}

// Each limiter takes a name, a count and a window in seconds: five per e-mail and address pair and
// thirty per address within 300 seconds, and registrationsPerHour per address within 3600 seconds.
Accounts::Accounts(Database& db, const ServerSettings& settings, Clock& clock,
                   PasswordHasher& hasher, QObject* parent)
    : QObject(parent),
      m_db(db),
      m_settings(settings),
      m_clock(clock),
      m_hasher(hasher),
      m_ledger(db, clock),
      m_pairFailures(db, QStringLiteral("sign-in"), 5, 5 * 60),
      m_addressFailures(db, QStringLiteral("sign-in-address"), 30, 5 * 60),
      m_registrations(db, QStringLiteral("registration"), settings.registrationsPerHour, 60 * 60),
      m_sessions(db.changes(QStringLiteral("sessions")), db.changes(QStringLiteral("accounts"))) {
    // This first sweep runs during construction, and its errors reach whoever builds the object;
    // later sweeps run hourly from the timer.
    sweepExpiredSessions();
    m_sweep.setInterval(std::chrono::hours(1));
    connect(&m_sweep, &QTimer::timeout, this, [this] {
        try {
            sweepExpiredSessions();
        } catch (const DatabaseUnavailable&) {
            // the next sweep takes them
        }
    });
    m_sweep.start();
}

QString Accounts::emailKey(const QString& email) {
    return email.trimmed().toCaseFolded();
}

// The credits column is always written as 0; a balance arrives only through a ledger change, as
// registerClient does for the welcome credits.
Account Accounts::insert(const QString& name, const QString& email,
                         const std::optional<QString>& phone, const QByteArray& passwordHash,
                         const QString& role, const std::optional<QString>& creditsExpiry) {
    return m_db.transaction([&] {
        const QString key = emailKey(email);
        if (m_db.one(QStringLiteral("SELECT 1 FROM accounts WHERE email_key = ?"), {key}))
            throw emailTaken();
        const qint64 id = m_db.insert(
            QStringLiteral("INSERT INTO accounts (name, email, email_key, phone, role, credits, "
                           "credits_expiry, "
                           "password_hash, created_at) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?)"),
            {name, email, key, nullable(phone), role, nullable(creditsExpiry),
             QString::fromLatin1(passwordHash), isoUtc(m_clock.now())});
        return *byId(id);
    });
}

// Parameters are taken by value so they stay alive across the co_await. The order is: validation,
// the per-address limit, a cheap e-mail check, the recorded attempt, the hash, one transaction for
// the account and its credits, and only after commit the session and the signal.
QCoro::Task<Accounts::SignedIn> Accounts::registerClient(Registration registration,
                                                         QString clientAddress) {
    const QString name = validation::personName(registration.name);
    const QString email = validation::email(registration.email);
    const auto phone = validation::accountPhone(registration.phone);
    validation::password(registration.password);
    if (m_registrations.exceeded(clientAddress, m_clock.now()))
        throw DomainError(
            ErrorKind::tooMany,
            QStringLiteral("Trop de comptes créés depuis cette adresse, réessayez plus tard"));
    // A taken address is refused before the slow hashing; the insert checks again.
    if (byEmail(email)) throw emailTaken();
    // Counted before the hashing, so registrations in flight together cannot pass the limit;
    // taken back when this one is refused after all (only created accounts count).
    m_registrations.record(clientAddress, m_clock.now());
    SignedIn result;
    try {
        const QString password = registration.password;
        const QByteArray hash = co_await m_hasher.hash(password, clientAddress);
        const QDateTime now = m_clock.now();
        // The welcome credits come with their "topup" row, like any other credits.
        result.account = m_db.transaction([&] {
            // Inside one transaction the account and its ledger row commit together, so a refused
            // ledger change leaves no account behind.
            const Account created = insert(name, email, phone, hash, QStringLiteral("client"),
                                           isoUtc(now.addDays(m_settings.welcomeValidityDays)));
            // With welcomeCredits at 0, no ledger row is written and the balance stays 0, though
            // credits_expiry is still set welcomeValidityDays ahead.
            if (m_settings.welcomeCredits > 0)
                m_ledger.change(created.id, m_settings.welcomeCredits, Ledger::Kind::topup,
                                QStringLiteral("Crédits de bienvenue"));
            // Read again because `created` was read before the ledger change and still shows 0
            // credits.
            return *byId(created.id);
        });
    } catch (const ServerStopping&) {
        throw;  // this object is gone with the server
    } catch (...) {
        // Any other failure, such as an address taken during the hash, gives the recorded slot
        // back before rethrowing.
        m_registrations.release(clientAddress);
        throw;
    }
    result.token = openSession(result.account.id);
    Q_EMIT clientsChanged();
    co_return result;
}

QCoro::Task<Accounts::SignedIn> Accounts::signIn(QString email, QString password,
                                                 QString clientAddress) {
    email = email.trimmed();
    // The 254-character limit is checked after trimming and before any lookup or counting.
    if (email.size() > 254) throw DomainError(ErrorKind::invalid, QStringLiteral("Email invalide"));
    const QString pair = emailKey(email) + u'\n' + clientAddress;
    const QDateTime now = m_clock.now();
    if (m_pairFailures.exceeded(pair, now) || m_addressFailures.exceeded(clientAddress, now))
        throw DomainError(
            ErrorKind::tooMany,
            QStringLiteral("Trop de tentatives de connexion. Réessayez dans quelques minutes."));
    // Counted before the check, so a burst of attempts in flight together cannot pass the limit.
    m_pairFailures.record(pair, now);
    m_addressFailures.record(clientAddress, now);

    const auto account = byEmail(email);
    bool ok = false;
    try {
        if (account) {
            const QByteArray stored = storedPasswordHash(account->id);
            ok = co_await m_hasher.verify(stored, password, clientAddress);
        } else {
            // An unknown address still awaits a hasher check before answering, and ok stays false.
            co_await m_hasher.verifyDummy(password, clientAddress);
        }
    } catch (const DomainError&) {
        // Not checked (the server is busy): the attempt does not count.
        m_pairFailures.release(pair);
        m_addressFailures.release(clientAddress);
        throw;
    }
    // A wrong password keeps both recorded failures, which is how repeated failures reach the
    // limits.
    if (!ok)
        throw DomainError(ErrorKind::unauthenticated,
                          QStringLiteral("Email ou mot de passe incorrect"));
    // Success wipes the pair's whole history but gives back only this attempt for the address, so
    // earlier failures from that address against other e-mails still count.
    m_pairFailures.clear(pair);
    m_addressFailures.release(clientAddress);
    // The account as it is now (it may have changed during the check).
    const auto current = byId(account->id);
    // An account deleted during the check answers the same message as a wrong password.
    if (!current)
        throw DomainError(ErrorKind::unauthenticated,
                          QStringLiteral("Email ou mot de passe incorrect"));
    co_return SignedIn{openSession(current->id), *current};
}

void Accounts::signOut(const Account& caller) {
    // sessionsEnded is emitted only when a row was deleted; a session already gone changes
    // nothing.
    if (m_db.run(QStringLiteral("DELETE FROM sessions WHERE token_hash = ?"), {caller.session}) > 0)
        Q_EMIT sessionsEnded();
}

// The name is always replaced; phone, password and avatar change only when present. The avatar is
// an optional of an optional: absent keeps the photo, an empty inner value removes it, and a text
// is validated and stored.
QCoro::Task<Account> Accounts::updateProfile(Account caller, ProfileChange change) {
    Account account = caller;
    account.name = validation::personName(change.name);
    if (change.phone) account.phone = validation::accountPhone(*change.phone);
    if (change.password) validation::password(*change.password);
    if (change.avatar)
        account.avatar =
            *change.avatar ? std::optional<QString>(validAvatar(**change.avatar)) : std::nullopt;
    QByteArray hash;
    if (change.password) {
        const QString password = *change.password;
        // The hash is computed before the transaction, which then only runs the writes.
        hash = co_await m_hasher.hash(password, QStringLiteral("account:%1").arg(caller.id));
    }
    m_db.transaction([&] {
        const qint64 changed = m_db.run(
            QStringLiteral("UPDATE accounts SET name = ?, phone = ?, avatar = ? WHERE id = ?"),
            {account.name, nullable(account.phone), nullable(account.avatar), account.id});
        // No updated row means the account was deleted after the request authenticated, so the
        // caller is told to sign in again.
        if (changed == 0)
            throw DomainError(ErrorKind::unauthenticated,
                              QStringLiteral("Session expirée, veuillez vous reconnecter"));
        if (change.password) {
            m_db.run(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"),
                     {QString::fromLatin1(hash), account.id});
            // A new password ends every other session of the account but keeps the one making the
            // change.
            endOtherSessions(account.id, caller.session);
        }
    });
    const auto updated = byId(account.id);
    if (!updated)
        throw DomainError(ErrorKind::unauthenticated,
                          QStringLiteral("Session expirée, veuillez vous reconnecter"));
    co_return *updated;
}

// An unknown id gives an empty array, which signIn passes to the hasher as it is.
QByteArray Accounts::storedPasswordHash(qint64 id) {
    const auto row =
        m_db.one(QStringLiteral("SELECT password_hash FROM accounts WHERE id = ?"), {id});
    return row ? row->text(0).toLatin1() : QByteArray();
}

std::optional<Account> Accounts::byId(qint64 id) {
    const auto row =
        m_db.one(QStringLiteral("SELECT %1 FROM accounts WHERE id = ?").arg(kColumns), {id});
    if (!row) return std::nullopt;
    return readAccount(*row);
}

// Matched on email_key, so letter case and surrounding spaces in the given address do not matter.
std::optional<Account> Accounts::byEmail(const QString& email) {
    const auto row =
        m_db.one(QStringLiteral("SELECT %1 FROM accounts WHERE email_key = ?").arg(kColumns),
                 {emailKey(email)});
    if (!row) return std::nullopt;
    return readAccount(*row);
}

QString Accounts::openSession(qint64 accountId) {
    const QString token = crypto::newToken();
    const QDateTime now = m_clock.now();
    // Only tokenHash(token) is stored; the raw token leaves through the return value alone. With
    // sessionDays at 30, a session opened at noon UTC lasts until noon thirty days later.
    m_db.run(QStringLiteral("INSERT INTO sessions (token_hash, account_id, created_at, expires_at) "
                            "VALUES (?, ?, ?, ?)"),
             {crypto::tokenHash(token), accountId, isoUtc(now),
              isoUtc(now.addDays(m_settings.sessionDays))});
    return token;
}

void Accounts::endOtherSessions(qint64 accountId, const QByteArray& keep) {
    // An empty `keep` binds as NULL, which no comparison matches: every session goes then.
    const qint64 ended =
        keep.isEmpty()
            ? m_db.run(QStringLiteral("DELETE FROM sessions WHERE account_id = ?"), {accountId})
            : m_db.run(
                  QStringLiteral("DELETE FROM sessions WHERE account_id = ? AND token_hash <> ?"),
                  {accountId, keep});
    // The signal is emitted only when at least one session was deleted.
    if (ended > 0) Q_EMIT sessionsEnded();
}

std::optional<QDateTime> Accounts::sessionExpiry(const QByteArray& session) {
    // Expired rows are filtered here, so a session past its expiry answers nothing even before the
    // sweep removes it.
    const auto row = m_db.one(
        QStringLiteral("SELECT expires_at FROM sessions WHERE token_hash = ? AND expires_at > ?"),
        {session, isoUtc(m_clock.now())});
    if (!row) return std::nullopt;
    return fromIsoUtc(row->text(0));
}

std::optional<Account> Accounts::authenticate(const QString& token) {
    if (token.isEmpty()) return std::nullopt;
    const QByteArray session = crypto::tokenHash(token);
    const QDateTime now = m_clock.now();
    // m_othersMayWrite may be unset. When it is set and answers true, the cache is emptied and
    // this call reads the tables.
    const bool shared = m_othersMayWrite && m_othersMayWrite();
    if (shared)
        m_sessions.clear();
    else if (auto kept = m_sessions.find(session, now))
        return kept;
    const auto row = m_db.one(
        QStringLiteral("SELECT a.id, a.name, a.email, a.phone, a.avatar, a.role, a.credits, "
                       "a.credits_expiry, a.created_at, s.expires_at FROM sessions s JOIN "
                       "accounts a ON a.id = s.account_id WHERE s.token_hash = ? AND "
                       "s.expires_at > ?"),
        {session, isoUtc(now)});
    // Unknown, expired or orphaned tokens all end here with nullopt, as the join needs both rows.
    if (!row) return std::nullopt;
    Account account = readAccount(*row);
    // The session hash is attached so that signOut and endOtherSessions can tell which session
    // made the request.
    account.session = session;
    // What a transaction under way reads may still be undone.
    if (!shared && m_db.depth() == 0) m_sessions.keep(session, fromIsoUtc(row->text(9)), account);
    return account;
}

QByteArray Accounts::answerAbout(const Account& caller,
                                 const std::function<QByteArray(const Account&)>& make) {
    return m_sessions.answerFor(caller, make);
}

// Deletes rows with expires_at at or before now, the exact complement of the expires_at > now that
// authenticate and sessionExpiry accept; answers how many rows went.
qint64 Accounts::sweepExpiredSessions() {
    return m_db.run(QStringLiteral("DELETE FROM sessions WHERE expires_at <= ?"),
                    {isoUtc(m_clock.now())});
}

Accounts::ClientTotals Accounts::clientTotals() {
    // An aggregate always yields one row; COALESCE turns the sum over no clients into 0 instead of
    // NULL.
    const auto row = m_db.one(QStringLiteral(
        "SELECT COUNT(*), COALESCE(SUM(credits), 0) FROM accounts WHERE role = 'client'"));
    return ClientTotals{row->integer(0), row->integer(1)};
}

bool Accounts::hasAdmin() {
    return m_db.one(QStringLiteral("SELECT 1 FROM accounts WHERE role = 'admin' LIMIT 1"))
        .has_value();
}

bool Accounts::ensureFirstAdmin() {
    // Without an admin address in the settings, or when any admin exists, nothing is done and
    // false is answered.
    if (m_settings.adminEmail.isEmpty() || hasAdmin()) return false;
    // An existing account is never made the administrator: its owner would lose it, its
    // sessions would stay alive with the new rights, and whoever sets the flag would hold it.
    if (byEmail(m_settings.adminEmail))
        throw DomainError(ErrorKind::conflict,
                          QStringLiteral("%1 belongs to a client account; choose another "
                                         "--admin-email")
                              .arg(m_settings.adminEmail));
    const QByteArray hash = crypto::hashPassword(m_settings.adminPassword);
    insert(QStringLiteral("Administrateur"), m_settings.adminEmail, std::nullopt, hash,
           QStringLiteral("admin"), std::nullopt);
    return true;
}

// Answers the new account's id, or nullopt when no demo address is set or it is already taken.
std::optional<qint64> Accounts::ensureDemoAccount() {
    if (m_settings.demoEmail.isEmpty() || byEmail(m_settings.demoEmail)) return std::nullopt;
    // Its balance and data come with its seeding (demo/).
    return insert(QStringLiteral("Client de démonstration"), m_settings.demoEmail, std::nullopt,
                  crypto::hashPassword(m_settings.demoPassword), QStringLiteral("client"),
                  std::nullopt)
        .id;
}

namespace {

DomainError accountNotFound() {
    return DomainError(ErrorKind::notFound, QStringLiteral("Compte introuvable"));
}

// An absent field never matches.
bool contains(const std::optional<QString>& field, const QString& folded) {
    return field && field->toCaseFolded().contains(folded);
}

}  // namespace

QList<Account> Accounts::listByRole(const QString& role, const QString& query, int limit) {
    // Folded in C++, not by LIKE, which ignores the case of ASCII letters only.
    const QString folded = query.trimmed().toCaseFolded();
    const QString select = QStringLiteral(
                               "SELECT %1 FROM accounts WHERE role = ? "
                               "ORDER BY created_at DESC, id DESC")
                               .arg(kColumns);
    QList<Account> accounts;
    // Without a query, the database applies the limit. With one, every row of the role is read
    // newest first, by descending id on equal times, and the scan stops once limit matches are
    // collected.
    if (folded.isEmpty()) {
        for (const Row& row : m_db.all(select + QStringLiteral(" LIMIT ?"), {role, limit}))
            accounts.append(readAccount(row));
        return accounts;
    }
    for (const Row& row : m_db.all(select, {role})) {
        Account account = readAccount(row);
        if (account.name.toCaseFolded().contains(folded) ||
            account.email.toCaseFolded().contains(folded) || contains(account.phone, folded))
            accounts.append(std::move(account));
        if (accounts.size() == limit) break;
    }
    return accounts;
}

Account Accounts::setRole(const Account& caller, qint64 id, const QString& role) {
    if (role != QLatin1String("client") && role != QLatin1String("admin"))
        throw DomainError(ErrorKind::invalid,
                          QStringLiteral("Le rôle doit être « client » ou « admin »"));
    // Refused only when callers would change their own role; asking for the role they already hold
    // passes and changes nothing.
    if (id == caller.id && role != caller.role)
        throw DomainError(ErrorKind::conflict,
                          QStringLiteral("Vous ne pouvez pas retirer votre propre rôle"));
    const Account changed = m_db.transaction([&] {
        const auto target = byId(id);
        if (!target) throw accountNotFound();
        // A target that already has the role is returned unchanged, without counting
        // administrators.
        if (target->role == role) return *target;
        // Counted inside the change, so two administrators demoting each other at once leave one.
        if (role == QLatin1String("client") &&
            m_db.integer(QStringLiteral("SELECT COUNT(*) FROM accounts WHERE role = 'admin'")) <= 1)
            throw DomainError(ErrorKind::conflict,
                              QStringLiteral("Impossible de retirer le dernier administrateur"));
        m_db.run(QStringLiteral("UPDATE accounts SET role = ? WHERE id = ?"), {role, id});
        return *byId(id);
    });
    // Both signals are emitted after every successful call, including when the role was already
    // set.
    Q_EMIT roleChanged(changed.id, changed.isAdmin());
    Q_EMIT clientsChanged();
    return changed;
}

QCoro::Task<Account> Accounts::updateByAdmin(Account caller, qint64 id, AdminEdit edit) {
    const QString name = validation::personName(edit.name);
    const QString email = validation::email(edit.email);
    const auto phone = validation::accountPhone(edit.phone);
    if (edit.password) validation::password(*edit.password);
    if (!byId(id)) throw accountNotFound();
    // This early check spares the hash when the address belongs to another account; keeping an
    // account's own address is allowed.
    if (const auto holder = byEmail(email); holder && holder->id != id) throw emailTaken();
    QByteArray hash;
    if (edit.password) {
        const QString password = *edit.password;
        hash = co_await m_hasher.hash(password, QStringLiteral("account:%1").arg(caller.id));
    }
    m_db.transaction([&] {
        const QString key = emailKey(email);
        // Checked again after the hashing: the address may have been taken meanwhile.
        if (m_db.one(QStringLiteral("SELECT 1 FROM accounts WHERE email_key = ? AND id <> ?"),
                     {key, id}))
            throw emailTaken();
        // email_key is rewritten together with email, so lookups follow the new address.
        const qint64 changed = m_db.run(
            QStringLiteral(
                "UPDATE accounts SET name = ?, email = ?, email_key = ?, phone = ? WHERE id = ?"),
            {name, email, key, nullable(phone), id});
        // Zero rows means the account was deleted after the early check.
        if (changed == 0) throw accountNotFound();
        if (edit.password) {
            m_db.run(QStringLiteral("UPDATE accounts SET password_hash = ? WHERE id = ?"),
                     {QString::fromLatin1(hash), id});
            // Administrators changing their own password keep their current session; for any other
            // account, the empty value ends every session.
            endOtherSessions(id, id == caller.id ? caller.session : QByteArray());
        }
    });
    // Read again after commit, so the answer shows the stored values.
    co_return *byId(id);
}

void Accounts::remove(const Account& caller, qint64 id) {
    if (id == caller.id)
        throw DomainError(ErrorKind::conflict,
                          QStringLiteral("Vous ne pouvez pas supprimer votre propre compte"));
    // Its sessions, messages, contacts, requests and figures per day go with it (ON DELETE
    // CASCADE); its ledger stays for the books, under its number, and the platform's figures per
    // day keep what it sent and bought.
    if (m_db.run(QStringLiteral("DELETE FROM accounts WHERE id = ?"), {id}) == 0)
        throw accountNotFound();
    // Both signals are emitted on every deletion, whether or not the account had sessions.
    Q_EMIT sessionsEnded();
    Q_EMIT clientsChanged();
}
