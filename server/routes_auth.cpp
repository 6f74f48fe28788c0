// Accounts and sessions: POST /api/auth/register, POST /api/auth/login, GET /api/auth/me,
// PUT /api/auth/profile.
#include <QRegularExpression>

#include "crypto.h"
#include "platform_server.h"
#include "time_text.h"

namespace {

using Method = QHttpServerRequest::Method;

// Trims before checking, so a name of only spaces is rejected as empty. The 100 limit counts
// UTF-16 code units after trimming.
QString validName(const QString& text) {
    const QString name = text.trimmed();
    if (name.isEmpty()) throw HttpError(400, QStringLiteral("Le nom est obligatoire"));
    if (name.size() > 100) throw HttpError(400, QStringLiteral("Le nom est trop long (100 caractères au plus)"));
    return name;
}

// Only an @ somewhere and at most 254 code units are required, and the trimmed text is what is
// returned.
QString validEmail(const QString& text) {
    const QString email = text.trimmed();
    if (!email.contains(u'@') || email.size() > 254) throw HttpError(400, QStringLiteral("Email invalide"));
    return email;
}

// The password is not trimmed: its length, from 6 to 256 code units, is checked as sent.
void checkPassword(const QString& password) {
    if (password.size() < 6)
        throw HttpError(400, QStringLiteral("Le mot de passe doit contenir au moins 6 caractères"));
    if (password.size() > 256) throw HttpError(400, QStringLiteral("Le mot de passe est trop long"));
}

// Both an absent value and a blank one become nullopt, so a phone of spaces means no phone rather
// than an error. More than 32 code units after trimming is a 400.
std::optional<QString> validPhone(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const QString phone = text->trimmed();
    if (phone.isEmpty()) return std::nullopt;
    if (phone.size() > 32) throw HttpError(400, QStringLiteral("Le champ « phone » est trop long"));
    return phone;
}

// A picture as a data URL ("data:image/png;base64,...").
QString validAvatar(const QString& text) {
    // Static, so the pattern is built once. It is anchored at both ends, so the whole value must
    // be one data URL of a listed image type with base64 characters and at most two = of padding.
    // Only the shape is checked, not the decoded picture.
    static const QRegularExpression dataUrl(
        QStringLiteral("^data:image/(png|jpeg|jpg|gif|webp);base64,[A-Za-z0-9+/]+={0,2}$"));
    if (!dataUrl.match(text).hasMatch())
        throw HttpError(400, QStringLiteral("Le champ « avatar » doit être une image (data URL)"));
    return text;
}

QJsonObject sessionAnswer(const QString& token, const Account& account) {
    return QJsonObject{{QStringLiteral("token"), token}, {QStringLiteral("user"), account.toJson()}};
}

}  // namespace

void PlatformServer::addAuthRoutes() {
    m_router.add(Method::Post, QStringLiteral("/api/auth/register"), [this](const HttpRequest& request) {
        const BodyReader body(request.jsonObject());
        const QString name = validName(body.requiredText(QStringLiteral("name")));
        const QString email = validEmail(body.requiredText(QStringLiteral("email")));
        // The phone key goes through requiredText, and validPhone then turns a blank value into no
        // phone.
        const auto phone = validPhone(body.requiredText(QStringLiteral("phone")));
        const QString password = body.requiredText(QStringLiteral("password"));
        checkPassword(password);
        // The welcome credits expire welcomeValidityDays after this UTC instant; with 30, they
        // expire thirty days from now, stored as ISO text.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        const Account account =
            m_accounts->create(name, email, phone, password, QStringLiteral("client"), m_settings.welcomeCredits,
                               isoUtc(now.addDays(m_settings.welcomeValidityDays)));
        // Answers 201 with a fresh session token, so a new account is signed in at once.
        return HttpResponse::json(sessionAnswer(m_accounts->openSession(account.id), account), 201);
    });

    m_router.add(Method::Post, QStringLiteral("/api/auth/login"), [this](const HttpRequest& request) {
        const BodyReader body(request.jsonObject());
        const QString email = body.requiredText(QStringLiteral("email")).trimmed();
        const QString password = body.requiredText(QStringLiteral("password"));
        // The throttle key comes from the email, so failures are counted per address whether or
        // not an account exists for it.
        const QString key = Accounts::emailKey(email);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // This is checked before the lookup, so a blocked address gets 429 even with the right
        // password.
        if (m_throttle.blocked(key, now))
            throw HttpError(429, QStringLiteral("Trop de tentatives de connexion. Réessayez dans quelques minutes."));
        const auto account = m_accounts->byEmail(email);
        // An unknown email and a wrong password give the same 401, and both record a failure.
        if (!account || !crypto::verifyPassword(m_accounts->passwordHash(account->id), password)) {
            m_throttle.recordFailure(key, now);
            throw HttpError(401, QStringLiteral("Email ou mot de passe incorrect"));
        }
        // A successful login clears the failures recorded under that key.
        m_throttle.clear(key);
        return HttpResponse::json(sessionAnswer(m_accounts->openSession(account->id), *account));
    });

    m_router.add(Method::Get, QStringLiteral("/api/auth/me"), [this](const HttpRequest& request) {
        return HttpResponse::json(QJsonObject{{QStringLiteral("user"), requireAccount(request).toJson()}});
    });

    m_router.add(Method::Put, QStringLiteral("/api/auth/profile"), [this](const HttpRequest& request) {
        // The profile is edited on a copy of the current account. The name is required on each
        // update, while phone and avatar change only when their key is present.
        Account account = requireAccount(request);
        const BodyReader body(request.jsonObject());
        account.name = validName(body.requiredText(QStringLiteral("name")));
        if (body.has(QStringLiteral("phone"))) account.phone = validPhone(body.optionalText(QStringLiteral("phone")));
        const auto password = body.optionalText(QStringLiteral("password"));
        // The password is checked before the transaction, so a bad password changes nothing.
        if (password) checkPassword(*password);
        if (body.has(QStringLiteral("avatar"))) {
            const auto avatar = body.optionalText(QStringLiteral("avatar"));
            account.avatar = avatar ? std::optional<QString>(validAvatar(*avatar)) : std::nullopt;
        }
        // The profile and the password are written in one transaction, so a failing setPassword
        // does not leave a half-applied update.
        m_db->transaction([&] {
            m_accounts->update(account);
            if (password) m_accounts->setPassword(account.id, *password);
        });
        // The account is read back from the store, so the answer shows what was saved.
        return HttpResponse::json(QJsonObject{{QStringLiteral("user"), m_accounts->byId(account.id)->toJson()}});
    });
}
