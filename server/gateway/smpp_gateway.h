#pragma once

#include <memory>
#include <vector>

#include "gateway/smpp_config.h"
#include "gateway/sms_gateway.h"

class SmppSession;

// The operators' SMS centres over SMPP 3.4: one session per bind of the settings file; a number
// goes to the bind with the longest matching prefix, else to the bind without prefixes, else it
// is refused. Its window is the sum of the binds' windows.
class SmppGateway : public SmsGateway {
    Q_OBJECT
public:
    SmppGateway(const SmppConfig& config, const QString& defaultSender, QObject* parent = nullptr);
    // Unbinds every session.
    ~SmppGateway() override;

    void submit(const OutboundSms& sms) override;
    int capacity() const override;
    void adopt(const QStringList& references) override;
    QJsonValue state() const override;

private:
    SmppConfig m_config;
    std::vector<std::unique_ptr<SmppSession>> m_sessions;  // in the order of the binds
};
