#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

// The pace of a campaign from its successive records: how many messages left the queue per
// second over the last few seconds, and the time its waiting messages need at that pace.
// Instants are monotonic milliseconds (a change of the system's clock moves nothing).
class CampaignPace {
public:
    static constexpr qint64 windowMs = 15000;  // the pace follows the last 15 seconds
    static constexpr qint64 minimumSpanMs = 800;

    // How many messages had left the queue at `atMs`.
    void add(qint64 atMs, qint64 handedOver);
    // Messages per second; none until two records far enough apart.
    std::optional<double> perSecond() const;
    // Seconds until `pending` messages left the queue at that pace; none without a pace, or
    // while nothing moves.
    std::optional<qint64> secondsLeft(qint64 pending) const;

private:
    QList<QPair<qint64, qint64>> m_samples;  // (instant, handed over), oldest first
};

// "42 SMS/s", or "12 SMS/min" below one a second.
QString formatPace(double perSecond);
// "≈ 45 s", "≈ 3 min", "≈ 1 h 05".
QString formatDuration(qint64 seconds);
