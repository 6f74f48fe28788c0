/*
 * Turns timestamped counts of handed-over messages into a rate and a remaining time, and formats
 * both for display. add keeps a sliding window of samples, perSecond reads the rate from the
 * window's two ends, and secondsLeft divides by that rate.
 */
#include "utils/campaign_pace.h"

#include <QLocale>
#include <cmath>

// With samples at 0, 5000 and 16000 ms, an add at 20000 drops the one at 0 because the next is at
// 5000 ≤ 20000 − 15000, which leaves a span of exactly 15000 ms.
void CampaignPace::add(qint64 atMs, qint64 handedOver) {
    if (!m_samples.isEmpty() && atMs < m_samples.last().first) return;  // out of order
    m_samples.append({atMs, handedOver});
    // The oldest record inside the window is kept with one before it, so the span covers it.
    while (m_samples.size() > 2 && m_samples[1].first <= atMs - windowMs) m_samples.removeFirst();
}

std::optional<double> CampaignPace::perSecond() const {
    if (m_samples.size() < 2) return std::nullopt;
    const auto& [from, before] = m_samples.first();
    const auto& [to, after] = m_samples.last();
    if (to - from < minimumSpanMs) return std::nullopt;
    // From (5000, 100) to (20000, 850) this gives 750 × 1000 / 15000 = 50 per second; a count that
    // went down gives 0.
    return std::max<qint64>(0, after - before) * 1000.0 / double(to - from);
}

std::optional<qint64> CampaignPace::secondsLeft(qint64 pending) const {
    const auto pace = perSecond();
    if (!pace || *pace <= 0) return std::nullopt;
    // 120 pending at 50 per second gives ceil(2.4) = 3.
    return qint64(std::ceil(double(pending) / *pace));
}

QString formatPace(double perSecond) {
    static const QLocale french(QLocale::French, QLocale::France);
    if (perSecond >= 1)
        return french.toString(qint64(std::lround(perSecond))) + QStringLiteral(" SMS/s");
    return french.toString(qint64(std::lround(perSecond * 60))) + QStringLiteral(" SMS/min");
}

QString formatDuration(qint64 seconds) {
    if (seconds < 60) return QStringLiteral("≈ %1 s").arg(std::max<qint64>(seconds, 1));
    // Rounds up to whole minutes, so 3700 s gives 62 min and shows "≈ 1 h 02"; below 60 s, 0 shows
    // as 1 s.
    const qint64 minutes = (seconds + 59) / 60;
    if (minutes < 60) return QStringLiteral("≈ %1 min").arg(minutes);
    return QStringLiteral("≈ %1 h %2").arg(minutes / 60).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
