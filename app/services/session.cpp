#include "services/session.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "services/api.h"
#include "services/errors.h"
#include "services/secret_store.h"
#include "services/settings.h"

namespace {
const QString kTokenKey = QStringLiteral("auth_token");
const QString kUserKey = QStringLiteral("auth_user");
}  // namespace

SessionService::SessionService(ApiClient& api, SecretStore& secrets)
    : m_api(api), m_secrets(secrets) {}

QCoro::Task<> SessionService::login(QString email, QString password) {
    OrderedJsonObject body;
    body.add(QStringLiteral("email"), email).add(QStringLiteral("password"), password);
    const QJsonValue answer = co_await m_api.post(QStringLiteral("/auth/login"), body);
    _applySession(answer);
}

QCoro::Task<> SessionService::registerAccount(QString name, QString email, QString phone,
                                              QString password) {
    OrderedJsonObject body;
    body.add(QStringLiteral("name"), name)
        .add(QStringLiteral("email"), email)
        .add(QStringLiteral("phone"), phone)
        .add(QStringLiteral("password"), password);
    const QJsonValue answer = co_await m_api.post(QStringLiteral("/auth/register"), body);
    _applySession(answer);
}

void SessionService::_applySession(const QJsonValue& answer) {
    if (!answer.isObject()) throw FormatError("session answer: an object is expected");
    const QJsonObject object = answer.toObject();
    const QJsonValue token = object.value(QStringLiteral("token"));
    if (!token.isString()) throw FormatError("session answer: \"token\" must be text");
    const QJsonValue userJson = object.value(QStringLiteral("user"));
    if (!userJson.isObject()) throw FormatError("session answer: \"user\" must be an object");
    User user = User::fromJson(userJson);

    m_token = token.toString();
    m_user = std::move(user);
    m_api.token = m_token;
    ++m_generation;
    _persist();
    m_listeners.notify();
}

bool SessionService::hasStoredAccount() const {
    return openSettings().contains(kUserKey);
}

QCoro::Task<> SessionService::restore() {
    // Without a stored account there is no session to restore: the keychain's helper is not even
    // started, so a first start shows the sign-in form at once.
    if (!hasStoredAccount()) co_return;
    const quint64 generation = m_generation;
    const std::optional<QString> storedToken = co_await m_secrets.read(kTokenKey);
    // A sign-in (or a sign-out) happened while the keychain answered: it is newer.
    if (generation != m_generation) co_return;
    const QVariant storedUser = openSettings().value(kUserKey);
    if (!storedToken || !storedUser.isValid()) co_return;

    m_token = storedToken;
    m_api.token = m_token;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(storedUser.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) throw FormatError("stored user: not JSON");
    m_user = User::fromJson(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue());
    m_listeners.notify();
}

QCoro::Task<> SessionService::logout() {
    if (m_token) _endServerSession(*m_token);  // not awaited: its outcome changes nothing here
    ++m_generation;
    m_token.reset();
    m_user.reset();
    m_api.token.reset();
    co_await m_secrets.remove(kTokenKey);
    {
        auto settings = openSettings();
        settings.remove(kUserKey);
        settings.sync();
    }
    m_listeners.notify();
}

QCoro::Task<> SessionService::_endServerSession(QString token) {
    ApiClient& api = m_api;
    // The arguments are named first: GCC 12 destroys twice a temporary that a co_await
    // expression converts (here into the optionals).
    const std::optional<OrderedJsonObject> body = OrderedJsonObject();
    const std::optional<ApiClient::Detached> detached = ApiClient::Detached{token};
    try {
        co_await api._send(QStringLiteral("POST"), QStringLiteral("/auth/logout"), body, detached);
    } catch (...) {
        // Unreachable, refused or expired: the sign-out on this side is complete all the same.
    }
}

void SessionService::_persist() {
    if (!m_user) return;
    _writeStored(m_token, m_user->toStoredJson().toJson());
}

QCoro::Task<> SessionService::_writeStored(std::optional<QString> token, QByteArray userJson) {
    // The settings write is immediate; the secret store write is ordered with later removals.
    {
        auto settings = openSettings();
        settings.setValue(kUserKey, QString::fromUtf8(userJson));
        settings.sync();
    }
    try {
        co_await m_secrets.write(kTokenKey, token.value_or(QString()));
    } catch (const StoreError&) {
        // Not reported: the session in memory stays authoritative for this process.
    }
}

QCoro::Task<std::optional<QString>> SessionService::updateProfile(std::optional<QString> avatar,
                                                                  QString name, QString password,
                                                                  std::optional<QString> phone,
                                                                  bool removeAvatar) {
    OrderedJsonObject body;
    body.add(QStringLiteral("name"), name).add(QStringLiteral("phone"), phone);
    if (!password.isEmpty()) body.add(QStringLiteral("password"), password);
    if (avatar) {
        body.add(QStringLiteral("avatar"), *avatar);
    } else if (removeAvatar) {
        body.add(QStringLiteral("avatar"), QJsonValue(QJsonValue::Null));
    }
    QJsonValue answer;
    try {
        answer = co_await m_api.put(QStringLiteral("/auth/profile"), body);
    } catch (const ApiException& e) {
        co_return e.message;
    }
    const QJsonValue userJson =
        answer.isObject() ? answer.toObject().value(QStringLiteral("user")) : QJsonValue();
    m_user = User::fromJson(userJson);
    _persist();
    m_listeners.notify();
    co_return std::nullopt;
}

void SessionService::updateCredits(qint64 credits, std::optional<QString> creditsExpiry) {
    if (!m_user) return;
    m_user = m_user->copyWith(credits, std::move(creditsExpiry));
    _persist();
    m_listeners.notify();
}
