#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <memory>
#include <optional>

#include "accounts/ledger.h"

class Clock;
class Database;
class QTimer;
class RealtimeHub;

// Every send is a campaign: a row with the send's text, its time ("send_at" for a scheduled one),
// its status and counters kept as its messages change status (in the same transactions as the
// messages' own counters), so its progress is read, never counted over the messages. A scheduled
// send keeps its messages, charged and with their texts resolved, as rows of its own until it
// starts; it is started by exactly one server, the one whose conditional UPDATE moved it from
// "scheduled" to "sending".
//
// Events: "campaign:progress" (the campaign's record) at most once a second per campaign, and
// "scheduled:update" (the scheduled record) when a scheduled send changes status; both to the
// owner only.
class Campaigns : public QObject {
    Q_OBJECT
public:
    Campaigns(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger,
              QObject* parent = nullptr);
    ~Campaigns() override;

    static constexpr int maxScheduleDays = 90;
    static constexpr int minScheduleSeconds = 60;
    static constexpr int progressPauseMs = 1000;

    struct Record {
        qint64 id = 0;
        qint64 accountId = 0;
        QString text;
        std::optional<QString> senderName;
        std::optional<QString> sendAt;
        QString status;
        qint64 recipients = 0;
        qint64 segments = 0;
        qint64 pending = 0;
        qint64 sent = 0;
        qint64 delivered = 0;
        qint64 failed = 0;
        qint64 uncertain = 0;
        qint64 optedOut = 0;
        QString createdAt;
        // As GET /api/sms/campaigns lists it and "campaign:progress" carries it.
        QJsonObject toJson() const;
        // As GET /api/sms/scheduled lists it and "scheduled:update" carries it.
        QJsonObject scheduledJson() const;
    };

    // An instant written in ISO 8601 with its offset ("2026-12-18T09:15:00+03:00", "…Z"); nothing
    // for any other text (a time without its offset names no instant).
    static std::optional<QDateTime> readSendAt(const QString& text);

    // A message of a scheduled send, as it was charged.
    struct Recipient {
        QString to;
        QString text;
        qint64 chars = 0;
        qint64 segments = 0;
    };

    // Inside the caller's transaction: a new campaign, "scheduled" with a `sendAt`, else
    // "sending"; its counters start at 0.
    qint64 create(qint64 accountId, const QString& text, const std::optional<QString>& senderName,
                  const std::optional<QString>& sendAt, qint64 recipients, qint64 segments,
                  const QString& createdAt);
    // Inside the caller's transaction: `count` messages of the campaign wait in the queue.
    void queued(qint64 campaignId, qint64 count);
    // Recipients left out when the send started: they opted out meanwhile.
    void optedOut(qint64 campaignId, qint64 count);
    // Inside the caller's transaction: messages moved between statuses, counted per campaign and
    // pair of statuses ("pending" … "uncertain"). A campaign whose messages all left the queue is
    // "done": answers those.
    using Moves = QHash<qint64, QHash<QPair<QString, QString>, qint64>>;
    QSet<qint64> moved(const Moves& moves);
    // After the transaction that changed them committed: "campaign:progress" (merged per
    // campaign, at most one a second), and "scheduled:update" for the scheduled sends among
    // `statusChanged`.
    void publish(const QSet<qint64>& progressed, const QSet<qint64>& statusChanged = {});

    // Scheduled sends.
    void storeRecipients(qint64 campaignId, const QList<Recipient>& recipients);
    // The ones whose time has come, soonest first.
    QList<qint64> due(int limit);
    // Inside the caller's transaction: "scheduled" → "sending" when it still was; answers whether
    // this call moved it (only then may the caller create its messages).
    bool claim(qint64 campaignId);
    // Inside the caller's transaction: the stored messages, in order, removed.
    QList<Recipient> takeRecipients(qint64 campaignId);
    // Inside the caller's transaction: a send refused when it was to start ("cancelled", its
    // stored messages removed); the caller gives the credits back.
    void refuse(qint64 campaignId);
    // Cancels one still "scheduled" and gives its credits back (404 for another account's, 409
    // once started); pushes "credits:update" and "scheduled:update".
    struct Cancelled {
        Record record;
        Ledger::Balance balance;
    };
    Cancelled cancel(qint64 accountId, qint64 campaignId);

    std::optional<Record> record(qint64 campaignId);
    // The account's scheduled sends, `limit` at most: the coming ones first, soonest first, then
    // the others (started, done, cancelled), the latest time first.
    QList<Record> scheduled(qint64 accountId, int limit);
    // The account's campaigns, newest first; `before` a campaign id of the account (404 else).
    QList<Record> list(qint64 accountId, int limit, std::optional<qint64> before);

private:
    void emitProgress(qint64 campaignId);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    Ledger& m_ledger;
    // A pause per campaign after each "campaign:progress"; a change during it is sent at its end.
    QHash<qint64, QTimer*> m_pauses;
    QSet<qint64> m_dirty;
};
