// vantiro-keychain: the application's secrets read from and written to the system keychain
// (Credential Manager, Keychain, Secret Service) in a process of its own, so that the
// application never loads the keychain's client libraries (on Linux the Secret Service client,
// GIO and their state: megabytes held for the whole session to read one token at start).
#include <qt6keychain/keychain.h>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

#include "services/keychain_helper.h"

namespace {

int fail(const QString& message) {
    std::fputs(message.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
    return keychain_helper::kFailed;
}

// Runs the job to its end.
void run(QKeychain::Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QObject::connect(&job, &QKeychain::Job::finished, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    job.start();
    QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    // The secret crosses the pipes byte for byte: no line-ending translation.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const QString service = QString::fromLatin1(keychain_helper::kService);
    const char* usage =
        "usage: vantiro-keychain read|write|remove KEY (a written secret on "
        "standard input)\n";
    if (argc != 3) {
        std::fputs(usage, stderr);
        return keychain_helper::kUsage;
    }
    const QString key = QString::fromUtf8(argv[2]);
    if (std::strcmp(argv[1], "read") == 0) {
        QKeychain::ReadPasswordJob job(service);
        job.setKey(key);
        run(job);
        if (job.error() == QKeychain::EntryNotFound) return keychain_helper::kNotFound;
        if (job.error() != QKeychain::NoError) return fail(job.errorString());
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly)) return fail(QStringLiteral("no output"));
        const QByteArray secret = job.textData().toUtf8();
        if (out.write(secret) != secret.size() || !out.flush())
            return fail(QStringLiteral("the secret could not be written out"));
        return keychain_helper::kFound;
    }
    if (std::strcmp(argv[1], "write") == 0) {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) return fail(QStringLiteral("no input"));
        const auto secret = keychain_helper::secretOfWriteInput(in.readAll());
        if (!secret) return fail(QStringLiteral("the secret did not arrive whole"));
        QKeychain::WritePasswordJob job(service);
        job.setKey(key);
        job.setTextData(QString::fromUtf8(*secret));
        run(job);
        if (job.error() != QKeychain::NoError) return fail(job.errorString());
        return keychain_helper::kFound;
    }
    if (std::strcmp(argv[1], "remove") == 0) {
        QKeychain::DeletePasswordJob job(service);
        job.setKey(key);
        run(job);
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
            return fail(job.errorString());
        return keychain_helper::kFound;
    }
    std::fputs(usage, stderr);
    return keychain_helper::kUsage;
}
