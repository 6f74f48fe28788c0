#include "gateway/simulated_gateway.h"

#include <QJsonObject>
#include <QRandomGenerator>

SimulatedGateway::SimulatedGateway(int deliveryMs, double failureRate, QObject* parent)
    : SmsGateway(parent),
      m_deliveryMs(deliveryMs),
      m_failureRate(failureRate),
      m_instance(QString::number(QRandomGenerator::global()->generate64(), 36)) {
    m_uptime.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SimulatedGateway::flush);
}

void SimulatedGateway::submit(const OutboundSms& sms) {
    // Unique across restarts: the references of messages sent before one are still reported on.
    const QString reference = QStringLiteral("SIM-%1-%2").arg(m_instance).arg(++m_next, 0, 36);
    m_accepted.append({sms.messageId, reference});
    scheduleReport(reference);
}

void SimulatedGateway::adopt(const QStringList& references) {
    for (const QString& reference : references) scheduleReport(reference);
}

QJsonValue SimulatedGateway::state() const {
    return QJsonObject{{QStringLiteral("gateway"), QStringLiteral("simulated")},
                       {QStringLiteral("awaiting_reports"), qint64(m_reports.size())}};
}

void SimulatedGateway::scheduleReport(const QString& reference) {
    const double spread = m_deliveryMs * (0.5 + QRandomGenerator::global()->generateDouble());
    m_reports.emplace(m_uptime.elapsed() + qint64(spread), reference);
    m_timer.start(0);  // flush re-arms it for the next report due
}

void SimulatedGateway::flush() {
    // Acceptances first, so a report never overtakes the answer to its own submission.
    const auto accepted = std::exchange(m_accepted, {});
    for (const auto& [messageId, reference] : accepted)
        Q_EMIT submitted(messageId, SubmitOutcome{SubmitOutcome::Result::accepted, reference, {}});
    const qint64 now = m_uptime.elapsed();
    while (!m_reports.empty() && m_reports.begin()->first <= now) {
        const QString reference = m_reports.begin()->second;
        m_reports.erase(m_reports.begin());
        const bool failed = QRandomGenerator::global()->generateDouble() < m_failureRate;
        Q_EMIT reported(DeliveryReport{
            reference, !failed,
            failed ? QStringLiteral("DeliveryImpossible") : QStringLiteral("DeliveredToTerminal")});
    }
    if (!m_reports.empty()) m_timer.start(int(std::max<qint64>(0, m_reports.begin()->first - now)));
}
