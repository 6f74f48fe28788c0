#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QTimer>

#include "gateway/sms_gateway.h"
#include "messages/delivery.h"

class Clock;

// The outbound queue between the message rows and the gateway. The gateway takes waiting rows
// when it can write them (`take`, at `ratePerSecond` at most; 0 = as fast as it takes them), and
// what it reports is applied in batches, one transaction per turn of the event loop. It also
// refuses the messages a route could not send within its wait, and stops awaiting receipts that
// never came.
class SmsQueue : public QObject, public OutboundSource {
    Q_OBJECT
public:
    SmsQueue(Delivery& delivery, SmsGateway& gateway, Clock& clock, int ratePerSecond,
             QObject* parent = nullptr);
    ~SmsQueue() override;

    // After a restart: rows whose outcome was lost become "uncertain", rows of routes that no
    // longer exist are routed again, the gateway learns the receipts still awaited, and the routes
    // with waiting rows are woken.
    void start();
    // Settles what the gateway holds and writes what it reported; nothing is taken afterwards.
    void stop();
    // New rows wait for these routes ("" for numbers no route takes: refused at once).
    void wake(const QStringList& routes);
    // Other instances share the database: the messages that an instance handed over without an
    // answer become "uncertain" only once `isAlive` says it is gone (checked at each sweep).
    void setInstanceCheck(std::function<bool(qint64 instance)> isAlive) {
        m_isAlive = std::move(isAlive);
    }

    QList<OutboundSms> take(const QString& route, int limit) override;

private:
    QList<OutboundSms> takeWithinRate(const QString& route, int limit);
    void record();
    // Writes what the gateway reported; while the database cannot be reached, it is kept and
    // tried again.
    void flush();
    void sweep();
    void sweepRoutes();
    void refuseUnroutable();

    Delivery& m_delivery;
    SmsGateway& m_gateway;
    Clock& m_clock;
    int m_rate;
    bool m_stopped = false;
    double m_budget = 0;
    // Timers and windows run on monotonic time: a change of the system's clock moves none of them.
    QElapsedTimer m_sinceRefill;
    QSet<QString> m_starved;  // routes that asked while the rate's budget was spent
    QTimer m_rateTimer;
    QTimer m_flushTimer;
    QTimer m_sweepTimer;
    Delivery::Batch m_batch;
    bool m_returned = false;  // the batch gives messages back to the queue
    std::function<bool(qint64)> m_isAlive;
};
