#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "gateway/sms_gateway.h"
#include "messages/daily_counters.h"

class Campaigns;
class Clock;
class Database;
class Ledger;
class RealtimeHub;

// The life of a message after its send, in its row: waiting ("pending"), handed over (the
// hand-over's time and token written just before the operator sees it), then "sent" once every
// part was taken, and "delivered" or "failed" by the receipts; "uncertain" when a part was
// written and its answer lost (it is never written again). The operator's ids of the parts taken
// are rows of their own while their receipts are awaited, so a receipt is found through the
// database, also after a restart, and no longer than the route's receipt wait.
//
// What is charged and never sent goes back to the account here, and only here.
class Delivery : public QObject {
    Q_OBJECT
public:
    Delivery(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger, Campaigns& campaigns,
             QObject* parent = nullptr);

    // Up to `limit` waiting messages of `route`, oldest first, each marked as handed over with a
    // token of its own.
    QList<OutboundSms> handOver(const QString& route, int limit);

    // What the gateway reported within one turn of the event loop.
    struct Batch {
        QList<SubmitOutcome> outcomes;
        QList<AcceptedPart> parts;
        QList<PartReceipt> receipts;
        bool isEmpty() const { return outcomes.isEmpty() && parts.isEmpty() && receipts.isEmpty(); }
    };
    // Applies a batch in one transaction, then pushes "message:status" and "credits:update".
    // A report whose token is not the message's current one changes nothing. A receipt for a part
    // not known yet (its acceptance is still on its way) is kept for a while. Answers the acks of
    // the receipts, all stored once this returns.
    QList<quint64> apply(const Batch& batch);

    // Waiting messages of `route` queued before `queuedBefore` will not go: they fail with the
    // reason `reasonFor` gives their number, and are refunded. Answers how many.
    qint64 refuseWaiting(const QString& route, const QDateTime& queuedBefore,
                         const std::function<QString(const QString& number)>& reasonFor);
    // Waiting messages whose route is none of `routes` (the operators' settings changed, or they
    // were queued before routes existed) take the route `routeOf` gives their number.
    void reroute(const QStringList& routes, const std::function<QString(const QString&)>& routeOf);
    // The routes that have waiting messages.
    QStringList waitingRoutes();
    // The instance that hands messages over, when several share the database (0 when alone).
    void setInstance(qint64 instance) { m_instance = instance; }
    // Messages handed over by an instance that stopped, outcome unknown: they become
    // "uncertain". Alone on its database the server at start takes every such message as its own;
    // with other instances, only those of the instances `isAlive` says are gone.
    void markInterruptedUncertain(const std::function<bool(qint64 instance)>& isAlive = {});
    // The parts of `route` whose receipt is awaited.
    QList<AcceptedPart> awaitedParts(const QString& route);
    // Receipts of `route` awaited since before `acceptedBefore` are no longer: their messages stay
    // "sent" and leave the in-flight figure. Answers how many messages.
    qint64 stopAwaiting(const QString& route, const QDateTime& acceptedBefore);
    // Receipts kept for parts that never became known, received before `before`, are dropped;
    // at most `keep` are kept in all.
    void dropUnmatchedReceipts(const QDateTime& before, qint64 keep);

    // What a batch changed (public for its hash function only).
    struct Effects;

private:
    void applyOutcome(const SubmitOutcome& outcome, const QString& now, Effects& effects);
    void applyPart(const AcceptedPart& part, const QString& now, QList<PartReceipt>& early);
    // True when the receipt's part is known (and the receipt applied).
    bool applyReceipt(const PartReceipt& receipt, const QString& now, Effects& effects);
    // Moves a message from `from` to `to` (counters included) when its token is `token` (any token
    // when 0); answers its account and segments, or nothing when it had moved on.
    struct Settled {
        qint64 accountId = 0;
        qint64 segments = 0;
    };
    std::optional<Settled> settle(qint64 id, qint64 token, const QStringList& from,
                                  const QString& to, const std::optional<QString>& operatorStatus,
                                  const QString& now, Effects& effects);
    // The refund policy: what was charged for parts never written goes back.
    void refund(qint64 accountId, qint64 credits, const QString& reason, Effects& effects);
    void writeCounters(Effects& effects);
    void publish(const Effects& effects);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    Ledger& m_ledger;
    Campaigns& m_campaigns;  // the counters per campaign move with the statuses too
    DailyCounters m_daily;   // the figures per day move with the statuses
    qint64 m_instance = 0;
};
