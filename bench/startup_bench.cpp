// Start-up and memory benchmark (run by ./dev bench inside a private Secret Service, not by the
// tests): the vantiro executable next to a Qt Widgets hello world of the same window size, both
// under the offscreen platform, started in turn on the same processor (each pair on the next
// one), median of 15 pairs (each program's time, and the pairs' ratios).
//  start-up: from the exec to the first painted sign-in form (a first start: no stored session)
//            and to the hello world's first paint; then again with none of the drawings the
//            application keeps between starts (its first start after an installation);
//  memory:   resident memory of the shell signed in with the demo account of a real server
//            (its token in the keychain, as after a sign-in), 3 s after its first paint, and of
//            the hello world 3 s after its own.
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>

#include <sched.h>
#include <unistd.h>

#include "server_process.h"
#include "services/secret_store.h"
#include "services/server_config.h"
#include "services/settings.h"
#include "wait.h"

namespace {

constexpr int kRuns = 15;
constexpr int kSettleMs = 3000;
const QString kDemoEmail = QStringLiteral("demo@vantiro.test");
const QString kDemoPassword = QStringLiteral("demo-bench-pass");

qint64 monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<qint64>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

struct Run {
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    QString screen;        // the "painted" line awaited
    QString emptiedFirst;  // a directory emptied before each start
};

struct Figures {
    double ms = 0;
    qint64 kib = 0;
};

// Starts the run on processor `cpu` alone and answers the time from the exec to its "painted
// <screen>" line; with `settle`, the resident memory that many milliseconds later.
std::optional<Figures> measure(const Run& run, bool settle, int cpu) {
    QProcess child;
    child.setChildProcessModifier([cpu] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        // A pair that cannot be pinned fails the benchmark rather than run where it lands.
        if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(127);
    });
    child.setProcessEnvironment(run.environment);
    child.setProgram(run.program);
    child.setArguments(run.arguments);
    if (!run.emptiedFirst.isEmpty()) QDir(run.emptiedFirst).removeRecursively();
    const qint64 started = monotonicNs();
    child.start();
    QByteArray out;
    std::optional<qint64> painted;
    const QByteArray expected = "painted " + run.screen.toUtf8() + ' ';
    test::waitUntil(
        [&] {
            out += child.readAllStandardOutput();
            for (const QByteArray& line : out.split('\n'))
                if (line.startsWith(expected) && line.size() > expected.size())
                    painted = line.mid(expected.size()).toLongLong();
            return painted.has_value() || child.state() == QProcess::NotRunning;
        },
        60000);
    Figures figures;
    if (painted) {
        figures.ms = double(*painted - started) / 1e6;
        if (settle) {
            QElapsedTimer wait;
            wait.start();
            while (wait.elapsed() < kSettleMs)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            figures.kib = residentKiB(child.processId());
        }
    }
    if (settle || child.state() != QProcess::NotRunning) child.kill();
    child.waitForFinished(5000);
    if (!painted || (settle && figures.kib <= 0)) {
        std::fprintf(stderr, "startup bench: %s did not report \"%s\": %s %s\n",
                     qPrintable(run.program), expected.constData(), out.constData(),
                     child.readAllStandardError().constData());
        return std::nullopt;
    }
    return figures;
}

// The processors this benchmark may run on.
QList<int> allowedCpus() {
    QList<int> cpus;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) cpus.append(cpu);
    if (cpus.isEmpty()) cpus.append(0);
    return cpus;
}

// Each program's medians over kRuns runs, in turn, and the median of the pairs' time ratios.
struct Comparison {
    Figures app;
    Figures hello;
    double ratio = 0;
};

// Both of a pair run on the same processor, each pair on the next one: on a virtual machine one
// processor can be much slower than the other for seconds, and two children left to the scheduler
// often land on different ones (the ratio then swung from 0.9 to 1.7 between pairs). The ratio is
// the median of the pairs' own: with a slow and a fast processor each program's times form two
// groups, and the ratio of the medians, each taken between its groups, said anything from 0.98 to
// 1.19 over runs whose pairs all were between 1.07 and 1.27.
std::optional<Comparison> compare(const Run& app, const Run& hello, bool settle) {
    static const QList<int> cpus = allowedCpus();
    QList<double> ms[2];
    QList<double> kib[2];
    QList<double> ratios;
    for (int i = 0; i < kRuns; ++i) {
        for (int which = 0; which < 2; ++which) {
            const auto figures = measure(which == 0 ? app : hello, settle, cpus[i % cpus.size()]);
            if (!figures) return std::nullopt;
            ms[which].append(figures->ms);
            kib[which].append(double(figures->kib));
        }
        ratios.append(ms[0].last() / ms[1].last());
    }
    return Comparison{{bench::median(ms[0]), qint64(bench::median(kib[0]))},
                      {bench::median(ms[1]), qint64(bench::median(kib[1]))},
                      bench::median(ratios)};
}

// A child environment with its own settings directory.
QProcessEnvironment environmentWith(const QString& configHome) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    return env;
}

int run() {
    bench::ServerProcess server;
    QProcessEnvironment serverEnv;
    serverEnv.insert(QStringLiteral("VANTIRO_DEMO_EMAIL"), kDemoEmail);
    serverEnv.insert(QStringLiteral("VANTIRO_DEMO_PASSWORD"), kDemoPassword);
    if (!server.start(QStringLiteral(VANTIRO_SERVER_BIN), {}, serverEnv)) {
        std::fprintf(stderr, "startup bench: the server did not start\n");
        return 1;
    }

    // A first start: an empty settings directory, nothing in the keychain. The drawings the
    // application keeps between starts are those of its first run here; then, apart, each start
    // with none kept (the first start after an installation).
    QTemporaryDir firstStart;
    QTemporaryDir cache;
    Run app{QStringLiteral(VANTIRO_APP_BIN),
            {},
            environmentWith(firstStart.path()),
            QStringLiteral("LoginScreen"),
            {}};
    app.environment.insert(QStringLiteral("VANTIRO_REPORT_PAINT"), QStringLiteral("quit"));
    app.environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    Run hello{QStringLiteral(VANTIRO_HELLO_BIN),
              {},
              environmentWith(firstStart.path()),
              QStringLiteral("HelloWorld"),
              {}};
    // Prints one start-up comparison: `what`, the times, the ratio and `goal`.
    const auto startupLine = [&hello](const char* what, const Run& run, const char* goal) {
        const auto times = compare(run, hello, false);
        if (!times) return false;
        std::printf(
            "startup  %s: sign-in form %.1f ms, hello world %.1f ms (ratio %.2f%s) (medians "
            "of %d pairs)\n",
            what, times->app.ms, times->hello.ms, times->ratio, goal, kRuns);
        std::fflush(stdout);
        return true;
    };
    if (!startupLine("exec to first paint", app, ", goal <= 1.30")) return 1;
    Run uncached = app;
    uncached.emptiedFirst = cache.path();
    if (!startupLine("the same with no drawing kept", uncached, "")) return 1;

    // Signed in with the demo account: its session stored as a sign-in stores it.
    const QJsonObject session = server.call(
        "POST", QStringLiteral("/auth/login"),
        QJsonDocument(QJsonObject{{"email", kDemoEmail}, {"password", kDemoPassword}}).toJson(),
        {});
    if (!session.value(QStringLiteral("token")).isString()) {
        std::fprintf(stderr, "startup bench: the demo account could not sign in\n");
        return 1;
    }
    QTemporaryDir signedIn;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, signedIn.path());
    test::wait(ServerConfig::setServer(server.address()));
    openSettings().setValue(
        QStringLiteral("auth_user"),
        QString::fromUtf8(QJsonDocument(session.value(QStringLiteral("user")).toObject())
                              .toJson(QJsonDocument::Compact)));
    KeychainSecretStore keychain(QStringLiteral(VANTIRO_KEYCHAIN_HELPER_BIN));
    try {
        test::wait(keychain.write(QStringLiteral("auth_token"),
                                  session.value(QStringLiteral("token")).toString()));
    } catch (const std::exception& e) {
        std::fprintf(stderr,
                     "startup bench: the keychain refused the token (%s); run it through "
                     "tests/support/with_secret_service.sh\n",
                     e.what());
        return 1;
    }
    app.environment = environmentWith(signedIn.path());
    app.environment.insert(QStringLiteral("VANTIRO_REPORT_PAINT"), QStringLiteral("1"));
    app.screen = QStringLiteral("HomeScreen");
    hello.arguments = {QStringLiteral("--stay")};
    const auto memory = compare(app, hello, true);
    test::wait(keychain.remove(QStringLiteral("auth_token")));
    if (!memory) return 1;
    std::printf(
        "memory   resident %d s after the first paint: shell signed in (demo account) %lld KiB, "
        "hello world %lld KiB (ratio %.2f, goal <= 1.50) (median of %d)\n",
        kSettleMs / 1000, memory->app.kib, memory->hello.kib,
        double(memory->app.kib) / double(memory->hello.kib), kRuns);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return run();
}
