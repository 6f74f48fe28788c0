#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "gateway/smpp_config.h"
#include "node_peer.h"

// A scripted SMS centre (tests/interop/smsc.js, on the reference npm `smpp`) on an ephemeral port.
struct Smsc {
    static constexpr const char* passwordEnv = "VANTIRO_TEST_SMPP_PASSWORD";
    static constexpr const char* password = "s3cr3t-pw";

    NodePeer peer;
    quint16 port = 0;

    // Starts the centre with `options` (smsc.js's argument) and waits until it listens.
    void start(QJsonObject options = {}) {
        options.insert(QStringLiteral("users"),
                       QJsonObject{{"vantiro", QString::fromLatin1(password)}});
        const QString error =
            peer.start(QStringLiteral("smsc.js"),
                       {QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact))});
        if (!error.isEmpty()) qFatal("%s", qPrintable(error));
        QDeadlineTimer deadline(15000);
        while (!peer.find(QStringLiteral("listening")) && !deadline.hasExpired()) QTest::qWait(20);
        port =
            quint16(peer.find(QStringLiteral("listening")).value_or(QJsonObject())["port"].toInt());
    }

    QList<QJsonObject> submits() const {
        QList<QJsonObject> out;
        for (const QJsonObject& line : peer.lines)
            if (line[QStringLiteral("event")] == QLatin1String("submit_sm")) out.append(line);
        return out;
    }
    qsizetype count(const char* event) const { return peer.count(QLatin1String(event)); }

    // A bind of the server's settings file to this centre.
    QJsonObject bind(const QString& name, const QJsonObject& extra = {}) const {
        QJsonObject o{{"name", name},
                      {"host", "127.0.0.1"},
                      {"port", port},
                      {"system_id", "vantiro"},
                      {"password_env", QString::fromLatin1(passwordEnv)},
                      {"prefixes", QJsonArray()},
                      {"rate", 1000},
                      {"enquire_link_s", 1},
                      {"reconnect_s", 0.1},
                      {"timeout_s", 30}};
        for (auto it = extra.begin(); it != extra.end(); ++it) o.insert(it.key(), it.value());
        return o;
    }
};

// The settings file of these binds written to `path`, read back as the server reads it.
inline SmppConfig writeSmppConfig(const QString& path, const QJsonArray& binds) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(path));
    file.write(QJsonDocument(QJsonObject{{"binds", binds}}).toJson());
    file.close();
    auto loaded = SmppConfig::load(path);
    if (const auto* error = std::get_if<QString>(&loaded)) qFatal("%s", qPrintable(*error));
    return std::get<SmppConfig>(loaded);
}
