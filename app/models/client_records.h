#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

// The records the client screens read server answers into. Each is an immutable value built
// by `fromJson`, which fails with FormatError on a wrong JSON type or a missing required id.

struct Message {
    qint64 id = 0;
    QString toPhone;
    QString text;
    qint64 charCount = 0;
    qint64 segments = 1;
    QString status = QStringLiteral("pending");
    std::optional<QString> orangeStatus;
    std::optional<QString> senderName;
    QString createdAt;
    std::optional<QString> updatedAt;
    std::optional<qint64> batchId;  // its campaign

    static Message fromJson(const QJsonValue& json);
    // "En attente", "Envoyé", "Livré", "Échec", "Incertain", or the status text itself.
    QString statusLabel() const;
    bool operator==(const Message&) const = default;
};

// One send and how its messages stand (GET /sms/campaigns, "campaign:progress").
struct Campaign {
    qint64 id = 0;
    QString createdAt;
    std::optional<QString> sendAt;
    QString text;  // its first 60 characters
    qint64 recipients = 0;
    qint64 pending = 0;
    qint64 sent = 0;
    qint64 delivered = 0;
    qint64 failed = 0;
    qint64 uncertain = 0;
    qint64 optedOut = 0;

    static Campaign fromJson(const QJsonValue& json);
    // Left the queue: taken by the operator, settled or not.
    qint64 handedOver() const { return sent + delivered + failed + uncertain; }
    // Still on their way: waiting in the queue, or awaiting their receipt.
    qint64 waiting() const { return pending + sent; }
    bool hasStarted() const { return pending + handedOver() > 0; }
    bool isFinished() const { return hasStarted() && waiting() == 0; }
    bool operator==(const Campaign&) const = default;
};

// A send programmed for later (GET /sms/scheduled, "scheduled:update").
struct ScheduledSend {
    qint64 id = 0;
    QString sendAt;
    QString text;
    std::optional<QString> senderName;
    qint64 recipients = 0;
    qint64 segments = 0;
    QString status = QStringLiteral("scheduled");  // scheduled, sending, done, cancelled
    QString createdAt;

    static ScheduledSend fromJson(const QJsonValue& json);
    bool operator==(const ScheduledSend&) const = default;
};

struct DashboardData {
    qint64 credits = 0;
    std::optional<QString> creditsExpiry;
    qint64 totalSent = 0;
    qint64 delivered = 0;
    qint64 failed = 0;
    qint64 inFlight = 0;
    QList<Message> recentMessages;

    static DashboardData fromJson(const QJsonValue& json);
    bool isExpired(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    qint64 usableCredits(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    // Whole days left, rounded up; −1 once past; nothing when the expiry is absent or unreadable.
    std::optional<qint64> daysLeft(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
};

// One day of the account's activity (GET /dashboard/daily): the messages created that Madagascar
// day, and how many of them are delivered and failed now.
struct DailyActivity {
    QDate date;
    qint64 sent = 0;
    qint64 delivered = 0;
    qint64 failed = 0;

    // "date" is required, as "YYYY-MM-DD".
    static DailyActivity fromJson(const QJsonValue& json);
    bool operator==(const DailyActivity&) const = default;
};

// A "YYYY-MM-DD" text as a date, or a FormatError naming the record.
QDate readDay(const QString& text, const QString& record);

struct Contact {
    qint64 id = 0;
    QString name;
    QString phone;

    static Contact fromJson(const QJsonValue& json);
    bool operator==(const Contact&) const = default;
};

// A reply from a handset (GET /sms/replies, "reply:new"); `messageId` is the message it answers.
struct Reply {
    qint64 id = 0;
    QString fromPhone;
    QString text;
    QString receivedAt;
    std::optional<qint64> messageId;

    static Reply fromJson(const QJsonValue& json);
    bool operator==(const Reply&) const = default;
};

// A number the account may not send to (GET /opt-outs): "stop" from a reply, or "manual".
struct OptOut {
    QString phone;
    QString reason;
    QString createdAt;

    static OptOut fromJson(const QJsonValue& json);
    bool operator==(const OptOut&) const = default;
};

struct SenderName {
    qint64 id = 0;
    QString name;
    QString status = QStringLiteral("pending");
    std::optional<QString> rejectReason;
    QString createdAt;

    static SenderName fromJson(const QJsonValue& json);
    bool operator==(const SenderName&) const = default;
};

struct StandardMessage {
    qint64 id = 0;
    QString title;
    QString text;
    QString updatedAt;

    static StandardMessage fromJson(const QJsonValue& json);
    bool operator==(const StandardMessage&) const = default;
};

struct CreditPack {
    qint64 id = 0;
    qint64 credits = 0;
    qint64 amountAr = 0;
    qint64 validityDays = 30;

    static CreditPack fromJson(const QJsonValue& json);
    bool operator==(const CreditPack&) const = default;
};

// The client's own top-up request; the server's "id" is required but not kept.
struct TopupRequest {
    qint64 amountAr = 0;
    qint64 credits = 0;
    QString status = QStringLiteral("pending");
    std::optional<QString> omTransferId;
    QString createdAt;

    static TopupRequest fromJson(const QJsonValue& json);
    bool operator==(const TopupRequest&) const = default;
};

// One movement of credits; the server's "id" is required but not kept.
struct Transaction {
    QString type;
    qint64 credits = 0;
    std::optional<QString> note;
    QString createdAt;

    static Transaction fromJson(const QJsonValue& json);
    bool operator==(const Transaction&) const = default;
};
