#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

class Clock;
class Database;

// The credit packs the platform sells. They live in the database so that the server's command
// line can change them while it runs; a retired pack is no longer offered and stays for the
// requests that name it.
class CreditPacks {
public:
    CreditPacks(Database& db, Clock& clock) : m_db(db), m_clock(clock) {}

    struct Pack {
        qint64 id = 0;
        qint64 credits = 0;
        qint64 amountAr = 0;
        qint64 validityDays = 0;
        bool active = true;
        QString createdAt;
        // As GET /topup/packs gives it.
        QJsonObject toJson() const;
    };

    // The packs on offer, by credits ascending.
    QList<Pack> offered();
    // Every pack, retired ones too, by id.
    QList<Pack> all();
    // The pack when it is on offer.
    std::optional<Pack> offeredById(qint64 id);
    std::optional<Pack> byId(qint64 id);
    // A new pack on offer. The figures must lie within the bounds below (400 otherwise).
    Pack add(qint64 credits, qint64 amountAr, qint64 validityDays);
    // No longer offered; answers the pack, or nothing when there is none with that id.
    std::optional<Pack> retire(qint64 id);

    static constexpr qint64 maxCredits = 10'000'000;
    static constexpr qint64 maxAmountAr = 1'000'000'000;
    static constexpr qint64 maxValidityDays = 3650;

private:
    Database& m_db;
    Clock& m_clock;
};
