#include "replies/reply_inbox.h"

#include <exception>

#include "replies/replies.h"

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
    connect(&gateway, &SmsGateway::inbound, this, [this](const InboundSms& sms) {
        m_batch.append(sms);
        if (!m_flushTimer.isActive()) m_flushTimer.start();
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
    disconnect(&m_gateway, nullptr, this, nullptr);
    flush();
}

void ReplyInbox::flush() {
    m_flushTimer.stop();
    const QList<InboundSms> batch = std::exchange(m_batch, {});
    if (batch.isEmpty()) return;
    QList<quint64> acks;
    try {
        acks = m_replies.receive(batch);
    } catch (const std::exception& e) {
        // Nothing is answered: the operator sends these again.
        qWarning("vantiro-server: %lld inbound message(s) not stored: %s", qint64(batch.size()),
                 e.what());
        return;
    }
    if (!acks.isEmpty()) m_gateway.acknowledge(acks);
}
