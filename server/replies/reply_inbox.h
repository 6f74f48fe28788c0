#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

#include "gateway/sms_gateway.h"

class Replies;

// Between the gateway and the replies: what handsets send within one turn of the event loop is
// stored in one transaction, and only then acknowledged to the operator (a message whose storing
// failed is not answered: the centre sends it again). A sweep joins the concatenated replies whose
// parts waited too long.
class ReplyInbox : public QObject {
    Q_OBJECT
public:
    ReplyInbox(Replies& replies, SmsGateway& gateway, QObject* parent = nullptr);
    ~ReplyInbox() override;

    void start();
    // Stores what was received and listens no more.
    void stop();

private:
    void flush();

    Replies& m_replies;
    SmsGateway& m_gateway;
    bool m_stopped = false;
    QList<InboundSms> m_batch;
    QTimer m_flushTimer;
    QTimer m_sweepTimer;
};
