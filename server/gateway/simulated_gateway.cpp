/*
 * Plays an operator's SMS centre inside the event loop. wake arms a zero-delay pull that takes up
 * to 2000 waiting messages from the source; flush, on a later turn, emits each one's acceptance
 * and schedules its delivery report at a random due time. The same flush emits every report and
 * reply already due, then re-arms its single timer for the earliest one left. Due times are
 * milliseconds of a monotonic clock, and ids count up from one shared counter under a random
 * per-run prefix.
 */
#include "gateway/simulated_gateway.h"

#include <QJsonObject>
#include <QRandomGenerator>

namespace {
// A full batch re-arms the pull, so a long queue drains in steps with the event loop turning
// between them.
constexpr int kBatch = 2000;  // messages taken at most per turn of the event loop
// A reply comes this long after its message's delivery, give or take half.
constexpr int kReplyDelayMs = 4000;
}  // namespace

const QStringList& SimulatedGateway::replyTexts() {
    static const QStringList texts{
        QStringLiteral("Merci"),
        QStringLiteral("STOP"),
        QStringLiteral("OK, bien reçu"),
        QStringLiteral("C’est à quelle heure ?"),
        QStringLiteral("Merci, je passerai demain."),
    };
    return texts;
}

SimulatedGateway::SimulatedGateway(int deliveryMs, double failureRate, double replyRate,
                                   QObject* parent)
    : SmsGateway(parent),
      m_deliveryMs(deliveryMs),
      m_failureRate(failureRate),
      m_replyRate(replyRate),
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
    // A pull already armed covers further wakes, so several sends in one turn cause one take.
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
    // Parts taken before a restart come with no recipient, so they get a report but never a reply.
    for (const AcceptedPart& part : parts) scheduleReport({part.operatorId, {}, {}});
}

void SimulatedGateway::stop() {
    m_stopped = true;
    m_pullTimer.stop();
    // Stopped, flush emits the acceptances of what was taken but schedules no report and emits
    // nothing due.
    flush();  // what was taken is answered; the receipts are reported after the next start
    m_timer.stop();
}

QJsonValue SimulatedGateway::state() const {
    return QJsonObject{{QStringLiteral("gateway"), QStringLiteral("simulated")},
                       {QStringLiteral("awaiting_reports"), qint64(m_reports.size())},
                       {QStringLiteral("awaiting_replies"), qint64(m_replies.size())}};
}

void SimulatedGateway::scheduleReport(Report report) {
    // E.g. deliveryMs 1500 gives a due time between 750 and 2250 ms from now.
    const double spread = m_deliveryMs * (0.5 + QRandomGenerator::global()->generateDouble());
    m_reports.emplace(m_uptime.elapsed() + qint64(spread), std::move(report));
    if (!m_stopped) m_timer.start(0);  // flush re-arms it for the next report due
}

void SimulatedGateway::scheduleReply(const Report& report) {
    auto* random = QRandomGenerator::global();
    // Skips parts with no known recipient and all but a share replyRate of the rest; a rate of 0
    // never replies.
    if (report.to.isEmpty() || random->generateDouble() >= m_replyRate) return;
    InboundSms reply;
    reply.route = QString::fromLatin1(routeName);
    reply.from = report.to;
    reply.to = report.sender;
    reply.text = replyTexts()[random->bounded(int(replyTexts().size()))];
    // The R keeps reply ids apart from part ids, which draw on the same counter.
    reply.fingerprint = "SIM-" + m_instance + "-R" + QByteArray::number(++m_next, 36);
    const double delay = kReplyDelayMs * (0.5 + random->generateDouble());
    m_replies.emplace(m_uptime.elapsed() + qint64(delay), std::move(reply));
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
        if (!m_stopped) scheduleReport({id, sms.to, sms.sender});
    }
    if (m_stopped) return;
    const qint64 now = m_uptime.elapsed();
    // The multimap is ordered by due time, so the loop stops at the first report not yet due.
    while (!m_reports.empty() && m_reports.begin()->first <= now) {
        const Report report = m_reports.begin()->second;
        m_reports.erase(m_reports.begin());
        // Each report draws on its own: with failureRate 0.02, about one in fifty fails.
        const bool failed = QRandomGenerator::global()->generateDouble() < m_failureRate;
        PartReceipt receipt;
        receipt.route = route;
        receipt.operatorId = report.operatorId;
        receipt.outcome = failed ? PartReceipt::Outcome::failed : PartReceipt::Outcome::delivered;
        receipt.stat =
            failed ? QStringLiteral("DeliveryImpossible") : QStringLiteral("DeliveredToTerminal");
        Q_EMIT received(receipt);
        // Only delivered parts can be answered.
        if (!failed) scheduleReply(report);
    }
    while (!m_replies.empty() && m_replies.begin()->first <= now) {
        const InboundSms reply = m_replies.begin()->second;
        m_replies.erase(m_replies.begin());
        Q_EMIT inbound(reply);
    }
    qint64 next = -1;
    if (!m_reports.empty()) next = m_reports.begin()->first;
    if (!m_replies.empty() && (next < 0 || m_replies.begin()->first < next))
        next = m_replies.begin()->first;
    // Whichever queue comes first sets the delay, and a time already past gives 0; with both empty
    // the timer stays idle until the next report is scheduled.
    if (next >= 0) m_timer.start(int(std::max<qint64>(0, next - now)));
}
