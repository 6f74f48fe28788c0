/*
 * Converts the signed-in account to and from JSON and derives copies and the usable balance from
 * it. fromJson reads the server object through a JsonReader named "User", so only a missing or
 * non-integer id fails, while other absent or null keys take the member defaults. toStoredJson
 * writes the same keys back for storage. copyWith and usableCredits never change the object they
 * are called on.
 */
#include "models/user.h"

#include "models/json_reader.h"
#include "utils/date_time.h"

User User::fromJson(const QJsonValue& json) {
    const JsonReader r(json, QStringLiteral("User"));
    User user;
    // A missing or null id throws a FormatError that names the record and key, for example
    // "User.id: entier obligatoire attendu".
    user.id = r.requiredInt(QStringLiteral("id"));
    user.name = r.text(QStringLiteral("name"));
    user.email = r.text(QStringLiteral("email"));
    user.phone = r.optionalText(QStringLiteral("phone"));
    user.avatar = r.optionalText(QStringLiteral("avatar"));
    // An absent or null role gives "client", matching the member default, so isAdmin() is false
    // unless the server sends "admin".
    user.role = r.text(QStringLiteral("role"), QStringLiteral("client"));
    user.credits = r.intOr(QStringLiteral("credits"), 0);
    // The expiry is kept as the server's text; it is only interpreted later, when usableCredits
    // hands it to hasExpired.
    user.creditsExpiry = r.optionalText(QStringLiteral("credits_expiry"));
    user.createdAt = r.optionalText(QStringLiteral("created_at"));
    return user;
}

OrderedJsonObject User::toStoredJson() const {
    OrderedJsonObject json;
    json.add(QStringLiteral("id"), id)
        .add(QStringLiteral("name"), name)
        .add(QStringLiteral("email"), email)
        .add(QStringLiteral("phone"), phone)
        .add(QStringLiteral("avatar"), avatar)
        .add(QStringLiteral("role"), role)
        .add(QStringLiteral("credits"), credits)
        .add(QStringLiteral("credits_expiry"), creditsExpiry)
        .add(QStringLiteral("created_at"), createdAt);
    return json;
}

User User::copyWith(qint64 newCredits, std::optional<QString> newExpiry) const {
    User copy = *this;
    copy.credits = newCredits;
    // An empty newExpiry keeps the current expiry, so copyWith cannot clear an expiry that is
    // already set.
    if (newExpiry) copy.creditsExpiry = std::move(newExpiry);
    return copy;
}

qint64 User::usableCredits(const QDateTime& now) const {
    // For example, credits 50 with an expiry instant before now gives 0; with no expiry at all,
    // hasExpired receives an empty optional.
    return hasExpired(creditsExpiry, now) ? 0 : credits;
}
