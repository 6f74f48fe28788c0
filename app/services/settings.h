#pragma once

#include <QSettings>

// The application's key-value store: organization "Vantiro", application "Vantiro"
// (on Linux $XDG_CONFIG_HOME/Vantiro/Vantiro.conf).
inline QSettings openSettings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Vantiro"),
                     QStringLiteral("Vantiro"));
}
