#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

#include "config.h"

struct UpdateInfo {
    QString version;  // the server's version text
    QString url;      // the installer's download link
};

// Asks the server which application version is current.
class UpdateChecker {
public:
    // The installer linked when the server names none for this platform.
    static constexpr const char* installerName = "Vantiro-Setup.exe";
    // This platform's key in the answer's "installers" object: the file the server offers it.
#ifdef Q_OS_LINUX
    static constexpr const char* installerKey = "debian";
#else
    static constexpr const char* installerKey = "windows";
#endif

    // GET "/downloads" with a throw-away client (no token, no hook), at most `limit`. Answers
    // the newer version and its link, or nothing; it never fails.
    static QCoro::Task<std::optional<UpdateInfo>> check(
        std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Whether `remote` is newer than `running` (this build's version unless said), reading both
    // as three whole numbers.
    static bool isNewer(const QString& remote, const QString& running = AppConfig::version);

    // The file to download from the answer of "/downloads": the one named for this platform
    // under "installers" when it is a plain file name, else installerName.
    static QString installerFile(const QJsonObject& answer);
};
