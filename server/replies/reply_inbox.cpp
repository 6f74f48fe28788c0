#include "replies/reply_inbox.h"

#include <exception>

#include "replies/replies.h"
#include "storage/database.h"

namespace {
constexpr int kSweepMs = 30 * 1000;
}  // namespace

ReplyInbox::ReplyInbox(Replies& replies, SmsGateway& gateway, QObject* parent)
    : QObject(parent), m_replies(replies), m_gateway(gateway) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &ReplyInbox::flush);
    m_sweepTimer.setInterval(kSweepMs);
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] { m_replies.sweep(); });
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(retryMs);
    connect(&m_retryTimer, &QTimer::timeout, this, &ReplyInbox::retry);
    connect(&gateway, &SmsGateway::inbound, this, [this](const InboundSms& sms) {
        m_batch.append(sms);
        if (!m_flushTimer.isActive()) m_flushTimer.start();
    });
    connect(&gateway, &SmsGateway::answersRead, this,
            [this](const QString& session, qint64 serial) {
                try {
                    m_replies.answersRead(session, serial);
                } catch (const std::exception& e) {
                    // Not written: that session's messages count as possibly sent again.
                    qWarning("vantiro-server: the answers read on a link were not recorded: %s",
                             e.what());
                }
            });
}

ReplyInbox::~ReplyInbox() {
    stop();
}

void ReplyInbox::start() {
    m_replies.sweep();
    m_sweepTimer.start();
}

void ReplyInbox::stop() {
    if (m_stopped) return;
    m_stopped = true;
    m_sweepTimer.stop();
    m_retryTimer.stop();
    disconnect(&m_gateway, nullptr, this, nullptr);
    flush();
}

void ReplyInbox::acknowledge(const QList<quint64>& acks) {
    QList<quint64> answered;
    for (const quint64 ack : acks)
        if (ack != 0) answered.append(ack);
    if (!answered.isEmpty()) m_gateway.acknowledge(answered);
}

void ReplyInbox::flush() {
    m_flushTimer.stop();
    QList<InboundSms> batch = std::exchange(m_batch, {});
    // A copy of a message waiting for its next attempt joins it: answered with it.
    for (auto it = batch.begin(); it != batch.end();) {
        const auto held = std::find_if(m_failing.begin(), m_failing.end(), [&](const Failing& f) {
            return !it->fingerprint.isEmpty() && f.sms.fingerprint == it->fingerprint;
        });
        if (held == m_failing.end()) {
            ++it;
            continue;
        }
        held->acks.append(it->ack);
        it = batch.erase(it);
    }
    if (batch.isEmpty()) return;
    try {
        acknowledge(m_replies.receive(batch));
        return;
    } catch (const DatabaseUnavailable& e) {
        // Not these messages' fault, and nothing is answered: the operator sends them again.
        qWarning("vantiro-server: %lld inbound message(s) not stored: %s", qint64(batch.size()),
                 e.what());
        return;
    } catch (const std::exception& e) {
        qWarning(
            "vantiro-server: %lld inbound message(s) not stored together, each tried alone: %s",
            qint64(batch.size()), e.what());
    }
    // One of them cannot be stored: the others are, and answered now.
    for (const InboundSms& sms : std::as_const(batch)) attempt(Failing{sms, {}, 0, {}});
}

void ReplyInbox::attempt(Failing failing) {
    try {
        QList<quint64> acks = m_replies.receive({failing.sms});
        acks.append(failing.acks);
        acknowledge(acks);
        return;
    } catch (const DatabaseUnavailable& e) {
        failing.error = QString::fromUtf8(e.what());  // not an attempt of its own: it waits
    } catch (const std::exception& e) {
        failing.error = QString::fromUtf8(e.what());
        ++failing.attempts;
    }
    if (failing.attempts >= maxAttempts) {
        quarantine(std::move(failing));
        return;
    }
    // Stored later, its answer is later than the centre may have waited: the link session's
    // facts no longer tell a redelivery of it (the same octets within the hour are then one).
    failing.sms.session.clear();
    m_failing.append(std::move(failing));
    if (!m_stopped && !m_retryTimer.isActive()) m_retryTimer.start();
}

void ReplyInbox::retry() {
    const QList<Failing> failing = std::exchange(m_failing, {});
    for (const Failing& f : failing) attempt(f);
}

void ReplyInbox::quarantine(Failing failing) {
    try {
        m_replies.quarantine().keep(failing.sms, failing.error, failing.attempts);
    } catch (const std::exception& e) {
        qWarning("vantiro-server: an inbound message could not be kept in quarantine: %s",
                 e.what());
        m_failing.append(std::move(failing));  // nothing is lost: it waits for the next round
        if (!m_stopped && !m_retryTimer.isActive()) m_retryTimer.start();
        return;
    }
    qWarning("vantiro-server: an inbound message from %s kept in quarantine after %d attempts: %s",
             qPrintable(failing.sms.from), failing.attempts, qPrintable(failing.error));
    QList<quint64> acks = failing.acks;
    acks.append(failing.sms.ack);
    acknowledge(acks);
}
