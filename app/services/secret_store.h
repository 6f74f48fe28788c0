#pragma once

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

// The operating system's protected per-user storage for secrets. Failures are thrown as
// StoreError; reading an entry that does not exist answers nothing.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// Where the keychain helper (vantiro-keychain) is: beside the executable, else where the
// packages install it; empty when it is in neither.
QString keychainHelperPath();

// The system keychain (Credential Manager, Keychain, Secret Service) under the service
// "Vantiro", reached through the keychain helper, one run per operation: the keychain's
// libraries are never loaded here. Operations run one at a time, in the order they were
// started, so a removal started after a write always wins.
class KeychainSecretStore : public QObject, public SecretStore {
    Q_OBJECT
public:
    explicit KeychainSecretStore(QString helper = keychainHelperPath(), QObject* parent = nullptr);

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

Q_SIGNALS:
    void turnEnded();

private:
    using Answer = std::optional<QString>;  // the entry read; nothing when there is none
    QCoro::Task<Answer> runInTurn(QStringList arguments, QByteArray input);
    QCoro::Task<quint64> waitForTurn();
    void endTurn();

    const QString m_helper;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};

// An in-memory store for tests; `failing` makes every operation throw.
class MemorySecretStore : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

    QHash<QString, QString> entries;
    bool failing = false;
};
