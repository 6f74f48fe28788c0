#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class Clock;
class Database;

// Every change of an account's balance goes through here with its transaction row, inside the
// caller's transaction: a balance never falls below 0 and never changes without a row.
class Ledger {
public:
    Ledger(Database& db, Clock& clock) : m_db(db), m_clock(clock) {}

    struct Balance {
        qint64 credits = 0;
        std::optional<QString> expiry;
        // The payload of "credits:update".
        QJsonObject toJson() const;
    };

    // Adds `delta` (negative takes) and writes a "topup", "debit" or "admin_adjust" row.
    // Refuses (noCredit) when the result would fall below 0, changing nothing.
    Balance change(qint64 accountId, qint64 delta, const QString& type, const QString& note,
                   std::optional<qint64> amountAr = std::nullopt);
    Balance balance(qint64 accountId);
    // The end of the balance's validity (none: no end).
    void setExpiry(qint64 accountId, const std::optional<QString>& expiry);

    // One transaction row: a signed change of a balance.
    struct Entry {
        qint64 id = 0;
        QString type;
        qint64 credits = 0;
        std::optional<QString> note;
        std::optional<qint64> amountAr;  // the price paid, for a top-up
        QString createdAt;
        QJsonObject toJson() const;
    };
    // The account's latest `limit` rows, newest first.
    QList<Entry> history(qint64 accountId, int limit);

private:
    Database& m_db;
    Clock& m_clock;
};
