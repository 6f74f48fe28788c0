/*
 * Runs reloads one at a time. request starts run when the gate is idle and otherwise only marks
 * one more pass. run keeps looping while passes were asked for, then emits idle, which
 * requestAndWait waits on.
 */
#include "utils/reload_gate.h"

#include <QCoroSignal>
#include <QPointer>

ReloadGate::ReloadGate(std::function<QCoro::Task<>(bool quiet)> reload, QObject* parent)
    : QObject(parent), m_reload(std::move(reload)) {}

void ReloadGate::request(bool quiet) {
    if (m_running) {
        m_again = true;
        // m_nextQuiet was set back to true when the current pass began. A merged pass is therefore
        // quiet only if every request folded into it was quiet.
        m_nextQuiet = m_nextQuiet && quiet;
        return;
    }
    m_nextQuiet = quiet;
    run();
}

QCoro::Task<> ReloadGate::requestAndWait(bool quiet) {
    request(quiet);
    if (m_running) co_await qCoro(this, &ReloadGate::idle);
}

QCoro::Task<> ReloadGate::run() {
    QPointer<ReloadGate> self(this);
    m_running = true;
    do {
        const bool quiet = m_nextQuiet;
        m_again = false;
        m_nextQuiet = true;
        ++m_started;
        co_await m_reload(quiet);
        if (!self) co_return;  // the page went away while it reloaded
    } while (m_again);
    m_running = false;
    Q_EMIT idle();
}
