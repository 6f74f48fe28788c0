#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <map>

#include "gateway/sms_gateway.h"

// An operator simulated in the server: it accepts every message, then reports it delivered after
// `deliveryMs` (± 50 %), or failed for a share `failureRate`, with texts shaped like an operator's.
// Like an operator's SMS centre that keeps receipts for a client that went away, it also reports
// on messages accepted before a restart.
class SimulatedGateway : public SmsGateway {
    Q_OBJECT
public:
    SimulatedGateway(int deliveryMs, double failureRate, QObject* parent = nullptr);

    void submit(const OutboundSms& sms) override;
    void adopt(const QStringList& references) override;
    QJsonValue state() const override;

private:
    void scheduleReport(const QString& reference);
    void flush();

    int m_deliveryMs;
    double m_failureRate;
    QString m_instance;  // random, so references of two runs never meet
    qint64 m_next = 0;
    QList<std::pair<qint64, QString>> m_accepted;  // answered on the next turn of the event loop
    std::multimap<qint64, QString> m_reports;      // due time (ms of m_uptime) → reference
    QElapsedTimer m_uptime;  // monotonic: a change of the system's clock delays no report
    QTimer m_timer;
};
