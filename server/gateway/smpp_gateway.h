#pragma once

#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "gateway/smpp_config.h"
#include "gateway/sms_gateway.h"

class SmppSession;

// The operators' SMS centres over SMPP 3.4: one session per bind of the settings file, each a
// route named after its bind; a number goes to the bind with the longest matching prefix, else
// to the bind without prefixes, else to no route.
class SmppGateway : public SmsGateway {
    Q_OBJECT
public:
    SmppGateway(const SmppConfig& config, const QString& defaultSender, QObject* parent = nullptr);
    // Unbinds every session.
    ~SmppGateway() override;

    QString route(const QString& number) const override;
    QStringList routes() const override;
    bool isAvailable(const QString& route) const override;
    qint64 maxWaitSeconds(const QString& route) const override;
    int receiptWaitHours(const QString& route) const override;
    void setSource(OutboundSource* source) override;
    void wake(const QString& route) override;
    void acknowledge(const QList<quint64>& acks) override;
    void stop() override;
    QJsonValue state() const override;
    void setOwnership(Ownership ownership) override;
    void linksLost(const QStringList& links) override;
    bool holds(const QString& route) const override;

private:
    SmppSession* session(const QString& route) const;
    // Opens the sessions of the binds this instance may hold and does not run yet.
    void claim();

    SmppConfig m_config;
    QString m_defaultSender;
    // In the order of the binds; none for a bind another instance holds.
    std::vector<std::unique_ptr<SmppSession>> m_sessions;
    std::optional<Ownership> m_ownership;
    QTimer m_claimTimer;
    bool m_stopped = false;
};
