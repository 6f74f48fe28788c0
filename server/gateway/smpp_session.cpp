#include "gateway/smpp_session.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <cmath>

#include "gateway/smpp_inbound.h"
#include "gateway/smpp_receipts.h"
#include "gateway/smpp_submit.h"

namespace {

constexpr double kMaxBackoffS = 60;
// A bind that stays up this long has proved the link: the next loss starts the back-off afresh.
constexpr qint64 kStableBindMs = 30 * 1000;
// After a throttled answer: the pause, and the time between two steps back up.
constexpr qint64 kThrottledPauseMs = 1000;
constexpr qint64 kRateStepMs = 1000;
// Handset messages awaiting our answer that the session keeps track of.
constexpr qsizetype kMaxUnanswered = 100000;

const char* stateWord(int state) {
    static const char* const words[] = {"down", "connecting", "binding", "bound"};
    return words[state];
}

}  // namespace

SmppSession::SmppSession(SmppBindConfig config, QString defaultSender, int index, QObject* parent)
    : QObject(parent),
      m_config(std::move(config)),
      m_defaultSender(std::move(defaultSender)),
      m_index(index),
      m_backoffS(m_config.reconnectS),
      m_rate(m_config.rate) {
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
        m_enquireCovers = m_lastAnswered;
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
    blockSignals(true);
    stop();
}

void SmppSession::stop() {
    if (m_stopped) return;
    m_stopped = true;
    m_reconnectTimer.stop();
    m_enquireTimer.stop();
    m_tickTimer.stop();
    m_paceTimer.stop();
    reportAnswersRead();
    settleHeld(QStringLiteral("Envoi interrompu (arrêt du serveur)"));
    QObject::disconnect(&m_socket, nullptr, this, nullptr);
    if (m_state == State::bound) {
        // Unbind without waiting for the answer: the bytes go out now, the centre sees the
        // unbind and then the connection end.
        m_socket.write(smpp::encode(smpp::makePdu(smpp::command::unbind, nextSequence())));
        m_socket.flush();
        qInfo("vantiro-server: smpp %s: unbound (the server stops)", qPrintable(m_config.name));
    }
    m_socket.disconnectFromHost();
    setState(State::down);
}

void SmppSession::setState(State state) {
    m_state = state;
    m_stateSince = now();
}

void SmppSession::connectToCentre() {
    if (m_stopped) return;
    m_splitter = smpp::Splitter();
    ++m_generation;
    // A new link session: what the centre read of the last one's answers is settled.
    m_sessionKey = QString::number(QRandomGenerator::global()->generate64(), 16);
    m_inboundSerial = 0;
    m_inboundBySequence.clear();
    m_lastAnswered = 0;
    m_answersRead = 0;
    m_answersReported = 0;
    m_enquireCovers = 0;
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
            // The stream can no longer be cut into PDUs: only a new connection helps.
            drop(QStringLiteral("malformed PDU from the SMSC: %1").arg(error->reason));
            return;
        }
        const auto& bytes = std::get<std::optional<QByteArray>>(next);
        if (!bytes) break;
        auto decoded = smpp::decode(*bytes);
        if (const auto* error = std::get_if<smpp::Error>(&decoded)) {
            // A framed PDU that cannot be read: a request gets a generic_nack and the bind stays
            // (the centre may send it again, and is refused again); an answer is left to its
            // request's deadline.
            if (error->header && !(error->header->commandId & smpp::command::responseBit)) {
                send(smpp::makePdu(smpp::command::genericNack, error->header->sequence,
                                   error->unknownCommand ? smpp::status::invalidCommandId
                                                         : smpp::status::invalidCommandLength));
                if (!error->unknownCommand)
                    qWarning("vantiro-server: smpp %s: refused a malformed PDU: %s",
                             qPrintable(m_config.name), qPrintable(error->reason));
            }
            continue;
        }
        handle(std::get<smpp::Pdu>(decoded));
    }
    m_socket.flush();
}

void SmppSession::handle(const smpp::Pdu& pdu) {
    using namespace smpp::command;
    if (pdu.isResponse()) {
        if (pdu.commandId == enquireLinkResp) {
            m_enquireAnswered = true;
            // The centre read everything written before the enquire_link, our answers included.
            answersReadThrough(m_enquireCovers);
            reportAnswersRead();
            return;
        }
        const auto it = m_requests.constFind(pdu.sequence);
        if (it == m_requests.cend()) return;  // late: its request timed out already
        const Request request = *it;
        m_requests.erase(it);
        answersReadThrough(request.covers);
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
            m_lastError.clear();
            m_enquireAnswered = true;
            m_enquireTimer.start();
            m_tokens = std::max(1.0, m_rate / 10.0);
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
        case deliverSm:
            onDeliver(pdu);
            break;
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

void SmppSession::onDeliver(const smpp::Pdu& pdu) {
    const auto& deliver = std::get<smpp::ShortMessage>(pdu.body);
    // Answered once stored: a receipt or a handset's message is never lost between the two.
    const quint64 ack = (quint64(m_index) << 48) | (quint64(m_generation) << 32) | pdu.sequence;
    switch (deliverKind(deliver)) {
        case DeliverKind::receipt:
            if (const auto receipt = readReceipt(deliver)) {
                ++m_receipts;
                PartReceipt part;
                part.route = m_config.name;
                part.operatorId = receipt->messageId;
                part.outcome = receiptOutcome(receipt->stat);
                part.stat = receipt->stat;
                part.ack = ack;
                Q_EMIT received(part);
                return;
            }
            break;  // it names no message: nothing to keep
        case DeliverKind::message: {
            // A handset's message, whatever address it was written to.
            ++m_inbound;
            InboundSms sms = readInbound(deliver, m_config.name);
            sms.ack = ack;
            sms.session = m_sessionKey;
            sms.serial = ++m_inboundSerial;
            // Past a bound (a flood of messages that are never stored, so never answered), what
            // awaits an answer is forgotten: answers go in the order messages came, so the later
            // ones still say how far the answers went.
            if (m_inboundBySequence.size() >= kMaxUnanswered) m_inboundBySequence.clear();
            m_inboundBySequence.insert(pdu.sequence, sms.serial);
            Q_EMIT inbound(sms);
            return;
        }
        case DeliverKind::other:
            ++m_notices;  // an acknowledgement or a notice: nobody's reply
            break;
    }
    send(smpp::responseTo(pdu));
}

void SmppSession::acknowledge(quint64 ack) {
    // A receipt of an earlier connection is not answered on this one: the centre sends it again.
    if (quint16(ack >> 32) != m_generation || m_state != State::bound) return;
    smpp::Pdu resp = smpp::makePdu(smpp::command::deliverSmResp, quint32(ack));
    send(resp);
    m_socket.flush();
    if (const auto serial = m_inboundBySequence.take(quint32(ack)))
        m_lastAnswered = std::max(m_lastAnswered, serial);
}

void SmppSession::answersReadThrough(qint64 covered) {
    m_answersRead = std::max(m_answersRead, covered);
}

void SmppSession::reportAnswersRead() {
    if (m_answersRead <= m_answersReported) return;
    m_answersReported = m_answersRead;
    Q_EMIT answersRead(m_sessionKey, m_answersRead);
}

QString SmppSession::reference(const Job& job) const {
    QStringList ids;
    for (const QString& id : job.ids) ids.append(QString::fromLatin1(QUrl::toPercentEncoding(id)));
    return m_config.name + u':' + ids.join(u',');
}

void SmppSession::report(const JobPtr& job, SubmitOutcome::Result result, const QString& reason) {
    SubmitOutcome outcome;
    outcome.messageId = job->sms.messageId;
    outcome.token = job->sms.token;
    outcome.result = result;
    outcome.sentParts = job->next;
    if (!job->ids.isEmpty()) outcome.reference = reference(*job);
    outcome.reason = reason;
    Q_EMIT submitted(outcome);
}

void SmppSession::onSubmitAnswer(const JobPtr& job, quint32 status, const QByteArray& messageId) {
    using Result = SubmitOutcome::Result;
    if (status == smpp::status::ok) {
        // An id is needed to follow receipts; one left empty still names the part uniquely.
        const QByteArray id = messageId.isEmpty() ? "#" + QByteArray::number(job->sms.messageId) +
                                                        '.' + QByteArray::number(job->sms.token) +
                                                        '.' + QByteArray::number(job->next)
                                                  : messageId;
        const bool last = job->next == job->parts.size() - 1;
        Q_EMIT partAccepted(
            AcceptedPart{m_config.name, id, job->sms.messageId, job->sms.token, job->next, last});
        job->ids.append(QString::fromLatin1(id));
        ++job->next;
        if (!last) {
            m_continuing.push_front(job);  // its next part goes before other messages
        } else {
            ++m_accepted;
            report(job, Result::accepted);
        }
        pump();
        return;
    }
    if (status == smpp::status::throttled || status == smpp::status::messageQueueFull) {
        // Not taken: the bind slows down; the message waits again (or its next part does).
        ++m_throttled;
        slowDown();
        if (job->next == 0)
            report(job, Result::returned);
        else
            m_continuing.push_front(job);
        return;
    }
    const QString reason =
        QStringLiteral("Refusé par l'opérateur (%1)").arg(smpp::statusName(status));
    if (job->next == 0) {
        ++m_refused;
        report(job, Result::refused, reason);
    } else {
        ++m_accepted;
        report(job, Result::partial, reason);
    }
    pump();
}

void SmppSession::slowDown() {
    const qint64 t = now();
    m_rate = std::max(1.0, m_rate / 2);
    m_rateChanged = t;
    m_pausedUntil = t + kThrottledPauseMs;
    m_tokens = 0;
    m_lastRefill = t;
    m_paceTimer.start(int(kThrottledPauseMs));
}

void SmppSession::refill() {
    const qint64 t = now();
    // Back up by a tenth of the configured rate a second without throttling.
    if (m_rate < m_config.rate && t - m_rateChanged >= kRateStepMs) {
        const qint64 steps = (t - m_rateChanged) / kRateStepMs;
        m_rate = std::min<double>(m_config.rate,
                                  m_rate + double(steps) * std::max(1.0, m_config.rate / 10.0));
        m_rateChanged = t;
    }
    const double burst = std::max(1.0, m_rate / 10.0);
    m_tokens = std::min(burst, m_tokens + double(t - m_lastRefill) * m_rate / 1000.0);
    m_lastRefill = t;
}

void SmppSession::pump() {
    if (m_stopped || m_state != State::bound) return;
    const qint64 t = now();
    if (t < m_pausedUntil) {  // a throttled answer asked for a pause
        if (!m_paceTimer.isActive()) m_paceTimer.start(int(m_pausedUntil - t));
        return;
    }
    refill();
    while (m_inFlight < m_config.window && m_state == State::bound) {
        if (m_tokens < 1) {
            m_paceTimer.start(int(std::ceil((1 - m_tokens) * 1000.0 / m_rate)));
            break;
        }
        if (!m_continuing.empty()) {
            const JobPtr job = m_continuing.front();
            m_continuing.pop_front();
            write(job);
            continue;
        }
        if (!m_source) break;
        // Taken at the moment they are written: as many as the window and the rate allow now.
        const int want = std::max(1, std::min(m_config.window - m_inFlight, int(m_tokens)));
        const QList<OutboundSms> taken = m_source->take(m_config.name, want);
        for (const OutboundSms& sms : taken) start(sms);
        if (taken.size() < want) break;  // nothing more waits: the queue wakes the bind
    }
    m_socket.flush();
}

void SmppSession::start(const OutboundSms& sms) {
    auto job = std::make_shared<Job>();
    job->sms = sms;
    const QString sender = sms.sender.isEmpty() ? m_defaultSender : sms.sender;
    auto parts = submitParts(sms, sender, m_config, ++m_concatReference);
    if (!parts) {
        ++m_refused;
        report(job, SubmitOutcome::Result::refused,
               QStringLiteral("Message trop long pour l'opérateur"));
        return;
    }
    job->parts = std::move(*parts);
    write(job);
}

void SmppSession::write(const JobPtr& job) {
    smpp::Pdu pdu = smpp::makePdu(smpp::command::submitSm, nextSequence());
    pdu.body = job->parts[job->next];
    send(pdu, job);
    ++m_inFlight;
    m_tokens -= 1;
}

void SmppSession::send(const smpp::Pdu& pdu, const JobPtr& job) {
    if (!pdu.isResponse() && pdu.commandId != smpp::command::enquireLink &&
        pdu.commandId != smpp::command::genericNack)
        m_requests.insert(pdu.sequence,
                          Request{pdu.commandId, now() + timeoutMs(), job, m_lastAnswered});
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
        report(job, SubmitOutcome::Result::unknown);
    }
    if (!lost.isEmpty()) pump();
}

void SmppSession::settleHeld(const QString& partialReason) {
    QList<JobPtr> written;
    for (const Request& request : std::as_const(m_requests))
        if (request.job) written.append(request.job);
    m_requests.clear();
    m_inFlight = 0;
    // Submissions awaiting their answer may have gone: their outcome is unknown.
    for (const JobPtr& job : written) {
        ++m_unknown;
        report(job, SubmitOutcome::Result::unknown);
    }
    // Messages whose earlier parts were taken and whose next one cannot go now.
    const auto continuing = std::exchange(m_continuing, {});
    for (const JobPtr& job : continuing) {
        ++m_accepted;
        report(job, SubmitOutcome::Result::partial, partialReason);
    }
}

void SmppSession::drop(const QString& reason) {
    if (m_state == State::down) return;
    const bool wasBound = m_state == State::bound;
    // The back-off starts afresh only after a bind that held: one that drops within seconds keeps
    // doubling it.
    if (wasBound && now() - m_stateSince >= kStableBindMs) m_backoffS = m_config.reconnectS;
    setState(State::down);
    m_lastError = reason;
    reportAnswersRead();
    m_enquireTimer.stop();
    m_paceTimer.stop();
    m_socket.abort();
    settleHeld(QStringLiteral("Liaison perdue avec l'opérateur (%1)").arg(m_config.name));
    if (wasBound)
        qWarning("vantiro-server: smpp %s: unbound (%s)", qPrintable(m_config.name),
                 qPrintable(reason));
    if (m_stopped) return;
    qInfo("vantiro-server: smpp %s: reconnecting in %.1f s (%s)", qPrintable(m_config.name),
          m_backoffS, qPrintable(reason));
    m_reconnectTimer.start(int(m_backoffS * 1000));
    m_backoffS = std::min(m_backoffS * 2, std::max(kMaxBackoffS, m_config.reconnectS));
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
        {QStringLiteral("window"), m_config.window},
        {QStringLiteral("rate"), m_config.rate},
        {QStringLiteral("current_rate"), qRound(m_rate * 10) / 10.0},
        {QStringLiteral("prefixes"), QJsonArray::fromStringList(m_config.prefixes)},
        {QStringLiteral("accepted"), m_accepted},
        {QStringLiteral("refused"), m_refused},
        {QStringLiteral("unknown"), m_unknown},
        {QStringLiteral("throttled"), m_throttled},
        {QStringLiteral("receipts"), m_receipts},
        {QStringLiteral("inbound"), m_inbound},
        {QStringLiteral("notices"), m_notices},
    };
    if (!m_lastError.isEmpty()) o.insert(QStringLiteral("last_error"), m_lastError);
    return o;
}
