#include "services/update_checker.h"

#include <QJsonObject>
#include <array>

#include "services/api.h"
#include "services/server_config.h"
#include "utils/json_writer.h"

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

}  // namespace

bool UpdateChecker::isNewer(const QString& remote, const QString& running) {
    const auto theirs = readVersion(remote);
    const auto ours = readVersion(running);
    for (size_t i = 0; i < 3; ++i)
        if (theirs[i] != ours[i]) return theirs[i] > ours[i];
    return false;
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::check(std::chrono::milliseconds limit) {
    try {
        ApiClient api;
        api.timeout = limit;
        api.answerTimeout = limit;  // a server that stalls in the body counts as no answer
        const QJsonValue answer = co_await api.get(QStringLiteral("/downloads"));
        const QJsonValue version = answer.toObject().value(QStringLiteral("app_version"));
        if (version.isNull() || version.isUndefined()) co_return std::nullopt;
        const QString remote = jsonTextForm(version);
        if (remote.isEmpty() || !isNewer(remote)) co_return std::nullopt;
        const QString base = co_await ServerConfig::socketUrl();
        co_return UpdateInfo{remote,
                             base + QStringLiteral("/download/") + QLatin1String(installerName)};
    } catch (...) {
        co_return std::nullopt;
    }
}
