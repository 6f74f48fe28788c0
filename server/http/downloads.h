#pragma once

#include <QJsonObject>

class Router;
struct ServerContext;
struct ServerSettings;

// The answer of GET /api/downloads: {"app_version": V} and, when the installer directory holds
// them, "installers": {"windows": "Vantiro-Setup.exe", "debian": "vantiro_V_amd64.deb"}.
QJsonObject downloadsAnswer(const ServerSettings& settings);

// GET /api/health, GET /api/downloads, GET /download/<file>.
void addDownloadRoutes(Router& router, ServerContext& context);
