#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class Clock;
class Database;

// Every change of an account's balance goes through here with its transaction row, inside the
// caller's transaction: a balance never falls below 0 and never changes without a row. The rows
// stay when their account is removed (the books keep them, with the account's number only).
class Ledger {
public:
    Ledger(Database& db, Clock& clock) : m_db(db), m_clock(clock) {}

    // What moved a balance: the closed set of a row's "type". Credits come in as a top-up (welcome
    // credits and paid packs), go out as a debit (a send), come back as a refund (what was
    // charged and never sent) and move either way by an administrator's adjustment.
    enum class Kind { topup, debit, refund, adminAdjust };
    static QString typeName(Kind kind);

    struct Balance {
        qint64 credits = 0;
        std::optional<QString> expiry;
        // The payload of "credits:update".
        QJsonObject toJson() const;
    };

    // Adds `delta` (negative takes) and writes its row. A debit takes, a top-up and a refund
    // give, an adjustment does either. Refuses (noCredit) when the result would fall below 0,
    // changing nothing.
    Balance change(qint64 accountId, qint64 delta, Kind kind, const QString& note,
                   std::optional<qint64> amountAr = std::nullopt);
    // Gives back `credits` that were charged for nothing sent: a "refund" row whose note reads
    // "Remboursement : " + `reason`. Nothing for 0 credits.
    std::optional<Balance> refund(qint64 accountId, qint64 credits, const QString& reason);
    Balance balance(qint64 accountId);
    // Credits whose validity has passed are not usable: before credits are given, they go with an
    // "admin_adjust" row "Crédits expirés". Nothing while the validity runs or has no end.
    void dropExpired(qint64 accountId);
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
