#pragma once

#include <QSettings>
#include <QTemporaryDir>

#include "services/server_config.h"

// Settings of one test in a temporary directory: the user's real settings are never touched,
// and the server address cache starts empty.
class TemporarySettings {
public:
    TemporarySettings() {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
        ServerConfig::clearCache();
    }
    ~TemporarySettings() { ServerConfig::clearCache(); }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};
