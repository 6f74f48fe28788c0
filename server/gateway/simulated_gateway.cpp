#include "gateway/simulated_gateway.h"

#include <QJsonObject>
#include <QRandomGenerator>

namespace {
constexpr int kBatch = 2000;  // messages taken at most per turn of the event loop
}  // namespace

SimulatedGateway::SimulatedGateway(int deliveryMs, double failureRate, QObject* parent)
    : SmsGateway(parent),
      m_deliveryMs(deliveryMs),
      m_failureRate(failureRate),
      m_instance(QByteArray::number(QRandomGenerator::global()->generate64(), 36)) {
    m_uptime.start();
    m_pullTimer.setSingleShot(true);
    m_pullTimer.setInterval(0);
    connect(&m_pullTimer, &QTimer::timeout, this, &SimulatedGateway::pull);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &SimulatedGateway::flush);
}

QString SimulatedGateway::route(const QString&) const {
    return QString::fromLatin1(routeName);
}

QStringList SimulatedGateway::routes() const {
    return {QString::fromLatin1(routeName)};
}

void SimulatedGateway::wake(const QString& route) {
    if (!m_stopped && route == QLatin1String(routeName) && !m_pullTimer.isActive())
        m_pullTimer.start();
}

void SimulatedGateway::pull() {
    if (m_stopped || !source()) return;
    const QList<OutboundSms> taken = source()->take(QString::fromLatin1(routeName), kBatch);
    if (taken.isEmpty()) return;  // nothing waits: the next send wakes the gateway
    m_taken.append(taken);
    m_timer.start(0);  // answered on the next turn, as an operator's answers come later
    if (taken.size() == kBatch) m_pullTimer.start();
}

void SimulatedGateway::adopt(const QList<AcceptedPart>& parts) {
    for (const AcceptedPart& part : parts) scheduleReport(part.operatorId);
}

void SimulatedGateway::stop() {
    m_stopped = true;
    m_pullTimer.stop();
    flush();  // what was taken is answered; the receipts are reported after the next start
    m_timer.stop();
}

QJsonValue SimulatedGateway::state() const {
    return QJsonObject{{QStringLiteral("gateway"), QStringLiteral("simulated")},
                       {QStringLiteral("awaiting_reports"), qint64(m_reports.size())}};
}

void SimulatedGateway::scheduleReport(const QByteArray& operatorId) {
    const double spread = m_deliveryMs * (0.5 + QRandomGenerator::global()->generateDouble());
    m_reports.emplace(m_uptime.elapsed() + qint64(spread), operatorId);
    if (!m_stopped) m_timer.start(0);  // flush re-arms it for the next report due
}

void SimulatedGateway::flush() {
    // Acceptances first, so a receipt never overtakes the answer to its own submission.
    const QString route = QString::fromLatin1(routeName);
    const QList<OutboundSms> taken = std::exchange(m_taken, {});
    for (const OutboundSms& sms : taken) {
        // Unique across restarts: the parts taken before one are still reported on.
        const QByteArray id = "SIM-" + m_instance + '-' + QByteArray::number(++m_next, 36);
        Q_EMIT partAccepted(AcceptedPart{route, id, sms.messageId, sms.token, 0, true});
        Q_EMIT submitted(SubmitOutcome{sms.messageId,
                                       sms.token,
                                       SubmitOutcome::Result::accepted,
                                       1,
                                       QString::fromLatin1(id),
                                       {}});
        if (!m_stopped) scheduleReport(id);
    }
    if (m_stopped) return;
    const qint64 now = m_uptime.elapsed();
    while (!m_reports.empty() && m_reports.begin()->first <= now) {
        const QByteArray id = m_reports.begin()->second;
        m_reports.erase(m_reports.begin());
        const bool failed = QRandomGenerator::global()->generateDouble() < m_failureRate;
        PartReceipt receipt;
        receipt.route = route;
        receipt.operatorId = id;
        receipt.outcome = failed ? PartReceipt::Outcome::failed : PartReceipt::Outcome::delivered;
        receipt.stat =
            failed ? QStringLiteral("DeliveryImpossible") : QStringLiteral("DeliveredToTerminal");
        Q_EMIT received(receipt);
    }
    if (!m_reports.empty()) m_timer.start(int(std::max<qint64>(0, m_reports.begin()->first - now)));
}
