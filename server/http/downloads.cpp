#include "http/downloads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/server_context.h"
#include "core/server_settings.h"
#include "gateway/sms_gateway.h"
#include "http/router.h"

namespace {

// A plain file name of the installer directory: no separator, no "..", no hidden file.
bool isPlainName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(u'\\') &&
           !name.contains(QLatin1String("..")) && !name.startsWith(u'.');
}

}  // namespace

QJsonObject downloadsAnswer(const ServerSettings& settings) {
    QJsonObject answer{{QStringLiteral("app_version"), settings.appVersion}};
    if (settings.installerDir.isEmpty()) return answer;
    // Each platform's installer of the current version, when the directory holds it: the Windows
    // installer under its fixed name, the Debian package under the name its build gives it.
    const QDir dir(settings.installerDir);
    QJsonObject installers;
    for (const auto& [platform, file] :
         {std::pair{QStringLiteral("windows"), QStringLiteral("Vantiro-Setup.exe")},
          std::pair{QStringLiteral("debian"),
                    QStringLiteral("vantiro_%1_amd64.deb").arg(settings.appVersion)}})
        if (isPlainName(file) && QFileInfo(dir.filePath(file)).isFile())
            installers.insert(platform, file);
    if (!installers.isEmpty()) answer.insert(QStringLiteral("installers"), installers);
    return answer;
}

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

    router.add(
        Method::Get, QStringLiteral("/api/downloads"), Access::open,
        [&settings](const HttpRequest&) { return HttpResponse::json(downloadsAnswer(settings)); });

    // Installers, streamed from disk.
    router.add(Method::Get, QStringLiteral("/download/:file"), Access::open,
               [&settings](const HttpRequest& request) {
                   const QString name = request.params().value(0);
                   const DomainError missing(ErrorKind::notFound,
                                             QStringLiteral("Fichier introuvable"));
                   if (!isPlainName(name) || settings.installerDir.isEmpty()) throw missing;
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
