#include "messages/sms_queue.h"

#include "gateway/sms_gateway.h"

namespace {
constexpr int kBatch = 2000;            // rows claimed at most per turn of the event loop
constexpr qint64 kEarlyKeepMs = 60000;  // how long a report may wait for its acceptance
constexpr qsizetype kEarlyMax = 10000;
}  // namespace

SmsQueue::SmsQueue(Messages& messages, SmsGateway& gateway, int ratePerSecond, QObject* parent)
    : QObject(parent), m_messages(messages), m_gateway(gateway), m_rate(ratePerSecond) {
    m_drainTimer.setSingleShot(true);
    connect(&m_drainTimer, &QTimer::timeout, this, &SmsQueue::drain);
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &SmsQueue::flush);
    connect(&messages, &Messages::queued, this, [this](qint64 firstId) {
        m_from = std::min(m_from, firstId);
        wake();
    });
    connect(&gateway, &SmsGateway::capacityChanged, this, &SmsQueue::wake);
    connect(&gateway, &SmsGateway::submitted, this,
            [this](qint64 id, const SubmitOutcome& outcome) {
                Messages::Change change;
                change.messageId = id;
                change.reference = outcome.reference;
                change.text = outcome.reason;
                change.kind = outcome.result == SubmitOutcome::Result::accepted
                                  ? Messages::Change::Kind::accepted
                              : outcome.result == SubmitOutcome::Result::refused
                                  ? Messages::Change::Kind::refused
                                  : Messages::Change::Kind::unknown;
                record(change);
            });
    connect(&gateway, &SmsGateway::reported, this, [this](const DeliveryReport& report) {
        Messages::Change change;
        change.kind =
            report.delivered ? Messages::Change::Kind::delivered : Messages::Change::Kind::failed;
        change.reference = report.reference;
        change.text = report.operatorStatus;
        record(change);
    });
    m_sinceRefill.start();
    m_uptime.start();
}

SmsQueue::~SmsQueue() {
    disconnect(&m_gateway, nullptr, this, nullptr);
    if (!m_changes.isEmpty()) flush();
}

void SmsQueue::start() {
    m_messages.markInterruptedUncertain();
    m_from = m_messages.firstWaiting();
    const QStringList awaiting = m_messages.awaitingReports();
    if (!awaiting.isEmpty()) m_gateway.adopt(awaiting);
    wake();
}

void SmsQueue::wake() {
    if (!m_drainTimer.isActive()) m_drainTimer.start(0);
}

void SmsQueue::drain() {
    int allowed = std::min(kBatch, m_gateway.capacity());
    if (m_rate > 0) {
        // A budget refilled at the rate, at most one second's worth.
        m_budget = std::min<double>(m_rate, m_budget + m_rate * (m_sinceRefill.restart() / 1000.0));
        allowed = std::min(allowed, int(m_budget));
    }
    if (allowed > 0) {
        const QList<Messages::Outbound> claimed = m_messages.claimWaiting(allowed, m_from);
        if (m_rate > 0) m_budget -= claimed.size();
        for (const Messages::Outbound& message : claimed)
            m_gateway.submit(OutboundSms{message.id, message.to, message.text,
                                         message.senderName.value_or(QString()), message.segments});
        if (claimed.isEmpty()) return;  // nothing waits: the next send wakes the queue
    } else if (m_gateway.capacity() <= 0) {
        return;  // the gateway says when it takes more
    }
    m_drainTimer.start(m_rate > 0 ? std::max(1, 1000 / m_rate) : 0);
}

void SmsQueue::record(const Messages::Change& change) {
    m_changes.append(change);
    if (!m_flushTimer.isActive()) m_flushTimer.start();
}

void SmsQueue::flush() {
    QList<Messages::Change> changes = std::exchange(m_changes, {});
    // Early reports go again after the acceptances of this batch.
    changes.append(std::exchange(m_early, {}));
    const QList<Messages::Change> unmatched = m_messages.apply(changes);
    const qint64 now = m_uptime.elapsed();
    QHash<QString, qint64> since;
    for (const Messages::Change& change : unmatched) {
        // A report still unmatched after a minute is dropped: its message is gone (its account
        // was removed) or was never ours.
        const qint64 first = m_earlySince.value(change.reference, now);
        if (now - first > kEarlyKeepMs || m_early.size() >= kEarlyMax) continue;
        m_early.append(change);
        since.insert(change.reference, first);
    }
    m_earlySince = std::move(since);
}
