#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class Database;
struct ServerSettings;

// One account row, as the handlers use it.
struct Account {
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> phone;
    std::optional<QString> avatar;
    QString role;
    qint64 credits = 0;
    std::optional<QString> creditsExpiry;
    QString createdAt;

    bool isAdmin() const { return role == QLatin1String("admin"); }
    // The user object the application reads: exactly its keys, integers for id and credits.
    QJsonObject toJson() const;
};

// Accounts, passwords and sessions.
class Accounts {
public:
    Accounts(Database& db, const ServerSettings& settings);

    // The key that makes e-mail addresses unique whatever their letter case.
    static QString emailKey(const QString& email);

    // Throws HttpError 409 when the e-mail is taken.
    Account create(const QString& name, const QString& email, const std::optional<QString>& phone,
                   const QString& password, const QString& role, qint64 credits,
                   const std::optional<QString>& creditsExpiry);

    std::optional<Account> byId(qint64 id);
    std::optional<Account> byEmail(const QString& email);
    // The password hash of an account, for sign-in.
    QByteArray passwordHash(qint64 id);

    // A new session for the account; answers its token (only its hash is stored).
    QString openSession(qint64 accountId);
    // The account of a live session; nothing for an unknown or expired token.
    std::optional<Account> authenticate(const QString& token);
    // The session's expiry, or nothing when it is unknown.
    std::optional<QDateTime> sessionExpiry(const QString& token);

    void update(const Account& account);
    void setPassword(qint64 id, const QString& password);

    // Creates the first administrator from the settings when none exists. Answers true when
    // it created one.
    bool ensureFirstAdmin();
    // Creates the demo client account from the settings when its e-mail is free.
    bool ensureDemoAccount();

private:
    Database& m_db;
    const ServerSettings& m_settings;
};

// Failed sign-ins per e-mail: after `limit` failures within `window`, further attempts are
// refused until the oldest failure leaves the window.
class SignInThrottle {
public:
    SignInThrottle(int limit = 5, std::chrono::seconds window = std::chrono::minutes(5))
        : m_limit(limit), m_window(window) {}
    bool blocked(const QString& emailKey, const QDateTime& now);
    void recordFailure(const QString& emailKey, const QDateTime& now);
    void clear(const QString& emailKey) { m_failures.remove(emailKey); }

private:
    void prune(const QString& emailKey, const QDateTime& now);
    int m_limit;
    std::chrono::seconds m_window;
    QHash<QString, QList<QDateTime>> m_failures;
};
