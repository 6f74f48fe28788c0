/*
 * Defines AppConfig's constants. The version and three settings come from build-time macros in the
 * two included headers, while both server URLs are fixed literals.
 */
#include "config.h"

#include "build_settings.h"
#include "vantiro_version.h"

const QString AppConfig::version = QStringLiteral(VANTIRO_VERSION);
const QString AppConfig::apiBaseUrl = QStringLiteral("http://localhost:4000/api");
const QString AppConfig::socketUrl = QStringLiteral("http://localhost:4000");
const QString AppConfig::productionHost = QStringLiteral(VANTIRO_PRODUCTION_HOST);
const QString AppConfig::orangeMoneyPayee = QStringLiteral(VANTIRO_ORANGE_MONEY_PAYEE);
const QString AppConfig::realtimePlatform = QStringLiteral(VANTIRO_REALTIME_PLATFORM);
