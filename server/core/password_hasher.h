#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>

// argon2id off the server's thread: each hash or check runs on a small pool of worker threads
// and the request that asked resumes on the server's thread when it ends, so a burst of
// sign-ins never stalls pings and other requests.
//
// Work waits its turn fairly: each requester (a client address, or a signed-in account) has its
// own line, and the lines are served in turn, so a flood from a few addresses delays others by
// one check per flooding address, not by the whole flood. At most `maxWaiting` wait in all; past
// that a request is refused at once (503) rather than kept waiting past any client's patience.
class PasswordHasher : public QObject {
    Q_OBJECT
public:
    static constexpr int maxWaiting = 64;

    // `workers` 0: the machine's processors but one (at least one).
    explicit PasswordHasher(int workers = 0, QObject* parent = nullptr);
    ~PasswordHasher() override;

    QCoro::Task<QByteArray> hash(QString password, QString requester);
    // False also for an empty or malformed hash.
    QCoro::Task<bool> verify(QByteArray hash, QString password, QString requester);
    // The same work as a real check, against a fixed hash: an unknown e-mail costs the time of
    // a known one with a wrong password.
    QCoro::Task<> verifyDummy(QString password, QString requester);

    int waiting() const { return m_waiting; }

private:
    class Turn;
    // Resolves when a worker is free for `requester`; refuses when too many wait.
    QCoro::Task<> turn(QString requester);
    void release();

    QThreadPool m_pool;
    int m_workers;
    int m_running = 0;
    int m_waiting = 0;
    bool m_stopping = false;
    QHash<QString, std::deque<std::shared_ptr<Turn>>> m_lines;
    QStringList m_order;  // requesters with a line, in the order they are served
};

// Thrown into a request that was waiting for a hash when the server stopped.
class ServerStopping : public std::exception {
public:
    const char* what() const noexcept override { return "the server is stopping"; }
};
