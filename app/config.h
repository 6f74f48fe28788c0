#pragma once

#include <QString>

// Compile-time defaults and build settings. No state.
struct AppConfig {
    // The application's version (CMake's project version): the about box, the update check.
    static const QString version;
    static const QString apiBaseUrl;
    static const QString socketUrl;

    // Host name of the production platform, shown in the sign-in texts.
    static const QString productionHost;
    // Orange Money number clients pay their top-ups to.
    static const QString orangeMoneyPayee;
    // Platform string the realtime client sends with its "auth" event.
    static const QString realtimePlatform;
};
