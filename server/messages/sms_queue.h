#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include "messages/messages.h"

class SmsGateway;
struct DeliveryReport;
struct SubmitOutcome;

// Drains the waiting message rows into the gateway at `ratePerSecond` (0 = as fast as it takes
// them) and applies what the gateway reports, in batches: each row is marked as handed over in
// the database before it is submitted, so none is ever submitted twice.
class SmsQueue : public QObject {
    Q_OBJECT
public:
    SmsQueue(Messages& messages, SmsGateway& gateway, int ratePerSecond, QObject* parent = nullptr);
    // Applies what the gateway reported and is not written yet.
    ~SmsQueue() override;

    // After a restart: rows whose outcome was lost become "uncertain", the gateway learns the
    // references still awaiting a report, and the waiting rows are drained.
    void start();
    // New rows wait.
    void wake();

private:
    void drain();
    void record(const Messages::Change& change);
    void flush();

    Messages& m_messages;
    SmsGateway& m_gateway;
    int m_rate;
    double m_budget = 0;
    qint64 m_from = 0;  // no message below this id waits
    // Timers and windows run on monotonic time: a change of the system's clock moves none of them.
    QElapsedTimer m_sinceRefill;
    QElapsedTimer m_uptime;
    QTimer m_drainTimer;
    QTimer m_flushTimer;
    QList<Messages::Change> m_changes;
    // Reports that arrived before the acceptance they refer to, with when they first came;
    // retried at each flush (milliseconds of m_uptime).
    QList<Messages::Change> m_early;
    QHash<QString, qint64> m_earlySince;
};
