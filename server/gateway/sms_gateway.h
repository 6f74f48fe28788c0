#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>
#include <limits>

// One message handed to an operator.
struct OutboundSms {
    qint64 messageId = 0;
    QString to;      // canonical: +261 and 9 digits
    QString text;    // as the recipient reads it
    QString sender;  // the approved name, or the platform's default sender
    int segments = 1;
};

// What became of a submission.
struct SubmitOutcome {
    enum class Result {
        accepted,  // the operator took it; `reference` names it in its delivery report
        refused,   // the operator refused it outright; `reason` says why
        unknown,   // no answer (time-out, lost connection): it may or may not have been sent
    };
    Result result = Result::unknown;
    QString reference;
    QString reason;
};

// A delivery report: the final status of an accepted message.
struct DeliveryReport {
    QString reference;
    bool delivered = false;
    QString operatorStatus;  // the operator's own word for it
};

// The way out to the handsets. The server owns the queue (the message rows); a gateway only
// submits what it is given and reports back, asynchronously, on the server's thread.
class SmsGateway : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Hands one message over; its outcome comes as `submitted`, later.
    virtual void submit(const OutboundSms& sms) = 0;
    // How many more submissions it takes now (its window); `capacityChanged` when that grows.
    virtual int capacity() const { return std::numeric_limits<int>::max(); }
    // References of messages accepted before the server last stopped and not reported yet, for
    // gateways that report on them after a restart.
    virtual void adopt(const QStringList& references) { Q_UNUSED(references); }
    // A short account of the gateway's state for an administrator (connections and their state).
    virtual QJsonValue state() const { return QJsonValue(); }

Q_SIGNALS:
    void submitted(qint64 messageId, const SubmitOutcome& outcome);
    void reported(const DeliveryReport& report);
    void capacityChanged();
};
