#pragma once

// The vantiro-server executable on a loopback port with a throw-away data directory, for the
// benchmarks that measure it from outside; and small helpers they share.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>

#include "wait.h"

namespace bench {

struct ServerProcess {
    QTemporaryDir data;
    QProcess process;
    quint16 port = 0;
    QNetworkAccessManager network;

    // `environment`: variables added to the server's own (its first administrator).
    bool start(const QString& binary, const QStringList& extra = {},
               const QProcessEnvironment& environment = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(environment);
        process.setProcessEnvironment(env);
        QTcpServer free;
        free.listen(QHostAddress::LocalHost, 0);
        port = free.serverPort();
        free.close();
        process.start(
            binary,
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--data-dir"), data.path(),
                        QStringLiteral("--registrations-per-hour"), QStringLiteral("0")} +
                extra);
        QByteArray out;
        return test::waitUntil(
            [&] { return (out += process.readAllStandardOutput()).contains("listening"); }, 15000);
    }
    void stop() {
        process.terminate();
        process.waitForFinished(10000);
    }
    ~ServerProcess() { stop(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    // The answer's body; `elapsedMs` the time to the whole answer.
    QJsonObject call(const QByteArray& method, const QString& path, const QByteArray& body,
                     const QString& token, double* elapsedMs = nullptr) {
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1/api%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(120000);
        if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QElapsedTimer timer;
        timer.start();
        QNetworkReply* reply = network.sendCustomRequest(request, method, body);
        // Waits in the event loop (not polling it: a client spinning on one of the machine's
        // cores takes time from the server it measures).
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        if (!reply->isFinished()) loop.exec();
        if (elapsedMs) *elapsedMs = timer.nsecsElapsed() / 1e6;
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return answer;
    }
    // Registers an account and answers the sign-in answer ({"token", "user"}).
    QJsonObject signUp(const QString& email) {
        const QByteArray body =
            QJsonDocument(
                QJsonObject{
                    {"name", "Bench"}, {"email", email}, {"phone", ""}, {"password", "bench-pass"}})
                .toJson();
        return call("POST", QStringLiteral("/auth/register"), body, {});
    }
};

inline double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

inline qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

}  // namespace bench
