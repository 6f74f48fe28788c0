#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "accounts/ledger.h"
#include "messages/daily_counters.h"
#include "topups/credit_packs.h"

struct Account;
class Clock;
class Database;
class RealtimeHub;

// Credits are bought in packs paid by Orange Money outside the application: a client declares
// the payment's Trans Id, an administrator checks it and approves the request, which credits the
// balance, or rejects it. A Trans Id pays for one request at most; a request is decided once.
class Topups {
public:
    Topups(Database& db, Clock& clock, RealtimeHub& hub, Ledger& ledger)
        : m_db(db), m_clock(clock), m_hub(hub), m_ledger(ledger), m_packs(db, clock), m_daily(db) {}

    // The packs on offer and their changes.
    CreditPacks& packs() { return m_packs; }

    struct Request {
        qint64 id = 0;
        qint64 accountId = 0;
        qint64 credits = 0;
        qint64 amountAr = 0;
        qint64 validityDays = 0;
        QString status;
        QString omTransferId;
        std::optional<QString> omPhone;
        std::optional<QString> note;  // the reason of a rejection
        QString createdAt;
        QString clientName;
        QString clientEmail;
        // As the client's list gives it.
        QJsonObject toJson() const;
        // As the administrators' list gives it (and "admin:new-topup" carries it).
        QJsonObject toAdminJson() const;
    };

    // The account's requests, newest first.
    QList<Request> requests(qint64 accountId);
    // A new pending request for a pack, paid from the account's phone, with the pack's figures
    // as they are now. Refusals: an unknown or retired pack (404), a malformed Trans Id (400), a
    // Trans Id already carried by a pending or approved request, also of a removed account (409),
    // three requests already
    // pending (429). Announced to the administrators ("admin:new-topup", "admin:stats").
    Request declare(const Account& caller, qint64 packId, const QString& transferId);

    // "pending" (oldest first), "approved" or "rejected" (newest first); another status: 400.
    QList<Request> byStatus(const QString& status, int limit);
    struct Approval {
        Request request;
        Ledger::Balance balance;
    };
    // Credits the pack to the account in one transaction: an expired balance is dropped first,
    // the validity becomes the later of the current one and now + the pack's days (an account
    // without an end of validity keeps none). Only a pending request (409 otherwise). Then
    // "topup:status" and "credits:update" to the client, "admin:stats" to the administrators.
    Approval approve(qint64 id, std::optional<qint64> reviewerId);
    // Only a pending request (409 otherwise); `reason` trimmed, at most 200 characters, kept as
    // the request's note. Then "topup:status" to the client, "admin:stats" to the administrators.
    Request reject(qint64 id, std::optional<qint64> reviewerId, const QString& reason);

    // The account goes: the Trans Ids of its pending and approved requests stay taken for good
    // (inside the caller's transaction, before the account's rows go).
    void retireTransfers(qint64 accountId);

    // The number of requests awaiting an administrator, for the administration counters: a count
    // over the status index, without reading the rows.
    qint64 pendingCount();

    // The Trans Id once trimmed, when it has the receipt's form (PP260804.1241.B82579, letters
    // in either case); 400 otherwise.
    static QString validTransferId(const QString& text);

    static constexpr int maxPending = 3;
    static constexpr int maxReasonLength = 200;

private:
    Request byId(qint64 id);
    // Marks a pending request decided; 404 unknown, 409 already decided.
    void decide(qint64 id, const QString& status, std::optional<qint64> reviewerId,
                const std::optional<QString>& note);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    Ledger& m_ledger;
    CreditPacks m_packs;
    DailyCounters m_daily;
};
