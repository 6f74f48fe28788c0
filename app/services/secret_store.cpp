#include "services/secret_store.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include "services/errors.h"

namespace {
const QString kService = QStringLiteral("Vantiro");

// Runs a job to its end; the caller reads its result, then the job is deleted later.
QCoro::Task<> runJob(QKeychain::Job* job) {
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
}
}  // namespace

KeychainSecretStore::KeychainSecretStore(QObject* parent) : QObject(parent) {}

QCoro::Task<quint64> KeychainSecretStore::waitForTurn() {
    const quint64 ticket = m_nextTicket++;
    while (ticket != m_serving) co_await qCoro(this, &KeychainSecretStore::turnEnded);
    co_return ticket;
}

void KeychainSecretStore::endTurn() {
    ++m_serving;
    Q_EMIT turnEnded();
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    co_await waitForTurn();
    auto* job = new QKeychain::ReadPasswordJob(kService, this);
    job->setKey(key);
    co_await runJob(job);
    const auto error = job->error();
    const QString value = job->textData();
    const QString message = job->errorString();
    endTurn();
    if (error == QKeychain::EntryNotFound) co_return std::nullopt;
    if (error != QKeychain::NoError) throw StoreError(message.toStdString());
    co_return value;
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
    co_await waitForTurn();
    auto* job = new QKeychain::WritePasswordJob(kService, this);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    const auto error = job->error();
    const QString message = job->errorString();
    endTurn();
    if (error != QKeychain::NoError) throw StoreError(message.toStdString());
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
    co_await waitForTurn();
    auto* job = new QKeychain::DeletePasswordJob(kService, this);
    job->setKey(key);
    co_await runJob(job);
    const auto error = job->error();
    const QString message = job->errorString();
    endTurn();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw StoreError(message.toStdString());
}

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key) {
    if (failing) throw StoreError("secret store unavailable");
    const auto it = entries.constFind(key);
    if (it == entries.constEnd()) co_return std::nullopt;
    co_return *it;
}

QCoro::Task<> MemorySecretStore::write(QString key, QString value) {
    if (failing) throw StoreError("secret store unavailable");
    entries.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecretStore::remove(QString key) {
    if (failing) throw StoreError("secret store unavailable");
    entries.remove(key);
    co_return;
}
