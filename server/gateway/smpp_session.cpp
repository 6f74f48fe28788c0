#include "gateway/smpp_session.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <cmath>

#include "gateway/smpp_submit.h"

namespace {

constexpr double kMaxBackoffS = 60;
constexpr int kThrottledRetries = 5;
constexpr qint64 kThrottledPauseMs = 1000;

const char* stateWord(int state) {
    static const char* const words[] = {"down", "connecting", "binding", "bound", "unbinding"};
    return words[state];
}

}  // namespace

SmppSession::SmppSession(SmppBindConfig config, QString defaultSender, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_defaultSender(std::move(defaultSender)),
      m_backoffS(m_config.reconnectS),
      m_receipts(m_config.name) {
    m_clock.start();
    connect(&m_socket, &QTcpSocket::connected, this, &SmppSession::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &SmppSession::onReadyRead);
    connect(&m_socket, &QTcpSocket::disconnected, this,
            [this] { drop(QStringLiteral("the SMSC closed the connection")); });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, [this] { drop(m_socket.errorString()); });
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SmppSession::connectToCentre);
    m_enquireTimer.setInterval(m_config.enquireLinkS * 1000);
    connect(&m_enquireTimer, &QTimer::timeout, this, [this] {
        if (!m_enquireAnswered) {
            drop(QStringLiteral("no answer to enquire_link"));
            return;
        }
        m_enquireAnswered = false;
        send(smpp::makePdu(smpp::command::enquireLink, nextSequence()));
    });
    m_tickTimer.setInterval(int(std::clamp<qint64>(timeoutMs() / 4, 20, 1000)));
    connect(&m_tickTimer, &QTimer::timeout, this, &SmppSession::tick);
    m_tickTimer.start();
    m_paceTimer.setSingleShot(true);
    connect(&m_paceTimer, &QTimer::timeout, this, &SmppSession::pump);
    connectToCentre();
}

SmppSession::~SmppSession() {
    QObject::disconnect(&m_socket, nullptr, this, nullptr);
    if (m_state == State::bound) {
        // Unbind without waiting for the answer: the bytes go out now, the centre sees the
        // unbind and then the connection end.
        m_socket.write(smpp::encode(smpp::makePdu(smpp::command::unbind, nextSequence())));
        m_socket.flush();
        qInfo("vantiro-server: smpp %s: unbound (the server stops)", qPrintable(m_config.name));
    }
    m_socket.disconnectFromHost();
}

void SmppSession::setState(State state) {
    m_state = state;
    m_stateSince = now();
}

void SmppSession::connectToCentre() {
    m_splitter = smpp::Splitter();
    setState(State::connecting);
    m_connectDeadline = now() + timeoutMs();
    m_socket.connectToHost(m_config.host, m_config.port);
}

void SmppSession::onConnected() {
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    setState(State::binding);
    smpp::Pdu bind = smpp::makePdu(smpp::command::bindTransceiver, nextSequence());
    auto& body = std::get<smpp::BindTransceiver>(bind.body);
    body.systemId = m_config.systemId.toLatin1();
    body.password = m_config.password.toLatin1();
    body.systemType = m_config.systemType.toLatin1();
    body.interfaceVersion = 0x34;
    send(bind);
}

void SmppSession::onReadyRead() {
    m_splitter.feed(m_socket.readAll());
    while (m_state != State::down) {
        auto next = m_splitter.next();
        if (const auto* error = std::get_if<smpp::Error>(&next)) {
            drop(QStringLiteral("malformed PDU from the SMSC: %1").arg(error->reason));
            return;
        }
        const auto& bytes = std::get<std::optional<QByteArray>>(next);
        if (!bytes) return;
        auto decoded = smpp::decode(*bytes);
        if (const auto* error = std::get_if<smpp::Error>(&decoded)) {
            if (error->unknownCommand && error->header &&
                !(error->header->commandId & smpp::command::responseBit)) {
                // The centre answers generic_nack to a command it does not know; so do we.
                send(smpp::makePdu(smpp::command::genericNack, error->header->sequence,
                                   smpp::status::invalidCommandId));
                continue;
            }
            if (error->unknownCommand) continue;  // an answer to nothing we ask
            drop(QStringLiteral("malformed PDU from the SMSC: %1").arg(error->reason));
            return;
        }
        handle(std::get<smpp::Pdu>(decoded));
    }
}

void SmppSession::handle(const smpp::Pdu& pdu) {
    using namespace smpp::command;
    if (pdu.isResponse()) {
        const auto it = m_requests.constFind(pdu.sequence);
        if (pdu.commandId == enquireLinkResp) {
            m_enquireAnswered = true;
            return;
        }
        if (it == m_requests.cend()) return;  // late: its request timed out already
        const Request request = *it;
        m_requests.erase(it);
        // generic_nack answers a request the centre could not take.
        const quint32 status = pdu.commandId == genericNack && pdu.status == smpp::status::ok
                                   ? smpp::status::systemError
                                   : pdu.status;
        if (request.command == bindTransceiver) {
            if (status != smpp::status::ok) {
                m_lastError = QStringLiteral("bind refused: %1").arg(smpp::statusName(status));
                drop(m_lastError);
                return;
            }
            setState(State::bound);
            m_downSince = -1;
            m_lastError.clear();
            m_backoffS = m_config.reconnectS;
            m_enquireAnswered = true;
            m_enquireTimer.start();
            m_tokens = std::max(1.0, m_config.rate / 10.0);
            m_lastRefill = now();
            qInfo("vantiro-server: smpp %s: bound to %s:%u as %s", qPrintable(m_config.name),
                  qPrintable(m_config.host), m_config.port, qPrintable(m_config.systemId));
            pump();
        } else if (request.command == submitSm) {
            --m_inFlight;
            const auto* resp = std::get_if<smpp::MessageResp>(&pdu.body);
            onSubmitAnswer(request.job, status, resp ? resp->messageId : QByteArray());
        } else if (request.command == unbind) {
            drop(QStringLiteral("unbound"));
        }
        return;
    }
    switch (pdu.commandId) {
        case deliverSm: {
            send(smpp::responseTo(pdu));
            if (const auto receipt = readReceipt(std::get<smpp::ShortMessage>(pdu.body)))
                if (const auto report = m_receipts.receipt(*receipt)) Q_EMIT reported(*report);
            break;
        }
        case enquireLink:
            send(smpp::responseTo(pdu));
            break;
        case unbind:
            send(smpp::responseTo(pdu));
            m_socket.flush();
            drop(QStringLiteral("the SMSC unbound"));
            break;
        default:
            // A request a transceiver does not serve (a bind, a submit_sm from the centre).
            send(smpp::makePdu(genericNack, pdu.sequence, smpp::status::invalidCommandId));
    }
}

void SmppSession::onSubmitAnswer(const JobPtr& job, quint32 status, const QByteArray& messageId) {
    if (status == smpp::status::ok) {
        // An id is needed to follow receipts; one left empty still names the part uniquely.
        const QByteArray id = messageId.isEmpty()
                                  ? QByteArray("#") + QByteArray::number(job->messageId) + '.' +
                                        QByteArray::number(job->next)
                                  : messageId;
        m_receipts.partAccepted(job->receipts, id);
        if (++job->next < job->parts.size()) {
            m_waiting.push_front(job);  // its next part goes before other messages
            pump();
            return;
        }
        ++m_accepted;
        Q_EMIT submitted(job->messageId, SubmitOutcome{SubmitOutcome::Result::accepted,
                                                       m_receipts.reference(job->receipts),
                                                       {}});
        if (const auto report = m_receipts.close(job->receipts)) Q_EMIT reported(*report);
        Q_EMIT loadChanged();
        pump();
        return;
    }
    if ((status == smpp::status::throttled || status == smpp::status::messageQueueFull) &&
        job->throttled < kThrottledRetries) {
        // Not taken: it goes again after a pause, never twice.
        ++job->throttled;
        m_waiting.push_front(job);
        m_pausedUntil = now() + kThrottledPauseMs;
        m_paceTimer.start(int(kThrottledPauseMs));
        return;
    }
    const QString word = smpp::statusName(status);
    giveUp(job, QStringLiteral("Refusé par l'opérateur (%1)").arg(word), word);
    pump();
}

// The part `job->next` will not go: the message is refused with `refusal` when it is the first,
// else accepted for the parts that went and failed with `failure`.
void SmppSession::giveUp(const JobPtr& job, const QString& refusal, const QString& failure) {
    if (job->next == 0) {
        ++m_refused;
        Q_EMIT submitted(job->messageId,
                         SubmitOutcome{SubmitOutcome::Result::refused, {}, refusal});
    } else {
        ++m_accepted;
        const QString reference = m_receipts.reference(job->receipts);
        Q_EMIT submitted(job->messageId,
                         SubmitOutcome{SubmitOutcome::Result::accepted, reference, {}});
        Q_EMIT reported(DeliveryReport{reference, false, failure});
    }
    m_receipts.forget(job->receipts);
    Q_EMIT loadChanged();
}

void SmppSession::submit(const OutboundSms& sms) {
    auto job = std::make_shared<Job>();
    job->messageId = sms.messageId;
    const QString sender = sms.sender.isEmpty() ? m_defaultSender : sms.sender;
    job->parts = submitParts(sms, sender, m_config, ++m_concatReference);
    job->receipts = m_receipts.open(int(job->parts.size()));
    m_waiting.push_back(job);
    if (m_state != State::bound && m_downSince >= 0 && now() - m_downSince > timeoutMs())
        later([this] { refuseWaiting(); });
    else
        pump();
}

void SmppSession::pump() {
    if (m_state != State::bound) return;
    const qint64 t = now();
    if (t < m_pausedUntil) {  // a throttled answer asked for a pause
        if (!m_paceTimer.isActive()) m_paceTimer.start(int(m_pausedUntil - t));
        return;
    }
    const double burst = std::max(1.0, m_config.rate / 10.0);
    m_tokens = std::min(burst, m_tokens + (t - m_lastRefill) * m_config.rate / 1000.0);
    m_lastRefill = t;
    while (!m_waiting.empty() && m_inFlight < m_config.window) {
        if (m_tokens < 1) {
            m_paceTimer.start(int(std::ceil((1 - m_tokens) * 1000.0 / m_config.rate)));
            return;
        }
        const JobPtr job = m_waiting.front();
        m_waiting.pop_front();
        smpp::Pdu pdu = smpp::makePdu(smpp::command::submitSm, nextSequence());
        pdu.body = job->parts[job->next];
        send(pdu, job);
        ++m_inFlight;
        m_tokens -= 1;
    }
}

void SmppSession::send(const smpp::Pdu& pdu, const JobPtr& job) {
    if (!pdu.isResponse() && pdu.commandId != smpp::command::enquireLink &&
        pdu.commandId != smpp::command::genericNack)
        m_requests.insert(pdu.sequence, Request{pdu.commandId, now() + timeoutMs(), job});
    m_socket.write(smpp::encode(pdu));
}

quint32 SmppSession::nextSequence() {
    m_sequence = m_sequence >= 0x7FFFFFFF ? 1 : m_sequence + 1;
    return m_sequence;
}

void SmppSession::tick() {
    const qint64 t = now();
    if (m_state == State::connecting && t > m_connectDeadline) {
        drop(QStringLiteral("no connection within %1 s").arg(m_config.timeoutS));
        return;
    }
    QList<JobPtr> lost;
    for (auto it = m_requests.begin(); it != m_requests.end();) {
        if (it->deadline > t) {
            ++it;
            continue;
        }
        if (it->command != smpp::command::submitSm) {
            // An unanswered bind or unbind: the link is of no use.
            drop(QStringLiteral("no answer to %1")
                     .arg(it->command == smpp::command::bindTransceiver
                              ? QStringLiteral("bind_transceiver")
                              : QStringLiteral("unbind")));
            return;
        }
        lost.append(it->job);
        --m_inFlight;
        it = m_requests.erase(it);
    }
    for (const JobPtr& job : lost) {
        ++m_unknown;
        m_receipts.forget(job->receipts);
        Q_EMIT submitted(job->messageId, SubmitOutcome{SubmitOutcome::Result::unknown, {}, {}});
    }
    if (!lost.isEmpty()) {
        Q_EMIT loadChanged();
        pump();
    }
    if (m_state != State::bound && m_downSince >= 0 && t - m_downSince > timeoutMs() &&
        !m_waiting.empty())
        refuseWaiting();
}

void SmppSession::refuseWaiting() {
    if (m_state == State::bound) return;
    const auto waiting = std::exchange(m_waiting, {});
    for (const JobPtr& job : waiting)
        giveUp(job, QStringLiteral("Opérateur injoignable (%1)").arg(m_config.name),
               QStringLiteral("PARTS_NOT_SENT"));
}

void SmppSession::drop(const QString& reason) {
    if (m_state == State::down) return;
    const bool wasBound = m_state == State::bound;
    setState(State::down);
    if (m_downSince < 0 || wasBound) m_downSince = now();
    m_lastError = reason;
    m_enquireTimer.stop();
    m_paceTimer.stop();
    m_socket.abort();
    QList<JobPtr> lost;
    for (const Request& request : std::as_const(m_requests))
        if (request.job) lost.append(request.job);
    m_requests.clear();
    m_inFlight = 0;
    if (wasBound)
        qWarning("vantiro-server: smpp %s: unbound (%s)", qPrintable(m_config.name),
                 qPrintable(reason));
    qInfo("vantiro-server: smpp %s: reconnecting in %.1f s (%s)", qPrintable(m_config.name),
          m_backoffS, qPrintable(reason));
    m_reconnectTimer.start(int(m_backoffS * 1000));
    m_backoffS = std::min(m_backoffS * 2, std::max(kMaxBackoffS, m_config.reconnectS));
    // Submissions awaiting their answer may have gone: their outcome is unknown.
    for (const JobPtr& job : lost) {
        ++m_unknown;
        m_receipts.forget(job->receipts);
        Q_EMIT submitted(job->messageId, SubmitOutcome{SubmitOutcome::Result::unknown, {}, {}});
    }
    if (!lost.isEmpty()) Q_EMIT loadChanged();
}

void SmppSession::later(std::function<void()> emission) {
    QMetaObject::invokeMethod(this, std::move(emission), Qt::QueuedConnection);
}

QJsonObject SmppSession::state() const {
    const bool reconnecting = m_state == State::down && m_reconnectTimer.isActive();
    QJsonObject o{
        {QStringLiteral("name"), m_config.name},
        {QStringLiteral("host"), m_config.host},
        {QStringLiteral("port"), m_config.port},
        {QStringLiteral("system_id"), m_config.systemId},
        {QStringLiteral("state"), reconnecting ? QStringLiteral("reconnecting")
                                               : QString::fromLatin1(stateWord(int(m_state)))},
        {QStringLiteral("since"),
         QDateTime::currentDateTimeUtc().addMSecs(m_stateSince - now()).toString(Qt::ISODate)},
        {QStringLiteral("in_flight"), m_inFlight},
        {QStringLiteral("waiting"), qint64(m_waiting.size())},
        {QStringLiteral("window"), m_config.window},
        {QStringLiteral("rate"), m_config.rate},
        {QStringLiteral("prefixes"), QJsonArray::fromStringList(m_config.prefixes)},
        {QStringLiteral("accepted"), m_accepted},
        {QStringLiteral("refused"), m_refused},
        {QStringLiteral("unknown"), m_unknown},
        {QStringLiteral("awaiting_reports"), qint64(m_receipts.awaiting())},
    };
    if (!m_lastError.isEmpty()) o.insert(QStringLiteral("last_error"), m_lastError);
    return o;
}
