#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <deque>
#include <memory>

#include "gateway/smpp_config.h"
#include "gateway/sms_gateway.h"
#include "protocol/smpp.h"

// One bind to an SMS centre as a transceiver, on the server's thread: it connects and binds,
// keeps the link alive with enquire_link (a link that leaves one unanswered is dead), reconnects
// with a back-off, and writes messages as it can: it takes the next waiting rows from the queue
// only when it is bound and has a window slot and a rate token, and writes them at once (the
// parts of a message one after the other). It answers the centre's PDUs, and a delivery receipt
// or a handset's message only once it is stored. Other deliver_sm (acknowledgements, notices) are
// answered at once and kept nowhere; an intermediate notification is read like a receipt.
//
// Outcomes: every part taken → accepted; the first part refused → refused; a later part refused,
// or the link lost before it went → partial; a part written whose answer never came →
// unknown (never written again). ESME_RTHROTTLED / ESME_RMSGQFUL: the centre did not take it, so
// the bind halves its rate, pauses, then climbs back, and the message goes back to the queue (or
// its next part is written again after the pause).
class SmppSession : public QObject {
    Q_OBJECT
public:
    SmppSession(SmppBindConfig config, QString defaultSender, int index, QObject* parent = nullptr);
    // Stops, without reporting (the queue is gone).
    ~SmppSession() override;

    const QString& name() const { return m_config.name; }
    const SmppBindConfig& config() const { return m_config; }
    bool isBound() const { return m_state == State::bound; }

    void setSource(OutboundSource* source) { m_source = source; }
    // Messages wait for this bind.
    void wake() { pump(); }
    // The receipt answered with `ack` is stored: the centre may be told.
    void acknowledge(quint64 ack);
    // Settles what it holds, unbinds and stays down.
    void stop();
    QJsonObject state() const;

    // The index of the session an ack belongs to.
    static int sessionOf(quint64 ack) { return int(ack >> 48); }

Q_SIGNALS:
    void submitted(const SubmitOutcome& outcome);
    void partAccepted(const AcceptedPart& part);
    void received(const PartReceipt& receipt);
    void inbound(const InboundSms& sms);
    // The centre read our answers to this link session's handset messages up to `serial`.
    void answersRead(const QString& session, qint64 serial);

private:
    enum class State { down, connecting, binding, bound };
    struct Job {
        OutboundSms sms;
        QList<smpp::ShortMessage> parts;
        int next = 0;  // the part written next; the ones before were taken
        QStringList ids;
    };
    using JobPtr = std::shared_ptr<Job>;
    struct Request {
        quint32 command = 0;
        qint64 deadline = 0;
        JobPtr job;
        qint64 covers = 0;  // the answers written before it (m_lastAnswered then)
    };

    void connectToCentre();
    void onConnected();
    void onReadyRead();
    void handle(const smpp::Pdu& pdu);
    void onDeliver(const smpp::Pdu& pdu);
    void onSubmitAnswer(const JobPtr& job, quint32 status, const QByteArray& messageId);
    void pump();
    void start(const OutboundSms& sms);
    void write(const JobPtr& job);
    void tick();
    void send(const smpp::Pdu& pdu, const JobPtr& job = {});
    quint32 nextSequence();
    void drop(const QString& reason);
    // Reports every message held: written ones unknown, ones whose next part waits partial.
    void settleHeld(const QString& partialReason);
    void report(const JobPtr& job, SubmitOutcome::Result result, const QString& reason = {});
    void slowDown();
    void refill();
    void setState(State state);
    qint64 now() const { return m_clock.elapsed(); }
    qint64 timeoutMs() const { return qint64(m_config.timeoutS * 1000); }
    QString reference(const Job& job) const;
    // The centre answered a request written after the answers up to `covered`: it read them.
    void answersReadThrough(qint64 covered);
    void reportAnswersRead();

    SmppBindConfig m_config;
    QString m_defaultSender;
    int m_index;
    OutboundSource* m_source = nullptr;
    bool m_stopped = false;
    QTcpSocket m_socket;
    smpp::Splitter m_splitter;
    State m_state = State::down;
    quint16 m_generation = 0;  // one per connection: an ack of an earlier one is not sent
    QString m_lastError;
    QElapsedTimer m_clock;
    qint64 m_stateSince = 0;
    qint64 m_connectDeadline = 0;
    double m_backoffS;
    quint32 m_sequence = 0;
    quint8 m_concatReference = 0;

    std::deque<JobPtr> m_continuing;  // messages whose next part waits for its turn
    QHash<quint32, Request> m_requests;
    int m_inFlight = 0;  // submit_sm awaiting their answer
    // The rate: additive increase, multiplicative decrease on the centre's throttling.
    double m_rate = 0;
    qint64 m_rateChanged = 0;
    qint64 m_pausedUntil = 0;
    double m_tokens = 0;
    qint64 m_lastRefill = 0;
    bool m_enquireAnswered = true;
    qint64 m_accepted = 0;
    qint64 m_refused = 0;
    qint64 m_unknown = 0;
    qint64 m_throttled = 0;
    qint64 m_receipts = 0;
    qint64 m_inbound = 0;
    qint64 m_notices = 0;

    // What shows a handset's message redelivered: each connection is a session of its own (a
    // random key); its messages are numbered as they come; an answer is certainly read once the
    // centre answered a request written after it (an enquire_link, a submit_sm). Only the answers
    // of an ended session that were not read may come again.
    QString m_sessionKey;
    qint64 m_inboundSerial = 0;
    QHash<quint32, qint64> m_inboundBySequence;  // deliver_sm awaiting our answer → its number
    qint64 m_lastAnswered = 0;                   // the latest number answered
    qint64 m_answersRead = 0;                    // answers the centre read, up to this number
    qint64 m_answersReported = 0;
    qint64 m_enquireCovers = 0;  // m_lastAnswered when the last enquire_link went

    QTimer m_reconnectTimer;
    QTimer m_enquireTimer;
    QTimer m_tickTimer;
    QTimer m_paceTimer;
};
