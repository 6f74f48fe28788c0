#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QThreadPool>

// argon2id off the server's thread: each hash or check runs on a small pool of worker threads
// and the request that asked resumes on the server's thread when it ends, so a burst of
// sign-ins never stalls pings and other requests.
class PasswordHasher : public QObject {
    Q_OBJECT
public:
    explicit PasswordHasher(QObject* parent = nullptr);
    ~PasswordHasher() override;

    QCoro::Task<QByteArray> hash(QString password);
    // False also for an empty or malformed hash.
    QCoro::Task<bool> verify(QByteArray hash, QString password);
    // The same work as a real check, against a fixed hash: an unknown e-mail costs the time of
    // a known one with a wrong password.
    QCoro::Task<> verifyDummy(QString password);

private:
    QThreadPool m_pool;
};

// Thrown into a request that was waiting for a hash when the server stopped.
class ServerStopping : public std::exception {
public:
    const char* what() const noexcept override { return "the server is stopping"; }
};
