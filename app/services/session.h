#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QString>
#include <functional>
#include <optional>

#include "models/user.h"
#include "utils/listeners.h"

class ApiClient;
class SecretStore;

// Who is signed in: the token and a copy of the account. Keeps the ApiClient's token equal to
// its own, stores both across restarts ("auth_token" in the secret store, "auth_user" in the
// settings) and notifies its listeners after every change.
class SessionService {
public:
    SessionService(ApiClient& api, SecretStore& secrets);

    ApiClient& api() const { return m_api; }
    const std::optional<QString>& token() const { return m_token; }
    const std::optional<User>& user() const { return m_user; }
    bool isAdmin() const { return m_user && m_user->isAdmin(); }

    // Failures reach the caller unchanged; the session is then unchanged.
    QCoro::Task<> login(QString email, QString password);
    // POST "/auth/register" ("register" is reserved in C++).
    QCoro::Task<> registerAccount(QString name, QString email, QString phone, QString password);

    QCoro::Task<> restore();
    // Whether an account was stored by an earlier sign-in (read from the settings, at once).
    bool hasStoredAccount() const;
    // Ends the session on the server (best effort, not awaited), then clears it here.
    QCoro::Task<> logout();

    // Answers nothing on success, or the server's refusal text. Other failures are thrown.
    QCoro::Task<std::optional<QString>> updateProfile(std::optional<QString> avatar, QString name,
                                                      QString password,
                                                      std::optional<QString> phone,
                                                      bool removeAvatar);
    void updateCredits(qint64 credits, std::optional<QString> creditsExpiry = std::nullopt);

    ListenerList::Id addListener(std::function<void()> listener) {
        return m_listeners.add(std::move(listener));
    }
    void removeListener(ListenerList::Id id) { m_listeners.remove(id); }

    void _applySession(const QJsonValue& answer);
    void _persist();

private:
    QCoro::Task<> _endServerSession(QString token);
    QCoro::Task<> _writeStored(std::optional<QString> token, QByteArray userJson);

    ApiClient& m_api;
    SecretStore& m_secrets;
    // Moves with every sign-in and sign-out: a restore that finishes after one changes nothing.
    quint64 m_generation = 0;
    std::optional<QString> m_token;
    std::optional<User> m_user;
    ListenerList m_listeners;
};
