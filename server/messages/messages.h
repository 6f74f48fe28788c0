#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <optional>

#include "accounts/ledger.h"
#include "messages/campaigns.h"
#include "messages/daily_counters.h"

struct Account;
class Clock;
class Contacts;
class Database;
class OptOuts;
class RealtimeHub;
class SenderNames;
struct ServerSettings;

// Sent SMS: the rules of a send (recipients, the name variable, parts, credits), the history,
// the dashboard's figures, and the status changes that the outbound queue reports. The message
// rows are the outbound queue; the counters per account move in the same transactions.
class Messages : public QObject {
    Q_OBJECT
public:
    // `routeOf` names the gateway's route for a number ("" when none takes it).
    using RouteOf = std::function<QString(const QString& number)>;
    Messages(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger, Contacts& contacts,
             SenderNames& senders, OptOuts& optOuts, Campaigns& campaigns,
             const ServerSettings& settings, RouteOf routeOf, QObject* parent = nullptr);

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
        std::optional<qint64> batchId;  // its campaign (none before campaigns existed)
        // As the history gives it, and "message:new" carries it.
        QJsonObject toJson() const;
    };

    static constexpr qsizetype maxRecipients = 10000;
    static constexpr qsizetype maxLength = 320;
    static constexpr qsizetype maxNameLength = 100;  // a contact's name

    struct SendRequest {
        QStringList to;
        QString text;
        QHash<QString, QString> names;  // number as the client wrote it → name
        std::optional<qint64> senderNameId;
        // "send_at" as the client wrote it: the send is scheduled (ISO 8601 with an offset,
        // between a minute and 90 days ahead).
        std::optional<QString> sendAt;
    };
    struct SendResult {
        Ledger::Balance balance;
        qint64 sent = 0;
        qint64 segments = 0;
        qint64 batchId = 0;  // the send's campaign
        std::optional<Campaigns::Record> scheduled;
        QStringList optedOut;  // recipients skipped, as the request wrote them
    };
    // Validates, resolves {{nom}} per recipient, charges the parts and queues one message per
    // distinct recipient, all or nothing, as one campaign; then pushes "credits:update",
    // "message:new" and "campaign:progress". A scheduled send is charged the same way and keeps
    // its messages until its time ("scheduled:update"). Numbers on the account's opt-out list
    // are skipped (not stored, not charged); 400 when every recipient is.
    SendResult send(const Account& caller, const SendRequest& request);

    // Starts the scheduled sends whose time has come (checked every second, and at once: a time
    // that passed while the server was stopped is sent right after its start).
    void startScheduledSends();
    // Creates the messages of a scheduled send and queues them, when this call is the one that
    // moves it from "scheduled" to "sending"; answers whether it did. A send whose sender name is
    // no longer approved for the account is refused there ("cancelled", everything refunded:
    // "Nom d’expéditeur retiré").
    bool startScheduled(qint64 campaignId);

    // Newest first; `before` an id of the account's messages: the ones sent before it (404 when
    // the account has no such message).
    QList<Message> history(qint64 accountId, int limit, std::optional<qint64> before);
    // One of the account's messages (404 "Message introuvable" otherwise).
    Message message(qint64 accountId, qint64 id);

    // Per status; "sent" counts the messages whose receipt is still awaited, "unreported" the
    // sent ones whose receipt stopped being awaited.
    struct Counters {
        qint64 total = 0;
        qint64 pending = 0;
        qint64 sent = 0;
        qint64 delivered = 0;
        qint64 failed = 0;
        qint64 uncertain = 0;
        qint64 unreported = 0;
        qint64 segments = 0;
        // Still on their way: waiting, or taken by the operator and awaiting their receipt.
        qint64 inFlight() const { return pending + sent; }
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
    // their debit. They are settled history: none waits for a gateway (a "pending" one is refused)
    // and no receipt is awaited for a "sent" one.
    void importPast(qint64 accountId, const QList<Message>& past);

Q_SIGNALS:
    // New messages wait in the queue for these routes.
    void queued(const QStringList& routes);

private:
    // The messages a send queued: their ids, in the order of their recipients; each one's
    // "message:new" record is built only when a socket of the account listens.
    struct Queued {
        QList<qint64> ids;
        QList<Campaigns::Recipient> recipients;
        std::optional<QString> senderName;
        QString createdAt;
        QStringList routes;
        qsizetype size() const { return ids.size(); }
        Message message(qsizetype i, qint64 batchId) const;
    };
    // Inside the caller's transaction: one waiting message per recipient, of campaign `batchId`,
    // with the counters (account, day, campaign).
    Queued insertQueued(qint64 accountId, qint64 batchId, const std::optional<QString>& senderName,
                        const QString& now, const QList<Campaigns::Recipient>& recipients);
    // After the transaction: the events of queued messages, on the next turn of the event loop.
    void announce(qint64 accountId, std::optional<Ledger::Balance> balance, Queued queued,
                  qint64 batchId, bool statusChanged);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    Ledger& m_ledger;
    Contacts& m_contacts;
    SenderNames& m_senders;
    OptOuts& m_optOuts;
    Campaigns& m_campaigns;
    const ServerSettings& m_settings;
    RouteOf m_routeOf;
    DailyCounters m_daily;
    QTimer m_scheduler;
};
