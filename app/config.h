#pragma once

#include <QString>

// Compile-time defaults and build settings. No state.
struct AppConfig {
    static const QString apiBaseUrl;
    static const QString socketUrl;

    // Host name of the production platform, shown in the sign-in texts.
    static const QString productionHost;
    // Orange Money number clients pay their top-ups to.
    static const QString orangeMoneyPayee;
    // Platform string the realtime client sends with its "auth" event.
    static const QString realtimePlatform;
};
