#include "gateway/smpp_gateway.h"

#include <QJsonArray>
#include <QJsonObject>

#include "gateway/smpp_session.h"

SmppGateway::SmppGateway(const SmppConfig& config, const QString& defaultSender, QObject* parent)
    : SmsGateway(parent), m_config(config) {
    for (const SmppBindConfig& bind : m_config.binds) {
        auto session = std::make_unique<SmppSession>(bind, defaultSender);
        connect(session.get(), &SmppSession::submitted, this, &SmsGateway::submitted);
        connect(session.get(), &SmppSession::reported, this, &SmsGateway::reported);
        connect(session.get(), &SmppSession::loadChanged, this, &SmsGateway::capacityChanged);
        m_sessions.push_back(std::move(session));
    }
}

SmppGateway::~SmppGateway() = default;

void SmppGateway::submit(const OutboundSms& sms) {
    const int bind = m_config.route(sms.to);
    if (bind < 0) {
        const SubmitOutcome refused{
            SubmitOutcome::Result::refused,
            {},
            QStringLiteral("Aucun opérateur ne dessert le numéro %1").arg(sms.to)};
        QMetaObject::invokeMethod(
            this, [this, id = sms.messageId, refused] { Q_EMIT submitted(id, refused); },
            Qt::QueuedConnection);
        return;
    }
    m_sessions[size_t(bind)]->submit(sms);
}

int SmppGateway::capacity() const {
    int free = 0;
    for (const auto& session : m_sessions) free += session->window() - session->load();
    return std::max(0, free);
}

void SmppGateway::adopt(const QStringList& references) {
    int foreign = 0;
    for (const QString& reference : references) {
        bool taken = false;
        for (const auto& session : m_sessions)
            if ((taken = session->adopt(reference))) break;
        foreign += !taken;
    }
    if (foreign > 0)
        qInfo(
            "vantiro-server: smpp: %d message(s) awaiting a report belong to no bind of the "
            "settings; their reports cannot come",
            foreign);
}

QJsonValue SmppGateway::state() const {
    QJsonArray binds;
    for (const auto& session : m_sessions) binds.append(session->state());
    return QJsonObject{{QStringLiteral("gateway"), QStringLiteral("smpp")},
                       {QStringLiteral("binds"), binds}};
}
