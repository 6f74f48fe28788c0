#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "accounts/ledger.h"
#include "messages/daily_counters.h"

struct Account;
class Clock;
class Contacts;
class Database;
class RealtimeHub;
class SenderNames;
struct ServerSettings;

// Sent SMS: the rules of a send (recipients, the name variable, parts, credits), the history,
// the dashboard's figures, and the status changes that the outbound queue reports. The message
// rows are the outbound queue; the counters per account move in the same transactions.
class Messages : public QObject {
    Q_OBJECT
public:
    Messages(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger, Contacts& contacts,
             SenderNames& senders, const ServerSettings& settings, QObject* parent = nullptr);

    struct Message {
        qint64 id = 0;
        QString toPhone;
        QString text;
        qint64 charCount = 0;
        qint64 segments = 1;
        QString status;
        std::optional<QString> orangeStatus;
        std::optional<QString> senderName;
        QString createdAt;
        std::optional<QString> updatedAt;
        // As the history gives it, and "message:new" carries it.
        QJsonObject toJson() const;
    };

    static constexpr qsizetype maxRecipients = 10000;
    static constexpr qsizetype maxLength = 320;

    struct SendRequest {
        QStringList to;
        QString text;
        QHash<QString, QString> names;  // number as the client wrote it → name
        std::optional<qint64> senderNameId;
    };
    struct SendResult {
        Ledger::Balance balance;
        qint64 sent = 0;
        qint64 segments = 0;
    };
    // Validates, resolves {{nom}} per recipient, charges the parts and queues one message per
    // distinct recipient, all or nothing; then pushes "credits:update" and "message:new".
    SendResult send(const Account& caller, const SendRequest& request);

    // Newest first; `before` an id of the account's messages: the ones sent before it (404 when
    // the account has no such message).
    QList<Message> history(qint64 accountId, int limit, std::optional<qint64> before);

    struct Counters {
        qint64 total = 0;
        qint64 pending = 0;
        qint64 sent = 0;
        qint64 delivered = 0;
        qint64 failed = 0;
        qint64 uncertain = 0;
        qint64 segments = 0;
    };
    Counters counters(qint64 accountId);
    // Messages sent and delivered, all accounts together, from the kept counters.
    struct Totals {
        qint64 total = 0;
        qint64 delivered = 0;
    };
    Totals totals();
    QJsonObject dashboard(const Account& caller);

    // Messages of the past written as they ended (the demonstration account's history), with
    // their debit.
    void importPast(qint64 accountId, const QList<Message>& past);

    // ---- the outbound queue's side ----

    // A message ready for a gateway, marked as handed over before it is.
    struct Outbound {
        qint64 id = 0;
        QString to;
        QString text;
        std::optional<QString> senderName;
        int segments = 1;
    };
    // Up to `limit` waiting messages, oldest first, marked as handed over. The queue keeps the
    // place it has reached (`from`: no message below it waits) and walks forward.
    QList<Outbound> claimWaiting(int limit, qint64& from);
    // Where the walk starts after a restart: the oldest message still waiting.
    qint64 firstWaiting();
    // Messages handed over when the server stopped, outcome unknown: they become "uncertain".
    void markInterruptedUncertain();
    // References of accepted messages without a report yet.
    QStringList awaitingReports();

    struct Change {
        enum class Kind { accepted, refused, unknown, delivered, failed };
        Kind kind = Kind::unknown;
        qint64 messageId = 0;  // accepted, refused, unknown
        QString reference;     // accepted (the new one), delivered, failed
        QString text;          // refused: the reason; delivered, failed: the operator's status
    };
    // Applies the changes in one transaction (refusals refunded), then pushes "message:status" and
    // "credits:update". Answers the reports whose reference matched no message.
    QList<Change> apply(const QList<Change>& changes);

Q_SIGNALS:
    // New messages wait in the queue, from this id on.
    void queued(qint64 firstId);

private:
    void bumpCounters(qint64 accountId, const QString& from, const QString& to, qint64 count = 1);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    Ledger& m_ledger;
    Contacts& m_contacts;
    SenderNames& m_senders;
    const ServerSettings& m_settings;
    DailyCounters m_daily;
};
