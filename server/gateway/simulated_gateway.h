#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <map>

#include "gateway/sms_gateway.h"

// An operator simulated in the server, on the route "simulated": it takes every message as one
// part, then reports it delivered after `deliveryMs` (± 50 %), or failed for a share
// `failureRate`, with texts shaped like an operator's. Like an operator's SMS centre that keeps
// receipts for a client that went away, it also reports on parts taken before a restart. A share
// `replyRate` of the delivered messages is answered by their recipient a few seconds later, with
// one of `replyTexts`.
class SimulatedGateway : public SmsGateway {
    Q_OBJECT
public:
    static constexpr const char* routeName = "simulated";

    SimulatedGateway(int deliveryMs, double failureRate, double replyRate = 0,
                     QObject* parent = nullptr);

    // What the simulated recipients answer.
    static const QStringList& replyTexts();

    QString route(const QString& number) const override;
    QStringList routes() const override;
    void wake(const QString& route) override;
    void adopt(const QList<AcceptedPart>& parts) override;
    void stop() override;
    QJsonValue state() const override;

private:
    void pull();
    // A report due: the part's id, and its recipient when known (a reply may follow).
    struct Report {
        QByteArray operatorId;
        QString to;
        QString sender;
    };
    void scheduleReport(Report report);
    void scheduleReply(const Report& report);
    void flush();

    int m_deliveryMs;
    double m_failureRate;
    double m_replyRate;
    bool m_stopped = false;
    QByteArray m_instance;  // random, so the ids of two runs never meet
    qint64 m_next = 0;
    QList<OutboundSms> m_taken;                   // answered on the next turn of the event loop
    std::multimap<qint64, Report> m_reports;      // due time (ms of m_uptime) → part
    std::multimap<qint64, InboundSms> m_replies;  // due time → the recipient's answer
    QElapsedTimer m_uptime;  // monotonic: a change of the system's clock delays no report
    QTimer m_pullTimer;
    QTimer m_timer;
};
