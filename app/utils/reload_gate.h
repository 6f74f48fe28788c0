#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>

// Runs a page's reloads one at a time. A reload asked for while one is in flight (a realtime
// notification, a pull) starts exactly one more when it ends, however many were asked for, so
// what the page shows at the end comes from a request started after the last ask, and a burst
// of notifications costs two requests, not one each.
class ReloadGate : public QObject {
    Q_OBJECT
public:
    // `reload(quiet)`: quiet reloads do not show the page's loading state.
    ReloadGate(std::function<QCoro::Task<>(bool quiet)> reload, QObject* parent);

    void request(bool quiet = true);
    // Asks for a reload and waits until the gate is idle again.
    QCoro::Task<> requestAndWait(bool quiet);
    bool isRunning() const { return m_running; }
    // How many reloads the gate has started.
    int started() const { return m_started; }

Q_SIGNALS:
    void idle();

private:
    QCoro::Task<> run();

    std::function<QCoro::Task<>(bool)> m_reload;
    bool m_running = false;
    bool m_again = false;
    bool m_nextQuiet = true;
    int m_started = 0;
};
