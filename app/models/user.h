#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>
#include <optional>

#include "utils/json_writer.h"

// The signed-in account, as the server describes it. Immutable.
class User {
public:
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> phone;
    std::optional<QString> avatar;
    QString role = QStringLiteral("client");
    qint64 credits = 0;
    std::optional<QString> creditsExpiry;
    std::optional<QString> createdAt;

    // Fails with FormatError when `json` is not an object, "id" is missing, or a present value
    // has the wrong JSON type.
    static User fromJson(const QJsonValue& json);

    // The stored form: every key in a fixed order, absent values as null.
    OrderedJsonObject toStoredJson() const;

    // `credits` is always replaced; `creditsExpiry` only when a value is given.
    User copyWith(qint64 credits, std::optional<QString> creditsExpiry = std::nullopt) const;

    bool isAdmin() const { return role == QLatin1String("admin"); }

    // The balance, or 0 once the expiry instant has passed. An unparsable expiry keeps the
    // balance. `now` is the current instant unless a test gives another.
    qint64 usableCredits(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;

    bool operator==(const User&) const = default;
};
