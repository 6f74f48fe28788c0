#include "services/update_checker.h"

#include <QJsonObject>
#include <QUrl>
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

QString UpdateChecker::installerFile(const QJsonObject& answer) {
    const QString file = answer.value(QStringLiteral("installers"))
                             .toObject()
                             .value(QLatin1String(installerKey))
                             .toString();
    // A name that could leave /download/ is not followed.
    const bool plain =
        !file.isEmpty() && !file.contains(u'/') && !file.contains(u'\\') && !file.startsWith(u'.');
    return plain ? file : QString::fromLatin1(installerName);
}

QCoro::Task<std::optional<UpdateInfo>> UpdateChecker::check(std::chrono::milliseconds limit) {
    try {
        ApiClient api;
        api.timeout = limit;
        api.answerTimeout = limit;  // a server that stalls in the body counts as no answer
        const QJsonValue answer = co_await api.get(QStringLiteral("/downloads"));
        const QJsonObject object = answer.toObject();
        const QJsonValue version = object.value(QStringLiteral("app_version"));
        if (version.isNull() || version.isUndefined()) co_return std::nullopt;
        const QString remote = jsonTextForm(version);
        if (remote.isEmpty() || !isNewer(remote)) co_return std::nullopt;
        const QString base = co_await ServerConfig::socketUrl();
        const QString file = QString::fromLatin1(QUrl::toPercentEncoding(installerFile(object)));
        co_return UpdateInfo{remote, base + QStringLiteral("/download/") + file};
    } catch (...) {
        co_return std::nullopt;
    }
}
