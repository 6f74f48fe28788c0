#include "core/password_hasher.h"

#include <QCoroFuture>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include "core/crypto.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// Hashing yields the processor to the server's own thread: the worker runs at a lower priority
// (nice 10), so answers to other requests wait less behind a burst of sign-ins.
void lowerThisThreadsPriority() {
#ifdef Q_OS_LINUX
    thread_local const bool lowered = [] {
        return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) == 0;
    }();
    Q_UNUSED(lowered);
#endif
}

}  // namespace

PasswordHasher::PasswordHasher(QObject* parent) : QObject(parent) {
    // Each argon2id run takes 64 MiB: a small pool bounds the memory of a burst. One processor
    // stays with the server's thread, so a burst of sign-ins does not hold up other answers.
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

PasswordHasher::~PasswordHasher() {
    m_pool.clear();
    m_pool.waitForDone();
}

QCoro::Task<QByteArray> PasswordHasher::hash(QString password) {
    QPointer<PasswordHasher> self(this);
    // The job is started outside the co_await: GCC 12 destroys a capturing lambda that is a
    // temporary of a co_await expression twice.
    QFuture<QByteArray> job = QtConcurrent::run(&m_pool, [password] {
        lowerThisThreadsPriority();
        return crypto::hashPassword(password);
    });
    const QByteArray result = co_await job;
    if (!self) throw ServerStopping();
    co_return result;
}

QCoro::Task<bool> PasswordHasher::verify(QByteArray hash, QString password) {
    QPointer<PasswordHasher> self(this);
    QFuture<bool> job = QtConcurrent::run(&m_pool, [hash, password] {
        lowerThisThreadsPriority();
        return crypto::verifyPassword(hash, password);
    });
    const bool ok = co_await job;
    if (!self) throw ServerStopping();
    co_return ok;
}

QCoro::Task<> PasswordHasher::verifyDummy(QString password) {
    // The hash of 32 random bytes nobody kept, with the parameters of every stored hash.
    const QByteArray fixed =
        "$argon2id$v=19$m=65536,t=2,p=1$yRf8CGgiE4vcjrBFNC5UGQ$0GJbgabvJyf86LpwrohSRKJTf+VeqOxD+"
        "e5w7EHOZzc";
    co_await verify(fixed, password);
}
