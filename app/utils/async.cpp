/*
 * Reports whether a coroutine task ends without an exception before a time limit. runToCompletion
 * drives the task and records its outcome in a shared Completion object, and succeedsWithin either
 * reads that record or waits for its done signal with a timeout.
 */
#include "utils/async.h"

#include <QCoroSignal>
#include <QObject>
#include <memory>

namespace {

class Completion : public QObject {
    Q_OBJECT
public:
    void finish(bool ok) {
        finished = true;
        succeeded = ok;
        Q_EMIT done(ok);
    }
    bool finished = false;
    bool succeeded = false;
Q_SIGNALS:
    void done(bool ok);
};

QCoro::Task<> runToCompletion(QCoro::Task<> task, std::shared_ptr<Completion> completion) {
    bool ok = true;
    try {
        co_await std::move(task);
    } catch (...) {
        ok = false;
    }
    completion->finish(ok);
}

}  // namespace

QCoro::Task<bool> succeedsWithin(QCoro::Task<> task, std::chrono::milliseconds limit) {
    auto completion = std::make_shared<Completion>();
    // Keeps the completion alive until the task ends, even when the wait gives up first.
    runToCompletion(std::move(task), completion);
    // The task may already have ended by this line, and its done signal then went out before any
    // wait was listening.
    if (completion->finished) co_return completion->succeeded;
    const auto result = co_await qCoro(completion.get(), &Completion::done, limit);
    co_return result.value_or(false);
}

#include "async.moc"
