#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

// A running vantiro-server executable (VANTIRO_SERVER_BIN) on a free port with a throw-away data
// directory.
struct ServerProcess {
    QTemporaryDir data;
    QProcess process;
    quint16 port = 0;
    QByteArray output;  // what the last start printed up to "listening"

    bool start(const QStringList& extra = {}) {
        launch(extra);
        return waitListening();
    }
    // Starts the process without waiting for it to listen.
    void launch(const QStringList& extra = {}) {
        QTcpServer free;
        free.listen(QHostAddress::LocalHost, 0);
        port = free.serverPort();
        free.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(
            QStringLiteral(VANTIRO_SERVER_BIN),
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--data-dir"), data.path()} +
                extra);
    }
    // Whether the process started and said it listens.
    bool waitListening() {
        if (!process.waitForStarted()) return false;
        output.clear();
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && !output.contains("listening") &&
               process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        return output.contains("listening");
    }
    qint64 pid() const { return process.processId(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    ~ServerProcess() {
        process.terminate();
        process.waitForFinished(5000);
    }
};
