/*
 * Reaches the system keychain by running the helper program once per operation. Runs are
 * serialised with a ticket queue: each operation takes the next ticket and waits on turnEnded
 * until its ticket is served. It then runs the helper and advances the queue. An exit code means a
 * value, nothing for an absent entry, or a thrown StoreError. The memory store keeps entries in a
 * hash.
 */
#include "services/secret_store.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <chrono>

#include "build_settings.h"
#include "services/errors.h"
#include "services/keychain_helper.h"

namespace {

// The helper's operations.
const QString kRead = QStringLiteral("read");
const QString kWrite = QStringLiteral("write");
const QString kRemove = QStringLiteral("remove");

struct HelperRun {
    // Defaults to failure, so a run that was never filled in reads as a failed one.
    int exitCode = keychain_helper::kFailed;
    QByteArray output;
};

// One run of the helper; its exit code and output once it ended. The keychain may ask the user
// to unlock it first: no time limit.
QCoro::Task<HelperRun> runHelper(QString helper, QStringList arguments, QByteArray input) {
    // Empty when keychainHelperPath() found no executable.
    if (helper.isEmpty()) throw StoreError("the keychain helper vantiro-keychain is not installed");
    QProcess process;
    process.start(helper, arguments);
    // The exec's outcome comes at once (QCoro's start would wait for a start that failed).
    if (!process.waitForStarted())
        throw StoreError(
            ("the keychain helper could not be started: " + process.errorString()).toStdString());
    // Read and remove pass empty input; closing the write channel marks the end of input either
    // way.
    process.write(input);
    process.closeWriteChannel();
    co_await qCoro(process).waitForFinished(std::chrono::milliseconds{-1});
    if (process.exitStatus() != QProcess::NormalExit)
        throw StoreError("the keychain helper stopped before it answered");
    HelperRun run{process.exitCode(), process.readAllStandardOutput()};
    // kNotFound is an answer, not a failure: runInTurn turns it into nothing.
    if (run.exitCode != keychain_helper::kFound && run.exitCode != keychain_helper::kNotFound)
        throw StoreError(QStringLiteral("the keychain helper failed (%1): %2")
                             .arg(run.exitCode)
                             .arg(QString::fromUtf8(process.readAllStandardError().trimmed()))
                             .toStdString());
    co_return run;
}

}  // namespace

QString keychainHelperPath() {
    const QString beside = QCoreApplication::applicationDirPath();
    // Searches only these two directories, not PATH, and answers empty when neither holds the
    // helper.
    return QStandardPaths::findExecutable(
        QStringLiteral("vantiro-keychain"),
        {beside, beside + QLatin1Char('/') + QStringLiteral(VANTIRO_KEYCHAIN_HELPER_DIR)});
}

KeychainSecretStore::KeychainSecretStore(QString helper, QObject* parent)
    : QObject(parent), m_helper(std::move(helper)) {}

QCoro::Task<quint64> KeychainSecretStore::waitForTurn() {
    // Tickets follow call order. With m_serving at 0, three calls get tickets 0, 1 and 2, and the
    // holder of 2 waits through two turnEnded signals.
    const quint64 ticket = m_nextTicket++;
    while (ticket != m_serving) co_await qCoro(this, &KeychainSecretStore::turnEnded);
    co_return ticket;
}

void KeychainSecretStore::endTurn() {
    // Every waiting task wakes on the signal and checks again; only the one whose ticket now
    // equals m_serving goes on.
    ++m_serving;
    Q_EMIT turnEnded();
}

QCoro::Task<KeychainSecretStore::Answer> KeychainSecretStore::runInTurn(QStringList arguments,
                                                                        QByteArray input) {
    co_await waitForTurn();
    // The store may be destroyed while the helper runs; this guard tells whether it still exists
    // once the task resumes.
    const QPointer<KeychainSecretStore> alive(this);
    HelperRun run;
    std::exception_ptr failure;
    try {
        run = co_await runHelper(m_helper, std::move(arguments), std::move(input));
    } catch (...) {
        failure = std::current_exception();
    }
    // With the store gone, endTurn cannot run and no member may be touched.
    if (!alive) throw StoreError("the secret store went during the operation");
    endTurn();
    if (failure) std::rethrow_exception(failure);
    if (run.exitCode == keychain_helper::kNotFound) co_return std::nullopt;
    co_return QString::fromUtf8(run.output);
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(QString key) {
    return runInTurn(QStringList{kRead, key}, QByteArray());
}

QCoro::Task<> KeychainSecretStore::write(QString key, QString value) {
    QStringList arguments;  // not a braced list: GCC 12 cannot keep one across a co_await
    arguments << kWrite << key;
    // The length prefix lets the helper tell a secret cut short from a whole one.
    co_await runInTurn(std::move(arguments), keychain_helper::writeInput(value.toUtf8()));
}

QCoro::Task<> KeychainSecretStore::remove(QString key) {
    QStringList arguments;
    arguments << kRemove << key;
    co_await runInTurn(std::move(arguments), QByteArray());
}

QCoro::Task<std::optional<QString>> MemorySecretStore::read(QString key) {
    // Throws before touching entries, so a failing store leaves them as they were.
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
