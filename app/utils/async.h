#pragma once

#include <QCoroTask>
#include <chrono>

// Waits for `task` at most `limit`. Answers true when it completed without an exception in
// time; false when it failed or is still running at the limit (it then goes on unobserved).
QCoro::Task<bool> succeedsWithin(QCoro::Task<> task, std::chrono::milliseconds limit);
