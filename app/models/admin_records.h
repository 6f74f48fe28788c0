#pragma once

#include <QDate>
#include <QJsonValue>
#include <QString>
#include <optional>

// The records the administration console reads server answers into. Immutable values; each
// `fromJson` fails with FormatError on a wrong JSON type or a missing required id.

struct AdminAccount {
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> phone;
    bool active = true;  // true exactly when "active" is the integer 1 (absent counts as 1)

    static AdminAccount fromJson(const QJsonValue& json);
    bool operator==(const AdminAccount&) const = default;
};

struct AdminClient {
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> phone;
    qint64 credits = 0;
    std::optional<QString> creditsExpiry;
    bool active = true;

    static AdminClient fromJson(const QJsonValue& json);
    bool operator==(const AdminClient&) const = default;
};

struct AdminStats {
    qint64 clients = 0;
    qint64 messages = 0;
    qint64 delivered = 0;
    qint64 pendingSenders = 0;
    qint64 pendingTopups = 0;
    qint64 totalCredits = 0;
    qint64 repliesToday = 0;  // replies received today (Madagascar day), all accounts
    qint64 optOutsToday = 0;  // numbers put on an opt-out list today

    static AdminStats fromJson(const QJsonValue& json);
    bool operator==(const AdminStats&) const = default;
};

// One day of the platform (GET /admin/stats/daily): messages created that Madagascar day, how
// many of them are delivered and failed now, and the credits of the top-ups approved that day.
struct PlatformDay {
    QDate date;
    qint64 sent = 0;
    qint64 delivered = 0;
    qint64 failed = 0;
    qint64 creditsSold = 0;

    static PlatformDay fromJson(const QJsonValue& json);
    bool operator==(const PlatformDay&) const = default;
};

struct AdminSenderRequest {
    qint64 id = 0;
    QString name;
    QString status = QStringLiteral("pending");
    std::optional<QString> rejectReason;
    QString clientName;
    QString clientEmail;
    QString createdAt;

    static AdminSenderRequest fromJson(const QJsonValue& json);
    bool operator==(const AdminSenderRequest&) const = default;
};

struct AdminTopupRequest {
    qint64 id = 0;
    qint64 amountAr = 0;
    qint64 credits = 0;
    QString status = QStringLiteral("pending");
    std::optional<QString> note;
    std::optional<QString> omPhone;
    std::optional<QString> omTransferId;
    QString clientName;
    QString clientEmail;
    QString createdAt;

    static AdminTopupRequest fromJson(const QJsonValue& json);
    bool operator==(const AdminTopupRequest&) const = default;
};
