#include "core/password_hasher.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include "core/crypto.h"
#include "core/domain_error.h"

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

// One request waiting for a worker: `granted` once its turn comes (or the server stops).
class PasswordHasher::Turn : public QObject {
    Q_OBJECT
public:
    bool stopping = false;
Q_SIGNALS:
    void granted();
};

PasswordHasher::PasswordHasher(int workers, QObject* parent)
    : QObject(parent),
      // Each argon2id run takes 64 MiB: a small pool bounds the memory of a burst. One processor
      // stays with the server's thread, so a burst of sign-ins does not hold up other answers.
      m_workers(workers > 0 ? workers : std::max(1, QThread::idealThreadCount() - 1)) {
    m_pool.setMaxThreadCount(m_workers);
}

PasswordHasher::~PasswordHasher() {
    m_stopping = true;
    // The requests still waiting resume and give up.
    for (auto& line : m_lines)
        for (const auto& waiter : line) {
            waiter->stopping = true;
            Q_EMIT waiter->granted();
        }
    m_pool.clear();
    m_pool.waitForDone();
}

QCoro::Task<> PasswordHasher::turn(QString requester) {
    if (m_running < m_workers && m_waiting == 0) {
        ++m_running;
        co_return;
    }
    if (m_waiting >= maxWaiting)
        throw DomainError(ErrorKind::unavailable,
                          QStringLiteral("Serveur occupé, réessayez dans un instant"));
    auto waiter = std::make_shared<Turn>();
    auto& line = m_lines[requester];
    if (line.empty()) m_order.append(requester);
    line.push_back(waiter);
    ++m_waiting;
    co_await qCoro(waiter.get(), &Turn::granted);
    if (waiter->stopping) throw ServerStopping();
}

void PasswordHasher::release() {
    --m_running;
    if (m_stopping || m_order.isEmpty()) return;
    // The next line in turn gives its oldest request; the line goes to the back.
    const QString requester = m_order.takeFirst();
    auto& line = m_lines[requester];
    const std::shared_ptr<Turn> waiter = line.front();
    line.pop_front();
    if (line.empty())
        m_lines.remove(requester);
    else
        m_order.append(requester);
    --m_waiting;
    ++m_running;
    Q_EMIT waiter->granted();
}

QCoro::Task<QByteArray> PasswordHasher::hash(QString password, QString requester) {
    QPointer<PasswordHasher> self(this);
    co_await turn(requester);
    // The job is started outside the co_await: GCC 12 destroys a capturing lambda that is a
    // temporary of a co_await expression twice.
    QFuture<QByteArray> job = QtConcurrent::run(&m_pool, [password] {
        lowerThisThreadsPriority();
        return crypto::hashPassword(password);
    });
    const QByteArray result = co_await job;
    if (!self) throw ServerStopping();
    release();
    co_return result;
}

QCoro::Task<bool> PasswordHasher::verify(QByteArray hash, QString password, QString requester) {
    QPointer<PasswordHasher> self(this);
    co_await turn(requester);
    QFuture<bool> job = QtConcurrent::run(&m_pool, [hash, password] {
        lowerThisThreadsPriority();
        return crypto::verifyPassword(hash, password);
    });
    const bool ok = co_await job;
    if (!self) throw ServerStopping();
    release();
    co_return ok;
}

QCoro::Task<> PasswordHasher::verifyDummy(QString password, QString requester) {
    // The hash of 32 random bytes nobody kept, with the parameters of every stored hash.
    const QByteArray fixed =
        "$argon2id$v=19$m=65536,t=2,p=1$yRf8CGgiE4vcjrBFNC5UGQ$0GJbgabvJyf86LpwrohSRKJTf+VeqOxD+"
        "e5w7EHOZzc";
    co_await verify(fixed, password, requester);
}

#include "password_hasher.moc"
