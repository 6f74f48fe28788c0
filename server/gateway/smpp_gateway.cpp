#include "gateway/smpp_gateway.h"

#include <QJsonArray>
#include <QJsonObject>

#include "gateway/smpp_session.h"

SmppGateway::SmppGateway(const SmppConfig& config, const QString& defaultSender, QObject* parent)
    : SmsGateway(parent), m_config(config) {
    for (const SmppBindConfig& bind : m_config.binds) {
        auto session = std::make_unique<SmppSession>(bind, defaultSender, int(m_sessions.size()));
        connect(session.get(), &SmppSession::submitted, this, &SmsGateway::submitted);
        connect(session.get(), &SmppSession::partAccepted, this, &SmsGateway::partAccepted);
        connect(session.get(), &SmppSession::received, this, &SmsGateway::received);
        connect(session.get(), &SmppSession::inbound, this, &SmsGateway::inbound);
        m_sessions.push_back(std::move(session));
    }
}

SmppGateway::~SmppGateway() = default;

SmppSession* SmppGateway::session(const QString& route) const {
    for (const auto& session : m_sessions)
        if (session->name() == route) return session.get();
    return nullptr;
}

QString SmppGateway::route(const QString& number) const {
    const int bind = m_config.route(number);
    return bind < 0 ? QString() : m_config.binds[bind].name;
}

QStringList SmppGateway::routes() const {
    QStringList names;
    for (const auto& session : m_sessions) names.append(session->name());
    return names;
}

bool SmppGateway::isAvailable(const QString& route) const {
    const SmppSession* s = session(route);
    return s && s->isBound();
}

qint64 SmppGateway::maxWaitSeconds(const QString& route) const {
    const SmppSession* s = session(route);
    return s ? s->config().maxWaitS : SmsGateway::maxWaitSeconds(route);
}

int SmppGateway::receiptWaitHours(const QString& route) const {
    const SmppSession* s = session(route);
    return s ? s->config().receiptWaitH : SmsGateway::receiptWaitHours(route);
}

void SmppGateway::setSource(OutboundSource* source) {
    SmsGateway::setSource(source);
    for (const auto& session : m_sessions) session->setSource(source);
}

void SmppGateway::wake(const QString& route) {
    if (SmppSession* s = session(route)) s->wake();
}

void SmppGateway::acknowledge(const QList<quint64>& acks) {
    for (quint64 ack : acks) {
        const auto index = size_t(SmppSession::sessionOf(ack));
        if (index < m_sessions.size()) m_sessions[index]->acknowledge(ack);
    }
}

void SmppGateway::stop() {
    for (const auto& session : m_sessions) session->stop();
}

QJsonValue SmppGateway::state() const {
    QJsonArray binds;
    for (const auto& session : m_sessions) binds.append(session->state());
    return QJsonObject{{QStringLiteral("gateway"), QStringLiteral("smpp")},
                       {QStringLiteral("binds"), binds}};
}
