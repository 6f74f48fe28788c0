/*
 * Links the instances that share one PostgreSQL database over a dedicated connection. The
 * constructor connects; a repeating check timer then pings every 2 seconds, prunes stored batches,
 * recounts peers and reconnects after a loss, reporting the named locks that went with it. Each
 * instance holds a session advisory lock on its random id, so isAlive can probe another instance's
 * lock, while tryHold and release manage named locks tracked in m_held. publish queues messages
 * that a zero-interval single-shot timer sends as one NOTIFY per event-loop turn, and
 * onNotification unpacks other instances' batches into `received` signals. m_connecting stops a
 * failing query inside connectToServer from starting another reconnection.
 */
#include "storage/cluster_link.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QScopedValueRollback>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include "core/time_text.h"
#include "storage/database.h"

namespace {

// Every instance listens and notifies on this one channel; notifications on other channels are
// ignored.
const QString kChannel = QStringLiteral("vantiro_cluster");
// The classes of the advisory locks (two-key form): instance ids, then named locks.
constexpr int kInstanceLocks = 7561724;
constexpr int kNamedLocks = 7561725;
// How often the link checks its connection (and connects again), and forgets stored batches.
constexpr int kCheckMs = 2000;
constexpr qint64 kStoredBatchKeepS = 60;

}  // namespace

// The object's address makes the Qt connection name unique, so two links in one process never
// share a connection.
ClusterLink::ClusterLink(const DatabaseUrl& url, QObject* parent)
    : QObject(parent),
      m_url(url),
      m_connectionName(QStringLiteral("vantiro-cluster-%1").arg(quintptr(this))) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &ClusterLink::flush);
    m_checkTimer.setInterval(kCheckMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &ClusterLink::check);
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
    connectToServer();
    // The check timer starts only after a first successful connection; later losses are retried by
    // check.
    if (!m_connected) throw DatabaseUnavailable("the database cannot be reached");
    m_checkTimer.start();
}

// The handle is reset before removeDatabase, because Qt does not remove a connection while a
// QSqlDatabase still refers to it.
ClusterLink::~ClusterLink() {
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void ClusterLink::connectToServer() {
    // m_connecting stays true until this method returns by any path, so query failures here do not
    // call check and reconnect from inside a reconnection.
    const QScopedValueRollback connecting(m_connecting, true);
    m_connected = false;
    m_db.close();
    try {
        connectPostgres(m_db, m_url);
    } catch (const DatabaseUnavailable& e) {
        qWarning("vantiro-server: cluster link: %s", e.what());
        return;
    }
    m_connected = true;
    // A machine that vanishes without closing its connections loses its locks (its binds) within
    // about 20 seconds: the database server probes this connection and gives up quickly.
    QSqlQuery settings(m_db);
    // Sent as plain session settings; the result is not checked, and the link works without them,
    // only noticing dead peers later.
    settings.exec(
        QStringLiteral("SET tcp_keepalives_idle = 5; SET tcp_keepalives_interval = 2; "
                       "SET tcp_keepalives_count = 3; SET tcp_user_timeout = 15000"));
    // Ids are drawn from [1, INT_MAX) because the two-key lock takes 32-bit keys and 0 marks "no
    // id yet".
    if (m_instance == 0) {
        // A new id at start, drawn at random until one is free.
        while (!lockInstance(
            m_instance = QRandomGenerator::global()->bounded(1, std::numeric_limits<int>::max())))
            if (!m_connected) return;
    } else {
        // The same id after a reconnection: another instance checking whether it lives may hold
        // its lock for a moment, so it is waited for (a few seconds at most); the messages this
        // instance hands over keep naming it.
        QSqlQuery relock(m_db);
        // These are several statements in one text, so the keys are formatted in rather than
        // bound. lock_timeout is reset to 0, which means no timeout, so later statements are not
        // bounded by it.
        if (!relock.exec(QStringLiteral("SET lock_timeout = '5s'; SELECT pg_advisory_lock(%1, %2); "
                                        "SET lock_timeout = 0")
                             .arg(kInstanceLocks)
                             .arg(m_instance))) {
            qWarning("vantiro-server: cluster link: cannot take this instance's id again: %s",
                     qPrintable(relock.lastError().text()));
            m_connected = false;
            return;
        }
    }
    if (!m_db.driver()->subscribeToNotification(kChannel)) {
        qWarning("vantiro-server: cluster link: cannot listen: %s",
                 qPrintable(m_db.driver()->lastError().text()));
        m_connected = false;
        return;
    }
    // connectToServer runs again after each loss, so the unique connection keeps the slot from
    // being attached twice.
    connect(m_db.driver(), &QSqlDriver::notification, this, &ClusterLink::onNotification,
            Qt::UniqueConnection);
    // The others learn at once that this instance runs; it counts them.
    query(
        QStringLiteral("SELECT pg_notify(?, ?)"),
        {kChannel, QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("from"), m_instance},
                                                               {QStringLiteral("hello"), true}})
                                         .toJson(QJsonDocument::Compact))});
    // Counted after the hello, so a peer already running is known at once, without waiting for the
    // next check.
    countPeers();
}

// Counts granted instance-id locks in this database; objsubid 2 is how pg_locks marks the two-key
// form. More than one holder, this one included, means peers. A failed query leaves m_peers as it
// was.
void ClusterLink::countPeers() {
    const QVariant held = query(QStringLiteral("SELECT COUNT(*) FROM pg_locks WHERE locktype = "
                                               "'advisory' AND classid = %1 AND objsubid = 2 AND "
                                               "granted AND database = (SELECT oid FROM "
                                               "pg_database WHERE datname = current_database())")
                                    .arg(kInstanceLocks));
    if (held.isValid()) m_peers = held.toLongLong() > 1;
}

// The cast matches the bound id to the integer key the two-key function takes.
bool ClusterLink::lockInstance(qint64 id) {
    return query(QStringLiteral("SELECT pg_try_advisory_lock(%1, CAST(? AS INTEGER))")
                     .arg(kInstanceLocks),
                 {id})
        .toBool();
}

QVariant ClusterLink::query(const QString& sql, const QVariantList& values) {
    if (!m_connected) return {};
    QSqlQuery q(m_db);
    if (q.prepare(sql)) {
        for (const QVariant& value : values) q.addBindValue(value);
        // A statement with no row, such as a DELETE, answers true, so the valid-but-no-row case
        // still counts as success. Only a failure answers an invalid value.
        if (q.exec()) return q.next() ? q.value(0) : QVariant(true);
    }
    qWarning("vantiro-server: cluster link: %s", qPrintable(q.lastError().text()));
    // check may reconnect before this call returns, so the next query can already use a new
    // connection.
    if (!m_connecting) check();
    return {};
}

// Also runs when not connected, so each tick is one reconnection attempt.
void ClusterLink::check() {
    if (m_connected) {
        QSqlQuery ping(m_db);
        if (ping.exec(QStringLiteral("SELECT 1"))) {
            // Stored batches are read within a second; a minute later nobody needs them.
            ping.prepare(QStringLiteral("DELETE FROM realtime_events WHERE created_at < ?"));
            ping.addBindValue(isoUtc(QDateTime::currentDateTimeUtc().addSecs(-kStoredBatchKeepS)));
            ping.exec();
            countPeers();
            return;
        }
        m_connected = false;
        // Session locks die with the connection, so the local set is cleared and listeners told;
        // after reconnecting, only the instance id is locked again.
        const QStringList lost(m_held.begin(), m_held.end());
        m_held.clear();
        qWarning("vantiro-server: cluster link lost; connecting again");
        if (!lost.isEmpty()) Q_EMIT locksLost(lost);
    }
    connectToServer();
}

// Taking another instance's id lock succeeds only when no connection holds it. It is released at
// once so this instance does not keep it.
bool ClusterLink::isAlive(qint64 instance) {
    if (instance == m_instance) return true;
    const QVariant taken = query(
        QStringLiteral("SELECT pg_try_advisory_lock(%1, CAST(? AS INTEGER))").arg(kInstanceLocks),
        {instance});
    // Without an answer, nothing is known: taken as alive, so nothing of it is touched.
    if (!taken.isValid() || !taken.toBool()) return true;
    query(QStringLiteral("SELECT pg_advisory_unlock(%1, CAST(? AS INTEGER))").arg(kInstanceLocks),
          {instance});
    return false;
}

bool ClusterLink::tryHold(const QString& name) {
    // Session advisory locks stack: a second lock call would need a second unlock. The local set
    // keeps the count at one.
    if (m_held.contains(name)) return true;
    const bool taken =
        query(QStringLiteral("SELECT pg_try_advisory_lock(%1, hashtext(?))").arg(kNamedLocks),
              {name})
            .toBool();
    if (taken) m_held.insert(name);
    return taken;
}

// Unlocks only names this instance marked as held, so the database's lock count stays in step with
// m_held.
void ClusterLink::release(const QString& name) {
    if (!m_held.remove(name)) return;
    query(QStringLiteral("SELECT pg_advisory_unlock(%1, hashtext(?))").arg(kNamedLocks), {name});
}

bool ClusterLink::takeTurn(const QString& name, qint64 intervalMs) {
    // The database's clock, the same for every instance whatever their machines' clocks say.
    const QString now =
        QStringLiteral("CAST(EXTRACT(EPOCH FROM clock_timestamp()) * 1000 AS BIGINT)");
    // Starts at 0, so the first turn under a new name is always taken.
    query(QStringLiteral("INSERT INTO cluster_ticks (name, at_ms) VALUES (?, 0) ON CONFLICT (name) "
                         "DO NOTHING"),
          {name});
    // The comparison and the write are one UPDATE on one row, so among instances racing in the
    // same interval only one sees its row returned. For example, with an interval of 1000 and
    // at_ms 5000: at 5600, 5000 <= 4600 fails, no row is returned and the turn is not taken; at
    // 6000, 5000 <= 5000 holds and the turn is taken.
    const QVariant taken =
        query(QStringLiteral("UPDATE cluster_ticks SET at_ms = %1 WHERE name = ? AND at_ms <= %1 - "
                             "? RETURNING name")
                  .arg(now),
              {name, intervalMs});
    // A refused update returns no row, which query answers as boolean true, so only a string, the
    // returned name, means the turn was taken.
    return taken.isValid() && taken.typeId() == QMetaType::QString;
}

void ClusterLink::publish(const QJsonObject& message) {
    // With no known peer, messages are dropped rather than queued.
    if (!m_peers) return;
    m_outgoing.append(message);
    // The zero-interval single-shot timer fires after the current event-loop turn, so everything
    // published in that turn leaves in one notification.
    if (!m_flushTimer.isActive()) m_flushTimer.start();
}

void ClusterLink::flush() {
    if (m_outgoing.isEmpty()) return;
    // The queue is emptied first, so a batch that fails to send is not sent again.
    const QJsonArray batch = std::exchange(m_outgoing, QJsonArray());
    const QByteArray body = QJsonDocument(batch).toJson(QJsonDocument::Compact);
    QJsonObject envelope{{QStringLiteral("from"), m_instance}};
    // 64 bytes are left for the envelope's "from" and "batch" wrapping around the body.
    if (body.size() + 64 <= maxNotification) {
        envelope.insert(QStringLiteral("batch"), batch);
    } else {
        const QVariant id =
            query(QStringLiteral("INSERT INTO realtime_events (body, created_at) "
                                 "VALUES (?, ?) RETURNING id"),
                  {QString::fromUtf8(body), isoUtc(QDateTime::currentDateTimeUtc())});
        if (!id.isValid()) return;  // the link is down: the other instances miss this batch
        envelope.insert(QStringLiteral("stored"), id.toLongLong());
    }
    query(QStringLiteral("SELECT pg_notify(?, ?)"),
          {kChannel, QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact))});
}

void ClusterLink::onNotification(const QString& channel, QSqlDriver::NotificationSource,
                                 const QVariant& payload) {
    if (channel != kChannel) return;
    // Bad JSON yields an empty object, whose missing "from" and "batch" lead to nothing being
    // emitted.
    const QJsonObject envelope = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
    if (envelope.value(QStringLiteral("from")).toInteger() == m_instance) return;
    if (envelope.value(QStringLiteral("hello")).toBool()) {
        m_peers = true;
        return;
    }
    QJsonArray batch = envelope.value(QStringLiteral("batch")).toArray();
    if (envelope.contains(QStringLiteral("stored"))) {
        // If the stored row cannot be read, the invalid value parses to an empty array and nothing
        // is emitted.
        const QVariant body = query(QStringLiteral("SELECT body FROM realtime_events WHERE id = ?"),
                                    {envelope.value(QStringLiteral("stored")).toInteger()});
        batch = QJsonDocument::fromJson(body.toString().toUtf8()).array();
    }
    for (const QJsonValue& message : batch) Q_EMIT received(message.toObject());
}
