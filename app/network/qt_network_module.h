#pragma once

#include "services/network_module.h"

// The network module's work on Qt Network: one QNetworkAccessManager for every exchange (made
// at the first), and QTcpSocket or QSslSocket for the streams.
class QtNetworkModule final : public NetworkModule {
public:
    QCoro::Task<HttpAnswer> exchange(HttpExchange request, QObject* owner) override;
    StreamSocket* connectStream(const QString& host, quint16 port, bool secure,
                                StreamSocket::Handlers handlers) override;

    // The module's one instance.
    static QtNetworkModule& instance();
};
