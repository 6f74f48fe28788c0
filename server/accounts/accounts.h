#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>

#include "accounts/account.h"
#include "accounts/ledger.h"
#include "accounts/session_cache.h"
#include "storage/throttle.h"

class Clock;
class Database;
class PasswordHasher;
struct ServerSettings;

// Accounts, passwords and sessions: the rules of registration, sign-in and the profile, and the
// only SQL of the accounts and sessions tables.
class Accounts : public QObject {
    Q_OBJECT
public:
    Accounts(Database& db, const ServerSettings& settings, Clock& clock, PasswordHasher& hasher,
             QObject* parent = nullptr);

    // The key that makes e-mail addresses unique whatever their letter case.
    static QString emailKey(const QString& email);

    struct SignedIn {
        QString token;
        Account account;
    };
    struct Registration {
        QString name;
        QString email;
        QString phone;
        QString password;
    };
    // A new client with the welcome credits, signed in. Refusals: the field rules (400), too many
    // accounts created from `clientAddress` within the hour (429), a taken e-mail (409).
    QCoro::Task<SignedIn> registerClient(Registration registration, QString clientAddress);
    // Refusals: an e-mail over 254 characters (400), throttled (429), a wrong pair (401).
    QCoro::Task<SignedIn> signIn(QString email, QString password, QString clientAddress);
    // Ends the caller's session.
    void signOut(const Account& caller);

    struct ProfileChange {
        QString name;
        std::optional<std::optional<QString>> phone;   // absent: unchanged; inner none: removed
        std::optional<QString> password;               // absent: unchanged
        std::optional<std::optional<QString>> avatar;  // absent: unchanged; inner none: removed
    };
    // A new password ends the account's other sessions; the caller's stays.
    QCoro::Task<Account> updateProfile(Account caller, ProfileChange change);

    std::optional<Account> byId(qint64 id);
    std::optional<Account> byEmail(const QString& email);
    // The account of a live session, with `session` set; nothing for an unknown or expired token.
    // Answered from memory while nothing changed the session or the account since it was read.
    std::optional<Account> authenticate(const QString& token);
    // What `make` answers about `caller`: made once, then the same bytes while the account is kept
    // in memory unchanged (see authenticate).
    QByteArray answerAbout(const Account& caller,
                           const std::function<QByteArray(const Account&)>& make);
    // Other instances may change the same database (several instances on PostgreSQL): while
    // `othersMayWrite` says so, every check reads the database and nothing is kept, since what
    // another instance changed reaches this one only later (if at all).
    void setShared(std::function<bool()> othersMayWrite) {
        m_othersMayWrite = std::move(othersMayWrite);
    }
    // The expiry of a live session, or nothing once it is ended or expired.
    std::optional<QDateTime> sessionExpiry(const QByteArray& session);
    // Deletes the expired sessions; answers how many.
    qint64 sweepExpiredSessions();

    // How many client accounts there are and the credits they hold together.
    struct ClientTotals {
        qint64 clients = 0;
        qint64 credits = 0;
    };
    ClientTotals clientTotals();

    // Administration; `caller` is the administrator acting.
    // The accounts of a role ("client" or "admin"), newest first; a non-empty `query` keeps
    // those whose name, e-mail or phone contains it, without regard to case; at most `limit`.
    QList<Account> listByRole(const QString& role, const QString& query, int limit);
    // Refusals: a role other than "client" and "admin" (400), an unknown account (404), the
    // caller's own role or the last administrator's (409).
    Account setRole(const Account& caller, qint64 id, const QString& role);
    struct AdminEdit {
        QString name;
        QString email;
        std::optional<QString> phone;
        std::optional<QString> password;  // absent: unchanged
    };
    // The registration rules; a new password ends the account's sessions (the caller's own
    // stays when it edits itself).
    QCoro::Task<Account> updateByAdmin(Account caller, qint64 id, AdminEdit edit);
    // Removes the account and everything it owns but its ledger; its sessions end. Refusals: the
    // caller itself (409), an unknown account (404). (admin::removeAccount also keeps its
    // payments' Trans Ids taken.)
    void remove(const Account& caller, qint64 id);

    // Whether any administrator exists.
    bool hasAdmin();
    // Creates the first administrator from the settings when none exists. Answers true when
    // it created one. Refuses (conflict) when the e-mail is a client's.
    bool ensureFirstAdmin();
    // Creates the demo client account from the settings when its e-mail is free, with no credit;
    // answers its id.
    std::optional<qint64> ensureDemoAccount();

Q_SIGNALS:
    // Sessions were ended before their expiry (sign-out, password change, account removed).
    void sessionsEnded();
    // An account's role changed.
    void roleChanged(qint64 accountId, bool admin);
    // A client account came or went (the administrators' counters follow).
    void clientsChanged();

private:
    // A new account without credits.
    Account insert(const QString& name, const QString& email, const std::optional<QString>& phone,
                   const QByteArray& passwordHash, const QString& role,
                   const std::optional<QString>& creditsExpiry);
    QString openSession(qint64 accountId);
    QByteArray storedPasswordHash(qint64 id);
    void endOtherSessions(qint64 accountId, const QByteArray& keep);

    Database& m_db;
    const ServerSettings& m_settings;
    Clock& m_clock;
    PasswordHasher& m_hasher;
    Ledger m_ledger;             // the welcome credits and their transaction row
    Throttle m_pairFailures;     // per e-mail and address
    Throttle m_addressFailures;  // per address, whatever the e-mails
    Throttle m_registrations;    // accounts created per address
    QTimer m_sweep;
    SessionCache m_sessions;
    std::function<bool()> m_othersMayWrite;
};
