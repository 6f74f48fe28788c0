/*
 * Runs the server program. When the first argument is "packs" or "copy-data", it runs that command
 * with stdout and stderr and exits with the command's code. Otherwise it parses settings,
 * initialises libsodium, builds and starts the PlatformServer, and reports the first administrator
 * and the address it listens on. It then runs the Qt event loop until SIGINT or SIGTERM arrives
 * through a self-pipe, whose byte a QSocketNotifier turns into a quit.
 */
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>

#include "core/crypto.h"
#include "core/domain_error.h"
#include "core/event_dispatcher.h"
#include "core/platform_server.h"
#include "storage/copy_data.h"
#include "topups/pack_command.h"

namespace {
// Read end [0] and write end [1] of the signal pipe; they stay -1 unless ::pipe succeeds, and
// onSignal is installed only in that case.
int signalPipe[2] = {-1, -1};

// Only writes a byte: the event loop reads it and quits.
void onSignal(int) {
    const char byte = 1;
    // ::write is async-signal-safe, unlike calling into Qt from a signal handler; its result is
    // discarded.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

int main(int argc, char* argv[]) {
    useQtEventDispatcher();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantiro-server"));

    // Commands on the data directory, beside serving it.
    const QStringList arguments = QCoreApplication::arguments();
    // Both commands return before settings parsing and libsodium set-up; they receive only the
    // arguments after the command name.
    if (arguments.size() > 1 && arguments[1] == QLatin1String("packs")) {
        QTextStream out(stdout);
        QTextStream err(stderr);
        return runPackCommand(arguments.mid(2), out, err);
    }
    if (arguments.size() > 1 && arguments[1] == QLatin1String("copy-data")) {
        QTextStream out(stdout);
        QTextStream err(stderr);
        return runCopyData(arguments.mid(2), out, err);
    }

    auto parsed = ServerSettings::parse(arguments);
    // A help request prints its text to stdout and exits 0; every other parse failure exits 2,
    // while later start-up failures exit 1.
    if (auto* failure = std::get_if<ServerSettings::Failure>(&parsed)) {
        if (failure->helpRequested) {
            std::fputs(qPrintable(failure->message), stdout);
            return 0;
        }
        std::fprintf(stderr, "vantiro-server: %s\n", qPrintable(failure->message));
        return 2;
    }
    const ServerSettings settings = std::get<ServerSettings>(parsed);
    if (!crypto::init()) {
        std::fprintf(stderr, "vantiro-server: libsodium cannot be initialised\n");
        return 1;
    }

    std::unique_ptr<PlatformServer> server;
    try {
        server = std::make_unique<PlatformServer>(settings);
    } catch (const DomainError& e) {
        std::fprintf(stderr, "vantiro-server: %s\n", qPrintable(e.message));
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantiro-server: %s\n", e.what());
        return 1;
    }
    // start answers 0 when it cannot listen. The port printed below is the one start returned, not
    // settings.listenPort.
    const quint16 port = server->start();
    if (port == 0) {
        std::fprintf(stderr, "vantiro-server: cannot listen on %s:%u\n",
                     qPrintable(settings.listenHost.toString()), settings.listenPort);
        return 1;
    }
    if (server->createdFirstAdmin()) {
        std::printf("vantiro-server: created the first administrator %s\n",
                    qPrintable(server->settings().adminEmail));
        if (settings.adminPassword.isEmpty())
            std::printf("vantiro-server: its sign-in is in %s\n", qPrintable(settings.signInFile));
    }
    std::printf("vantiro-server: listening on http://%s:%u (data: %s)\n",
                qPrintable(settings.listenHost.toString()), port,
                qPrintable(settings.database().describe()));
    // Without this flush, the lines above could stay in the stdio buffer during the event loop
    // when stdout is not a terminal.
    std::fflush(stdout);

    // If the pipe cannot be made, no handlers are installed and the signals keep their default
    // action.
    if (::pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    const int code = app.exec();
    // Destroyed here, while the QCoreApplication still exists, instead of at the end of main.
    server.reset();  // closes the database cleanly
    return code;
}
