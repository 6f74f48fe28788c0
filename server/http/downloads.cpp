#include "http/downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/server_context.h"
#include "core/server_settings.h"
#include "gateway/sms_gateway.h"
#include "http/router.h"

void addDownloadRoutes(Router& router, ServerContext& context) {
    using Method = QHttpServerRequest::Method;
    const ServerSettings& settings = context.settings;

    // Liveness, and the framework's own floor in benchmarks: answers {} and touches nothing. An
    // administrator's token also gets the gateway's state (each bind to an SMS centre).
    router.add(Method::Get, QStringLiteral("/api/health"), Access::openWithCaller,
               [&context](const HttpRequest&, const std::optional<Account>& caller) {
                   if (caller && caller->isAdmin())
                       return HttpResponse::json(
                           QJsonObject{{QStringLiteral("gateway"), context.gateway.state()}});
                   return HttpResponse::json(QJsonObject{});
               });

    router.add(Method::Get, QStringLiteral("/api/downloads"), Access::open,
               [&settings](const HttpRequest&) {
                   return HttpResponse::json(
                       QJsonObject{{QStringLiteral("app_version"), settings.appVersion}});
               });

    // Installers, streamed from disk.
    router.add(
        Method::Get, QStringLiteral("/download/:file"), Access::open,
        [&settings](const HttpRequest& request) {
            const QString name = request.params().value(0);
            const DomainError missing(ErrorKind::notFound, QStringLiteral("Fichier introuvable"));
            // Only a plain file name of the installer directory: no separator, no "..", no hidden
            // file.
            const bool plain = !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') &&
                               !name.contains(QLatin1String("..")) && !name.startsWith(u'.');
            if (!plain || settings.installerDir.isEmpty()) throw missing;
            const QFileInfo info(QDir(settings.installerDir).filePath(name));
            auto file = std::make_shared<QFile>(info.absoluteFilePath());
            if (!info.isFile() || !file->open(QIODevice::ReadOnly)) throw missing;
            HttpResponse response;
            response.file = std::move(file);
            response.contentType = "application/octet-stream";
            response.headers.append(
                {"Content-Disposition", "attachment; filename=\"" + name.toUtf8() + "\""});
            return response;
        });
}
