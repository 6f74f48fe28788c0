/*
 * Spreads the binds of the settings file over SmppSession objects, one slot of m_sessions per bind
 * in the same order, and forwards each session's signals as the gateway's own. A slot stays empty
 * while another instance holds that bind's lock. claim fills empty slots: first from the
 * constructor for every bind, then on m_claimTimer once setOwnership has supplied the locks. Each
 * per-route query finds its session by name, and a route this instance does not run reads as
 * unavailable or falls back to the base class.
 */
#include "gateway/smpp_gateway.h"

#include <QJsonArray>
#include <QJsonObject>

#include "gateway/smpp_session.h"

namespace {
// How often an instance tries to take the binds other instances hold (one that died is taken
// within this time and the lock's release).
constexpr int kClaimMs = 5000;
}  // namespace

SmppGateway::SmppGateway(const SmppConfig& config, const QString& defaultSender, QObject* parent)
    : SmsGateway(parent),
      m_config(config),
      m_defaultSender(defaultSender),
      m_sessions(m_config.binds.size()) {
    // The timer starts only in setOwnership; until then the claim below opens a session for every
    // bind, since there is no lock to ask.
    m_claimTimer.setInterval(kClaimMs);
    connect(&m_claimTimer, &QTimer::timeout, this, &SmppGateway::claim);
    claim();
}

SmppGateway::~SmppGateway() {
    // The sessions unbind, then the locks of their binds go.
    stop();
    m_sessions.clear();
    // Locks are released only after every session has been stopped and destroyed, so another
    // instance cannot take a bind one of these still runs.
    if (m_ownership)
        for (const SmppBindConfig& bind : m_config.binds) m_ownership->release(bind.name);
}

void SmppGateway::claim() {
    // Once stopped, empty slots stay empty.
    if (m_stopped) return;
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        if (m_sessions[i]) continue;
        const SmppBindConfig& bind = m_config.binds[i];
        if (m_ownership && !m_ownership->tryHold(bind.name)) continue;
        if (m_ownership)
            qInfo("vantiro-server: smpp %s: this instance holds the bind", qPrintable(bind.name));
        // The session packs this index into every ack it builds, which is how acknowledge finds
        // the slot again.
        auto session = std::make_unique<SmppSession>(bind, m_defaultSender, int(i));
        connect(session.get(), &SmppSession::submitted, this, &SmsGateway::submitted);
        connect(session.get(), &SmppSession::partAccepted, this, &SmsGateway::partAccepted);
        connect(session.get(), &SmppSession::received, this, &SmsGateway::received);
        connect(session.get(), &SmppSession::inbound, this, &SmsGateway::inbound);
        connect(session.get(), &SmppSession::answersRead, this, &SmsGateway::answersRead);
        // A session opened later by the timer gets the source set earlier, so it can take messages
        // once bound.
        session->setSource(source());
        m_sessions[i] = std::move(session);
    }
}

void SmppGateway::setOwnership(Ownership ownership) {
    m_ownership = std::move(ownership);
    // The sessions opened before (none connected yet: connecting waits for the event loop) are
    // kept only for the binds this instance can hold.
    for (size_t i = 0; i < m_sessions.size(); ++i)
        if (m_sessions[i] && !m_ownership->tryHold(m_config.binds[i].name)) m_sessions[i].reset();
    m_claimTimer.start();
}

void SmppGateway::linksLost(const QStringList& links) {
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        if (!m_sessions[i] || !links.contains(m_config.binds[i].name)) continue;
        qWarning("vantiro-server: smpp %s: the bind's lock was lost; another instance may take it",
                 qPrintable(m_config.binds[i].name));
        // Stopping before reset reports the submissions the session still held instead of dropping
        // them; claim may reopen the bind once its lock can be held again.
        m_sessions[i]->stop();  // what it held is settled now
        m_sessions[i].reset();
    }
}

bool SmppGateway::holds(const QString& route) const {
    return session(route) != nullptr;
}

SmppSession* SmppGateway::session(const QString& route) const {
    for (const auto& session : m_sessions)
        if (session && session->name() == route) return session.get();
    return nullptr;
}

QString SmppGateway::route(const QString& number) const {
    const int bind = m_config.route(number);
    // A -1 from the configuration (no bind takes the number) becomes an empty route name.
    return bind < 0 ? QString() : m_config.binds[bind].name;
}

QStringList SmppGateway::routes() const {
    QStringList names;
    for (const SmppBindConfig& bind : m_config.binds) names.append(bind.name);
    return names;
}

bool SmppGateway::isAvailable(const QString& route) const {
    const SmppSession* s = session(route);
    return s && s->isBound();
}

qint64 SmppGateway::maxWaitSeconds(const QString& route) const {
    const SmppSession* s = session(route);
    // Only a bind this instance runs has its own value; any other route takes the base class's.
    return s ? s->config().maxWaitS : SmsGateway::maxWaitSeconds(route);
}

int SmppGateway::receiptWaitHours(const QString& route) const {
    const SmppSession* s = session(route);
    return s ? s->config().receiptWaitH : SmsGateway::receiptWaitHours(route);
}

void SmppGateway::setSource(OutboundSource* source) {
    SmsGateway::setSource(source);
    for (const auto& session : m_sessions)
        if (session) session->setSource(source);
}

void SmppGateway::wake(const QString& route) {
    if (SmppSession* s = session(route)) s->wake();
}

void SmppGateway::acknowledge(const QList<quint64>& acks) {
    for (quint64 ack : acks) {
        // An index past the binds, or a slot emptied since the ack was made, is skipped; the
        // session itself ignores an ack from an earlier connection.
        const auto index = size_t(SmppSession::sessionOf(ack));
        if (index < m_sessions.size() && m_sessions[index]) m_sessions[index]->acknowledge(ack);
    }
}

void SmppGateway::stop() {
    // Set first so that claim opens nothing after this.
    m_stopped = true;
    m_claimTimer.stop();
    for (const auto& session : m_sessions)
        if (session) session->stop();
}

QJsonValue SmppGateway::state() const {
    QJsonArray binds;
    for (size_t i = 0; i < m_sessions.size(); ++i)
        binds.append(m_sessions[i] ? m_sessions[i]->state()
                                   : QJsonValue(QJsonObject{
                                         {QStringLiteral("name"), m_config.binds[i].name},
                                         {QStringLiteral("state"), QStringLiteral("elsewhere")}}));
    return QJsonObject{{QStringLiteral("gateway"), QStringLiteral("smpp")},
                       {QStringLiteral("binds"), binds}};
}
