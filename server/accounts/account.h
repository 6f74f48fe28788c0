#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// One account, as the rules and the handlers use it.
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
    // The session a request came with (its token's hash); empty outside a request.
    QByteArray session;

    bool isAdmin() const { return role == QLatin1String("admin"); }
    // The user object the application reads: exactly its keys, integers for id and credits.
    QJsonObject toJson() const;
    // As the administrators' lists give it ("active" is the integer 1: no account is suspended).
    QJsonObject toAdminJson() const;
};
