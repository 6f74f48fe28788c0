#pragma once

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <memory>

// A reference Socket.IO or SMPP peer (Node script in tests/interop) driven by JSON lines. The npm
// packages come from the cache directory that ./dev deps fills (VANTIRO_NODE_MODULES).
class NodePeer {
public:
    static QString nodeModules() {
        const QString fromEnv = qEnvironmentVariable("VANTIRO_NODE_MODULES");
        return fromEnv.isEmpty()
                   ? QDir::homePath() + QStringLiteral("/.cache/vantiro/npm/node_modules")
                   : fromEnv;
    }

    // Starts `script` (a file of tests/interop) with `arguments`; empty error when it runs.
    QString start(const QString& script, const QStringList& arguments = {}) {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        if (node.isEmpty()) return QStringLiteral("node is not installed (run ./dev deps)");
        for (const char* package : {"socket.io", "smpp"})
            if (!QDir(nodeModules() + u'/' + QLatin1String(package)).exists())
                return QStringLiteral(
                           "the reference npm package %1 is missing in %2 (run ./dev deps)")
                    .arg(QLatin1String(package), nodeModules());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), nodeModules());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
                if (!line.isEmpty()) lines.append(line);
            }
        });
        m_process.start(node,
                        QStringList{QStringLiteral(VANTIRO_INTEROP_DIR "/") + script} + arguments);
        if (!m_process.waitForStarted(10000)) return QStringLiteral("node did not start");
        return {};
    }

    ~NodePeer() { stop(); }

    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    void send(const QJsonObject& command) {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
    }

    // The first line whose "event" is `event` (and whose other keys match `with`), if any yet.
    std::optional<QJsonObject> find(const QString& event, const QJsonObject& with = {}) const {
        for (const QJsonObject& line : lines) {
            if (line.value(QStringLiteral("event")).toString() != event) continue;
            bool all = true;
            for (auto it = with.begin(); it != with.end(); ++it)
                all = all && line.value(it.key()) == it.value();
            if (all) return line;
        }
        return std::nullopt;
    }
    // Runs the event loop until the `n`th line like find()'s is in, or `ms` have passed; answers
    // that line, if it came.
    std::optional<QJsonObject> next(const QString& event, const QJsonObject& with = {},
                                    qsizetype n = 1, int ms = 10000) {
        if (count(event, with) < n) {
            QEventLoop loop;
            QTimer::singleShot(ms, &loop, &QEventLoop::quit);
            QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
                if (count(event, with) >= n) loop.quit();
            });
            loop.exec();
        }
        qsizetype seen = 0;
        for (const QJsonObject& line : lines)
            if (matches(line, event, with) && ++seen == n) return line;
        return std::nullopt;
    }
    qsizetype count(const QString& event, const QJsonObject& with = {}) const {
        qsizetype n = 0;
        for (const QJsonObject& line : lines) {
            if (line.value(QStringLiteral("event")).toString() != event) continue;
            bool all = true;
            for (auto it = with.begin(); it != with.end(); ++it)
                all = all && line.value(it.key()) == it.value();
            n += all;
        }
        return n;
    }

    QList<QJsonObject> lines;

private:
    static bool matches(const QJsonObject& line, const QString& event, const QJsonObject& with) {
        if (line.value(QStringLiteral("event")).toString() != event) return false;
        for (auto it = with.begin(); it != with.end(); ++it)
            if (line.value(it.key()) != it.value()) return false;
        return true;
    }

    QProcess m_process;
};

// A reference Socket.IO client `id` (in `clients`, started on first use) connected to the server
// on `port` and signed in with `token`; the test fails when it does not get there.
inline void signInReferenceClient(std::unique_ptr<NodePeer>& clients, quint16 port,
                                  const QString& id, const QString& token) {
    if (!clients) {
        clients = std::make_unique<NodePeer>();
        const QString error = clients->start(QStringLiteral("reference_client.js"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("ready")).has_value(), 15000);
    }
    clients->send(
        {{"op", "connect"}, {"id", id}, {"url", QStringLiteral("http://127.0.0.1:%1").arg(port)}});
    QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("connect"), {{"id", id}}).has_value(),
                             10000);
    clients->send(
        {{"op", "emit"}, {"id", id}, {"name", "auth"}, {"payload", QJsonObject{{"token", token}}}});
    QTRY_VERIFY_WITH_TIMEOUT(clients->find(QStringLiteral("auth:ok"), {{"id", id}}).has_value(),
                             10000);
}
