#pragma once

#include <QTcpServer>

// Accepts the server's connections and cuts one whose client keeps sending without waiting
// for an answer beyond `limit` bytes (Qt HTTP Server reads a whole body into memory before
// handing it over, so this bounds the memory a single request can take). WebSocket upgrades
// are left alone.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit GuardedTcpServer(qint64 limit, QObject* parent = nullptr)
        : QTcpServer(parent), m_limit(limit) {}

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    qint64 m_limit;
};
