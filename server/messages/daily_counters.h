#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

class Database;

// Figures per day for the activity charts, kept as messages are created and change status and
// as top-ups are approved, so that reading them never walks the messages. A day is a calendar
// day in Madagascar (UTC+3, no daylight saving). A message counts on the day it was created:
// "sent" is how many were created that day, "delivered" and "failed" how many of those are in
// that status now. Two tables: `message_daily` per account (goes with its account) and
// `platform_daily` for the whole platform (no account key: the platform's history stays when an
// account is deleted), which also holds the credits sold per day (approved top-ups, on the day
// of their approval).
//
// The writing entry points run inside the caller's transaction, next to the change they count.
class DailyCounters {
public:
    explicit DailyCounters(Database& db) : m_db(db) {}

    static constexpr int maxDays = 365;

    // The Madagascar day of an instant, and of a stored ISO-8601 UTC text ("…T…Z").
    static QDate dayOf(const QDateTime& instant);
    static QDate dayOf(const QString& isoUtc);

    // `count` messages of the account created at `createdAt` (status "pending").
    void created(qint64 accountId, const QString& createdAt, qint64 count);
    // `count` messages created at `createdAt` went from one status to another (pending, sent,
    // delivered, failed, uncertain).
    void moved(qint64 accountId, const QString& createdAt, const QString& from, const QString& to,
               qint64 count = 1);
    // The same for messages created on `day`.
    void movedOnDay(qint64 accountId, const QDate& day, const QString& from, const QString& to,
                    qint64 count);
    // A top-up of `credits` approved at `approvedAt`.
    void creditsSold(const QString& approvedAt, qint64 credits);

    struct Day {
        QDate date;
        qint64 sent = 0;
        qint64 delivered = 0;
        qint64 failed = 0;
        qint64 creditsSold = 0;
        // {"date", "sent", "delivered", "failed"}, and "credits_sold" for the platform.
        QJsonObject toJson(bool platform) const;
    };
    // The `days` days up to the one `now` falls on, oldest first, every day present.
    QList<Day> account(qint64 accountId, int days, const QDateTime& now);
    QList<Day> platform(int days, const QDateTime& now);

private:
    void add(qint64 accountId, const QDate& day, qint64 sent, qint64 delivered, qint64 failed);

    Database& m_db;
};
