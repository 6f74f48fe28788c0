#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class Clock;
class Database;
class RealtimeHub;

// The numbers that asked an account to send them nothing more: by a STOP reply (reason "stop")
// or put there by hand ("manual"). Per account: a STOP to one business leaves the others alone.
// Every send of the account skips them (`filter`).
class OptOuts : public QObject {
    Q_OBJECT
public:
    OptOuts(Database& db, Clock& clock, RealtimeHub& hub, QObject* parent = nullptr);

    struct Entry {
        QString phone;  // canonical
        QString reason;
        QString createdAt;
        // As GET /api/opt-outs lists it.
        QJsonObject toJson() const;
    };
    // Newest first.
    QList<Entry> list(qint64 accountId);
    // By hand: any form the phone rule accepts (400 otherwise); 409 when it is there already.
    // The account hears "optout:update".
    Entry add(qint64 accountId, const QString& number);
    // By hand: 404 when it is not there. The account hears "optout:update".
    void remove(qint64 accountId, const QString& number);

    // The numbers of `canonicalNumbers` the account may not send to.
    QSet<QString> filter(qint64 accountId, const QStringList& canonicalNumbers);

    // Inside the caller's transaction: puts a canonical number on the list (true when it was not
    // there) or takes it off (true when it was). The caller publishes once it committed.
    bool put(qint64 accountId, const QString& phone, const QString& reason);
    bool take(qint64 accountId, const QString& phone);
    // "optout:update" {"phone", "opted_out"} to the account.
    void publish(qint64 accountId, const QString& phone, bool optedOut);

private:
    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
};
