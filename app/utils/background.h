#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>

// Runs pure work (parsing, counting: nothing that touches a widget or a service) on Qt's thread
// pool and resumes the awaiting coroutine on the UI thread when it ends, so a large file never
// freezes the window. The work is never cancelled from outside: it stops itself (its own flag)
// and still answers a value.
template <typename T>
QCoro::Task<T> inBackground(std::function<T()> work) {
    QFutureWatcher<T> watcher;
    watcher.setFuture(QtConcurrent::run(std::move(work)));
    if (!watcher.isFinished()) co_await qCoro(&watcher, &QFutureWatcher<T>::finished);
    co_return watcher.result();
}
