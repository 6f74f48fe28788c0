#pragma once

#include <memory>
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

private:
    SmppSession* session(const QString& route) const;

    SmppConfig m_config;
    std::vector<std::unique_ptr<SmppSession>> m_sessions;  // in the order of the binds
};
