#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class Clock;
class Database;
class RealtimeHub;

// Sender names: a client asks for a name, an administrator approves or rejects it, and only an
// approved name may appear as the sender of that client's messages. A pending or approved name
// belongs to one account; the platform's default sender belongs to none.
class SenderNames {
public:
    SenderNames(Database& db, Clock& clock, RealtimeHub& hub, QString defaultSender)
        : m_db(db), m_clock(clock), m_hub(hub), m_defaultSender(std::move(defaultSender)) {}

    struct Sender {
        qint64 id = 0;
        qint64 accountId = 0;
        QString name;
        QString status;
        std::optional<QString> rejectReason;
        QString createdAt;
        std::optional<QString> reviewerName;
        QString clientName;
        QString clientEmail;
        // As the client's list gives it.
        QJsonObject toJson() const;
        // As the administrators' list gives it.
        QJsonObject toAdminJson() const;
    };

    // The account's names, newest first.
    QList<Sender> list(qint64 accountId);
    // A client holds this many pending requests at most: names cannot be hoarded.
    static constexpr qint64 maxPending = 3;
    // A new pending request, announced to the administrators ("admin:new-sender").
    // Refusals: the naming rule (400), a name taken (409), `maxPending` requests already
    // pending (409).
    Sender request(qint64 accountId, const QString& name);
    // Only while pending (409 otherwise); the moderators see the request again with its new name.
    Sender rename(qint64 accountId, qint64 id, const QString& name);
    void withdraw(qint64 accountId, qint64 id);

    // Moderation. Each decision or change is told to the owner ("sender:status",
    // "sender:updated", "sender:deleted") and to the administrators' counters.
    // The requests of a status ("pending", oldest first; "approved", "rejected" or "all", newest
    // first), at most `limit`; another status is refused (400).
    QList<Sender> listForReview(const QString& status, int limit);
    // An administrator's decision on a pending request (409 once decided); `reviewerId` none for
    // the server itself.
    Sender approve(qint64 id, std::optional<qint64> reviewerId);
    Sender reject(qint64 id, std::optional<qint64> reviewerId, const QString& reason);
    // Any status; the naming rule and the uniqueness of a client's request.
    Sender renameByAdmin(qint64 id, const QString& name);
    void remove(qint64 id);
    // An approved name for a client (404 when `accountId` is not a client's).
    Sender createApproved(qint64 accountId, const QString& name, qint64 reviewerId);

    // The name of an approved sender of the account, or nothing.
    std::optional<QString> approvedName(qint64 accountId, qint64 id);
    // Whether `name`, as written, is approved for the account now (a removed, renamed or
    // reassigned name is not).
    bool isApproved(qint64 accountId, const QString& name);
    qint64 pendingCount(qint64 accountId);
    // Names waiting for a decision, all accounts together.
    qint64 pendingCount();

    // The name once trimmed when it follows the rule (3 to 11 letters, digits and spaces).
    static QString validName(const QString& text);

private:
    Sender byId(qint64 accountId, qint64 id);
    Sender byId(qint64 id);
    Sender decide(qint64 id, std::optional<qint64> reviewerId, const QString& status,
                  const std::optional<QString>& reason);
    void tellOwner(const Sender& sender);
    void checkFree(const QString& name, std::optional<qint64> except);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    QString m_defaultSender;
};
