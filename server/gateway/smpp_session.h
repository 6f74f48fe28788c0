#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>

#include "gateway/smpp_config.h"
#include "gateway/smpp_receipts.h"
#include "gateway/sms_gateway.h"
#include "protocol/smpp.h"

// One bind to an SMS centre as a transceiver, on the server's thread: it connects and binds,
// keeps the link alive with enquire_link (a link that leaves one unanswered is dead), reconnects
// with a back-off, submits the messages it is given within its window and its rate (the parts of
// a message one after the other), answers the centre's PDUs and turns delivery receipts into
// reports. It unbinds when destroyed.
//
// Outcomes: every part accepted → accepted; the first part refused → refused; a later part
// refused → accepted for the parts that went, then failed; no answer in time or the link lost
// while a part awaits its answer → unknown (never sent again). A message that waits longer than
// the time-out for a bind that is down is refused: it never left.
class SmppSession : public QObject {
    Q_OBJECT
public:
    SmppSession(SmppBindConfig config, QString defaultSender, QObject* parent = nullptr);
    ~SmppSession() override;

    const QString& name() const { return m_config.name; }
    int window() const { return m_config.window; }
    // Messages held: waiting for the window, the rate or the bind, or awaiting an answer.
    int load() const { return int(m_waiting.size()) + m_inFlight; }
    bool isBound() const { return m_state == State::bound; }

    void submit(const OutboundSms& sms);
    // A reference accepted before a restart; false when it is not one of this bind's.
    bool adopt(const QString& reference) { return m_receipts.adopt(reference); }
    QJsonObject state() const;

Q_SIGNALS:
    void submitted(qint64 messageId, const SubmitOutcome& outcome);
    void reported(const DeliveryReport& report);
    // A message left the session: it takes one more.
    void loadChanged();

private:
    enum class State { down, connecting, binding, bound, unbinding };
    struct Job {
        qint64 messageId = 0;
        QList<smpp::ShortMessage> parts;
        int next = 0;  // the part to send next; the ones before were accepted
        SmppReceipts::Handle receipts;
        int throttled = 0;
    };
    using JobPtr = std::shared_ptr<Job>;
    struct Request {
        quint32 command = 0;
        qint64 deadline = 0;
        JobPtr job;
    };

    void connectToCentre();
    void onConnected();
    void onReadyRead();
    void handle(const smpp::Pdu& pdu);
    void onSubmitAnswer(const JobPtr& job, quint32 status, const QByteArray& messageId);
    void giveUp(const JobPtr& job, const QString& refusal, const QString& failure);
    void pump();
    void tick();
    void send(const smpp::Pdu& pdu, const JobPtr& job = {});
    quint32 nextSequence();
    void drop(const QString& reason);
    void refuseWaiting();
    void later(std::function<void()> emission);
    void setState(State state);
    qint64 now() const { return m_clock.elapsed(); }
    qint64 timeoutMs() const { return qint64(m_config.timeoutS * 1000); }

    SmppBindConfig m_config;
    QString m_defaultSender;
    QTcpSocket m_socket;
    smpp::Splitter m_splitter;
    State m_state = State::down;
    QString m_lastError;
    QElapsedTimer m_clock;
    qint64 m_stateSince = 0;
    qint64 m_downSince = 0;  // -1 while bound
    qint64 m_connectDeadline = 0;
    double m_backoffS;
    quint32 m_sequence = 0;
    quint8 m_concatReference = 0;

    std::deque<JobPtr> m_waiting;
    QHash<quint32, Request> m_requests;
    int m_inFlight = 0;  // submit_sm awaiting their answer
    qint64 m_pausedUntil = 0;
    double m_tokens = 0;
    qint64 m_lastRefill = 0;
    bool m_enquireAnswered = true;
    SmppReceipts m_receipts;
    qint64 m_accepted = 0;
    qint64 m_refused = 0;
    qint64 m_unknown = 0;

    QTimer m_reconnectTimer;
    QTimer m_enquireTimer;
    QTimer m_tickTimer;
    QTimer m_paceTimer;
};
