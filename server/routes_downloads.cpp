// Versions and installers: GET /api/downloads, GET /download/<file>; GET /api/health.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform_server.h"

void PlatformServer::addDownloadRoutes() {
    // Liveness, and the framework's own floor in benchmarks: answers {} and touches nothing.
    m_router.add(QHttpServerRequest::Method::Get, QStringLiteral("/api/health"),
                 [](const HttpRequest&) { return HttpResponse::json(QJsonObject{}); });

    m_router.add(QHttpServerRequest::Method::Get, QStringLiteral("/api/downloads"), [this](const HttpRequest&) {
        return HttpResponse::json(QJsonObject{{QStringLiteral("app_version"), m_settings.appVersion}});
    });

    m_router.add(QHttpServerRequest::Method::Get, QStringLiteral("/download/:file"), [this](const HttpRequest& request) {
        const QString name = request.params().value(0);
        // Only a plain file name of the installer directory: no separator, no "..", no hidden file.
        const bool plain = !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') &&
                           !name.contains(QLatin1String("..")) && !name.startsWith(u'.');
        if (!plain || m_settings.installerDir.isEmpty())
            throw HttpError(404, QStringLiteral("Fichier introuvable"));
        const QFileInfo info(QDir(m_settings.installerDir).filePath(name));
        QFile file(info.absoluteFilePath());
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) throw HttpError(404, QStringLiteral("Fichier introuvable"));
        HttpResponse response;
        response.body = file.readAll();
        response.contentType = "application/octet-stream";
        response.headers.append({"Content-Disposition", "attachment; filename=\"" + name.toUtf8() + "\""});
        return response;
    });
}
