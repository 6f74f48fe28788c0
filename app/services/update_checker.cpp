#include "services/update_checker.h"

#include <QJsonObject>
#include <array>
#include <cmath>

#include "services/api.h"
#include "services/server_config.h"

namespace {

std::array<qint64, 3> readVersion(const QString& text) {
    const QStringList pieces = text.section(u'+', 0, 0).trimmed().split(u'.');
    std::array<qint64, 3> numbers{0, 0, 0};
    for (int i = 0; i < 3 && i < pieces.size(); ++i) {
        bool ok = false;
        const qint64 n = pieces[i].toLongLong(&ok);
        numbers[size_t(i)] = ok ? n : 0;
    }
    return numbers;
}

// A JSON value's text form: a number as written (2 → "2", 1.1 → "1.1").
QString textForm(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::floor(d) == d && std::abs(d) < 1e15) return QString::number(qint64(d));
        return QString::number(d, 'g', 15);
    }
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return {};
}

}  // namespace

bool UpdateChecker::isNewer(const QString& remote) {
    const auto theirs = readVersion(remote);
    const auto ours = readVersion(QString::fromLatin1(runningVersion));
    for (size_t i = 0; i < 3; ++i)
        if (theirs[i] != ours[i]) return theirs[i] > ours[i];
    return false;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::check(std::chrono::milliseconds limit) {
    try {
        ApiClient api;
        api.timeout = limit;
        const QJsonValue answer = co_await api.get(QStringLiteral("/downloads"));
        const QJsonValue version = answer.toObject().value(QStringLiteral("app_version"));
        if (version.isNull() || version.isUndefined()) co_return std::nullopt;
        const QString remote = textForm(version);
        if (remote.isEmpty() || !isNewer(remote)) co_return std::nullopt;
        const QString base = co_await ServerConfig::socketUrl();
        co_return UpdateInfo{remote,
                             base + QStringLiteral("/download/") + QLatin1String(installerName)};
    } catch (...) {
        co_return std::nullopt;
    }
}
