#include "messages/sms_queue.h"

#include <cmath>

#include "core/clock.h"
#include "storage/database.h"

namespace {
constexpr int kSweepMs = 30 * 1000;
// While the database cannot be reached, the queue tries again this often.
constexpr int kRetryMs = 1000;
// How long a receipt for a part not known yet is kept, and how many at most.
constexpr qint64 kUnmatchedReceiptS = 10 * 60;
constexpr qint64 kUnmatchedReceiptMax = 100000;
}  // namespace

SmsQueue::SmsQueue(Delivery& delivery, SmsGateway& gateway, Clock& clock, int ratePerSecond,
                   QObject* parent)
    : QObject(parent),
      m_delivery(delivery),
      m_gateway(gateway),
      m_clock(clock),
      m_rate(ratePerSecond) {
    m_gateway.setSource(this);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &SmsQueue::flush);
    m_rateTimer.setSingleShot(true);
    connect(&m_rateTimer, &QTimer::timeout, this, [this] {
        const QSet<QString> starved = std::exchange(m_starved, {});
        for (const QString& route : starved) m_gateway.wake(route);
    });
    // The shortest wait of a route is kept to within a quarter of it.
    qint64 sweepMs = kSweepMs;
    for (const QString& route : gateway.routes())
        sweepMs = std::min(sweepMs, gateway.maxWaitSeconds(route) * 1000 / 4);
    m_sweepTimer.setInterval(int(std::max<qint64>(200, sweepMs)));
    connect(&m_sweepTimer, &QTimer::timeout, this, &SmsQueue::sweep);
    connect(&gateway, &SmsGateway::submitted, this, [this](const SubmitOutcome& outcome) {
        m_batch.outcomes.append(outcome);
        m_returned = m_returned || outcome.result == SubmitOutcome::Result::returned;
        record();
    });
    connect(&gateway, &SmsGateway::partAccepted, this, [this](const AcceptedPart& part) {
        m_batch.parts.append(part);
        record();
    });
    connect(&gateway, &SmsGateway::received, this, [this](const PartReceipt& receipt) {
        m_batch.receipts.append(receipt);
        record();
    });
    m_sinceRefill.start();
}

SmsQueue::~SmsQueue() {
    stop();
}

void SmsQueue::start() {
    m_delivery.markInterruptedUncertain(m_isAlive);
    const QStringList routes = m_gateway.routes();
    m_delivery.reroute(routes, [this](const QString& number) { return m_gateway.route(number); });
    for (const QString& route : routes) {
        const QList<AcceptedPart> awaited = m_delivery.awaitedParts(route);
        if (!awaited.isEmpty()) m_gateway.adopt(awaited);
    }
    sweep();
    refuseUnroutable();
    for (const QString& route : routes) m_gateway.wake(route);
    m_sweepTimer.start();
}

void SmsQueue::stop() {
    if (m_stopped) return;
    m_stopped = true;
    m_sweepTimer.stop();
    m_rateTimer.stop();
    m_gateway.stop();  // what it held is reported now
    disconnect(&m_gateway, nullptr, this, nullptr);
    if (m_gateway.source() == this) m_gateway.setSource(nullptr);
    flush();
}

void SmsQueue::wake(const QStringList& routes) {
    if (m_stopped) return;
    for (const QString& route : routes) {
        if (route.isEmpty())
            refuseUnroutable();
        else
            m_gateway.wake(route);
    }
}

void SmsQueue::refuseUnroutable() {
    try {
        m_delivery.refuseWaiting(QString(), m_clock.now().addSecs(1), [](const QString& number) {
            return QStringLiteral("Aucun opérateur ne dessert le numéro %1").arg(number);
        });
    } catch (const DatabaseError& e) {
        qWarning("vantiro-server: queue: %s", e.what());  // the next sweep refuses them
    }
}

QList<OutboundSms> SmsQueue::take(const QString& route, int limit) {
    if (m_stopped || limit <= 0) return {};
    try {
        return takeWithinRate(route, limit);
    } catch (const DatabaseError& e) {
        // Nothing was taken; the route asks again when the database is back.
        qWarning("vantiro-server: queue: %s", e.what());
        m_starved.insert(route);
        if (!m_rateTimer.isActive()) m_rateTimer.start(kRetryMs);
        return {};
    }
}

QList<OutboundSms> SmsQueue::takeWithinRate(const QString& route, int limit) {
    if (m_rate <= 0) return m_delivery.handOver(route, limit);
    // A budget refilled at the rate, at most one second's worth.
    m_budget = std::min<double>(m_rate, m_budget + m_rate * (m_sinceRefill.restart() / 1000.0));
    const int allowed = std::min(limit, int(m_budget));
    QList<OutboundSms> taken = m_delivery.handOver(route, allowed);
    m_budget -= double(taken.size());
    if (allowed < limit && taken.size() == allowed) {
        // The route wanted more than the budget held, and more may wait: it is woken when the
        // budget holds one message again.
        m_starved.insert(route);
        if (!m_rateTimer.isActive())
            m_rateTimer.start(int(std::ceil(std::max(0.0, 1 - m_budget) * 1000.0 / m_rate)));
    }
    return taken;
}

void SmsQueue::record() {
    if (!m_flushTimer.isActive()) m_flushTimer.start(0);
}

void SmsQueue::flush() {
    m_flushTimer.stop();
    const Delivery::Batch batch = std::exchange(m_batch, {});
    const bool returned = std::exchange(m_returned, false);
    if (batch.isEmpty()) return;
    QList<quint64> acks;
    try {
        acks = m_delivery.apply(batch);
    } catch (const DatabaseError& e) {
        // Nothing of the batch was written: it is tried again, with what came meanwhile, and the
        // operator's receipts stay unanswered until then.
        qWarning("vantiro-server: queue: %s", e.what());
        m_batch.outcomes = batch.outcomes + m_batch.outcomes;
        m_batch.parts = batch.parts + m_batch.parts;
        m_batch.receipts = batch.receipts + m_batch.receipts;
        m_returned = m_returned || returned;
        if (!m_stopped) m_flushTimer.start(kRetryMs);
        return;
    }
    if (!acks.isEmpty()) m_gateway.acknowledge(acks);
    // Messages given back wait again: the routes that gave them take them when they can.
    if (returned && !m_stopped)
        for (const QString& route : m_gateway.routes()) m_gateway.wake(route);
}

void SmsQueue::sweep() {
    try {
        sweepRoutes();
    } catch (const DatabaseError& e) {
        qWarning("vantiro-server: queue: %s", e.what());  // the next sweep tries again
    }
}

void SmsQueue::sweepRoutes() {
    const QDateTime now = m_clock.now();
    if (m_isAlive) m_delivery.markInterruptedUncertain(m_isAlive);
    refuseUnroutable();
    for (const QString& route : m_gateway.routes()) {
        // Another instance holds the route's link: it sends, waits and refuses for it.
        if (!m_gateway.holds(route)) continue;
        // A wake-up from another instance may have been lost: what waits is taken anyway.
        if (m_isAlive) m_gateway.wake(route);
        if (!m_gateway.isAvailable(route))
            m_delivery.refuseWaiting(
                route, now.addSecs(-m_gateway.maxWaitSeconds(route)), [route](const QString&) {
                    return QStringLiteral("Opérateur injoignable (%1)").arg(route);
                });
        m_delivery.stopAwaiting(route,
                                now.addSecs(-qint64(m_gateway.receiptWaitHours(route)) * 3600));
    }
    m_delivery.dropUnmatchedReceipts(now.addSecs(-kUnmatchedReceiptS), kUnmatchedReceiptMax);
}
