#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTimer>

#include "storage/database_url.h"

// The link between the instances that share one PostgreSQL database, on a connection of its own
// (an advisory lock lives as long as the connection that took it):
// - each instance holds the lock of its id while it lives, so the others can tell whether the
//   instance that handed a message over is gone;
// - named locks (an operator bind) are held by one instance at a time;
// - messages to the other instances go out by NOTIFY, those of one turn of the event loop in one
//   notification; past what a notification carries, the batch is stored and its id sent;
// - a turn taken by one instance for the whole platform (an event merged to one a second).
// When the connection drops, the locks are gone: `locksLost` says so, and the link connects again
// by itself, its id locked anew.
class ClusterLink : public QObject {
    Q_OBJECT
public:
    // Connects and locks a new instance id; throws DatabaseUnavailable when the server cannot be
    // reached.
    explicit ClusterLink(const DatabaseUrl& url, QObject* parent = nullptr);
    ~ClusterLink() override;

    qint64 instanceId() const { return m_instance; }
    // Whether the instance with this id still runs (its lock is held).
    bool isAlive(qint64 instance);
    // Takes the named lock unless another instance holds it.
    bool tryHold(const QString& name);
    void release(const QString& name);
    // Whether other instances run on the database (checked every 2 seconds; an instance that
    // starts says so at once).
    bool hasPeers() const { return m_peers; }
    // Whether the link's connection is up: without it, this instance hears nothing from the others.
    bool isConnected() const { return m_connected; }
    // Sends to the other instances (not to this one); nothing when there are none.
    void publish(const QJsonObject& message);
    // True for the one instance that takes the turn named `name`, at most once per `intervalMs`
    // across the platform.
    bool takeTurn(const QString& name, qint64 intervalMs);

    // Largest notification body sent as it is (PostgreSQL's limit is 8 000 bytes).
    static constexpr qsizetype maxNotification = 7900;

Q_SIGNALS:
    void received(const QJsonObject& message);
    // The connection dropped: these named locks are no longer held.
    void locksLost(const QStringList& names);

private:
    void connectToServer();
    void flush();
    void check();
    void onNotification(const QString& channel, QSqlDriver::NotificationSource source,
                        const QVariant& payload);
    bool lockInstance(qint64 id);
    void countPeers();
    // Runs one statement; answers its first value, or an invalid value when it failed (the
    // connection is then checked).
    QVariant query(const QString& sql, const QVariantList& values = {});

    DatabaseUrl m_url;
    QString m_connectionName;
    QSqlDatabase m_db;
    qint64 m_instance = 0;
    bool m_connected = false;
    bool m_connecting = false;
    bool m_peers = false;
    QSet<QString> m_held;
    QJsonArray m_outgoing;
    QTimer m_flushTimer;
    QTimer m_checkTimer;
};
