#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include "gateway/sms_gateway.h"

class Replies;

// Between the gateway and the replies: what handsets send within one turn of the event loop is
// stored in one transaction, and only then acknowledged to the operator. A batch that the
// database cannot take while it is away is not answered (the centre sends it again). A batch
// that fails otherwise is stored one message at a time, so the others are stored and answered at
// once; a message that fails alone is tried again a little later (a copy the centre sends
// meanwhile joins it), and after `maxAttempts` failed attempts it is kept as it came in the
// quarantine and acknowledged. A sweep joins the concatenated replies whose parts waited too
// long.
class ReplyInbox : public QObject {
    Q_OBJECT
public:
    static constexpr int maxAttempts = 3;
    static constexpr int retryMs = 2000;

    ReplyInbox(Replies& replies, SmsGateway& gateway, QObject* parent = nullptr);
    ~ReplyInbox() override;

    void start();
    // Stores what was received and listens no more (a message still failing is not answered:
    // the centre sends it again).
    void stop();

private:
    // A message that could not be stored, waiting for its next attempt.
    struct Failing {
        InboundSms sms;
        QList<quint64> acks;  // of the copies that came meanwhile
        int attempts = 0;
        QString error;
    };
    void flush();
    void attempt(Failing failing);
    void retry();
    void quarantine(Failing failing);
    void acknowledge(const QList<quint64>& acks);

    Replies& m_replies;
    SmsGateway& m_gateway;
    bool m_stopped = false;
    QList<InboundSms> m_batch;
    QList<Failing> m_failing;
    QTimer m_flushTimer;
    QTimer m_sweepTimer;
    QTimer m_retryTimer;
};
