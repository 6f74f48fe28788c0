// Activity chart benchmark (run by ./dev bench, not by the tests): the start-up of a process
// that shows the client dashboard with its data, from the process's start to the first paint
// of the loaded page, and its resident memory then: with the activity chart and without it
// (median of 7 each, alternating, against the vantiro-server executable with 300 messages in
// the account). Then the chart alone, painted, next to the same chart drawn with Qt Charts when
// the optional vantiro_bench_qtcharts was built (Debian qt6-charts-dev installed).
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <cstdio>

#include "application/sms_app.h"
#include "chart_data.h"
#include "screens/dashboard_screen.h"
#include "server_process.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/server_config.h"
#include "services/session.h"
#include "test_environment.h"
#include "ui/daily_chart.h"

namespace {

// Each variant runs this many times, and each reported figure is the median of those runs.
constexpr int kRuns = 7;

// The line the parent waits for: "ready" followed by resident memory in KiB. It is flushed at
// once, because the parent times the moment the line arrives through the pipe.
void ready() {
    std::printf("ready %lld\n", bench::residentKiB());
    std::fflush(stdout);
}

// A child: the dashboard signed in with the session given by the parent.
int dashboardChild(bool chart) {
    // The child takes the server address and the signed-in session from environment variables set
    // by the parent, and applies that session instead of signing up itself.
    TemporarySettings settings;
    test::wait(ServerConfig::setServer(qEnvironmentVariable("VANTIRO_BENCH_SERVER")));
    MemorySecretStore secrets;
    ApiClient api;
    SessionService session(api, secrets);
    RealtimeService realtime(session);
    session._applySession(QJsonDocument::fromJson(qgetenv("VANTIRO_BENCH_SESSION")).object());
    QWidget window;
    window.resize(1280, 800);
    auto* dashboard = new DashboardScreen(
        session, realtime,
        chart ? DashboardScreen::Activity::chart : DashboardScreen::Activity::none, &window);
    dashboard->resize(window.size());
    window.show();
    // Waits up to 30 s for the dashboard data and, in chart mode, for the activity data as well.
    // On timeout the child exits with 1 without a ready line, and the parent counts that as a
    // failure.
    const bool loaded = test::waitUntil(
        [&] { return dashboard->data() && (!chart || dashboard->activity()); }, 30000);
    if (!loaded) return 1;
    // repaint paints synchronously, so the ready line comes after the first paint of the loaded
    // page.
    window.repaint();
    ready();
    return 0;
}

// A child: the painted chart alone.
int paintedChild() {
    QWidget window;
    window.resize(900, 300);
    auto* chart = new DailyChart(QStringLiteral("chart"), QStringLiteral("Rien"), &window);
    chart->setGeometry(0, 0, 900, 260);
    const benchdata::Month month = benchdata::month();
    // Three line series over the same 30 days, taken from benchdata::month, the figures shared by
    // the benchmarks' charts.
    chart->setData(month.days, {{QStringLiteral("Envoyés"), QColor(0xFF, 0x79, 0x00),
                                 DailyChart::Style::line, month.sent},
                                {QStringLiteral("Livrés"), QColor(0x43, 0xA0, 0x47),
                                 DailyChart::Style::line, month.delivered},
                                {QStringLiteral("Échecs"), QColor(0xE5, 0x39, 0x35),
                                 DailyChart::Style::line, month.failed}});
    window.show();
    window.repaint();
    ready();
    return 0;
}

// The time of one run from process start to its ready line, in ms, and the KiB it reported.
struct Figures {
    double ms = 0;
    qint64 kib = 0;
};

// Starts `program` with `arguments` and answers the time to its "ready" line and the memory it
// reported then.
std::optional<Figures> measure(const QString& program, const QStringList& arguments,
                               const QProcessEnvironment& environment) {
    QProcess child;
    child.setProcessEnvironment(environment);
    QElapsedTimer timer;
    // The timer starts before the process does, so process creation and application start-up are
    // included in the time.
    timer.start();
    child.start(program, arguments);
    QByteArray out;
    const bool done = test::waitUntil(
        [&] { return (out += child.readAllStandardOutput()).contains('\n'); }, 60000);
    const double ms = timer.nsecsElapsed() / 1e6;
    // The child is killed once it has reported; only the time to its ready line counts, not its
    // exit.
    child.kill();
    child.waitForFinished(5000);
    // A timeout or any other first line prints the command, its output and its stderr, and fails
    // the whole benchmark.
    if (!done || !out.startsWith("ready ")) {
        qCritical("%s %s: %s %s", qPrintable(program), qPrintable(arguments.join(u' ')),
                  out.constData(), child.readAllStandardError().constData());
        return std::nullopt;
    }
    // Example: "ready 123456" gives 123456 KiB once the 6 bytes of "ready " are dropped.
    return Figures{ms, out.mid(6).trimmed().toLongLong()};
}

// Medians of `kRuns` runs of each variant, alternating.
std::optional<QList<Figures>> compare(const QList<std::pair<QString, QStringList>>& variants,
                                      const QProcessEnvironment& environment) {
    QList<QList<double>> times(variants.size());
    QList<QList<double>> memory(variants.size());
    // Runs alternate between variants, so a slow spell on the machine affects every variant alike
    // rather than one block of runs.
    for (int run = 0; run < kRuns; ++run)
        for (int v = 0; v < variants.size(); ++v) {
            const auto figures = measure(variants[v].first, variants[v].second, environment);
            // Any failed run abandons the whole comparison.
            if (!figures) return std::nullopt;
            times[v].append(figures->ms);
            memory[v].append(double(figures->kib));
        }
    QList<Figures> medians;
    for (int v = 0; v < variants.size(); ++v)
        medians.append({bench::median(times[v]), qint64(bench::median(memory[v]))});
    return medians;
}

int parent(const QString& self) {
    // A server process started for this benchmark; if it fails to start, the benchmark exits with
    // 1.
    bench::ServerProcess server;
    if (!server.start(QStringLiteral(VANTIRO_SERVER_BIN),
                      {QStringLiteral("--welcome-credits"), QStringLiteral("1000")}))
        return 1;
    const QJsonObject session = server.signUp(QStringLiteral("charts@vantiro.test"));
    QJsonArray to;
    // One send request to 300 distinct numbers, +261341000000 to +261341000299, gives the
    // dashboard 300 messages to load.
    for (int i = 0; i < 300; ++i) to.append(QStringLiteral("+26134%1").arg(1000000 + i));
    server.call("POST", QStringLiteral("/sms/send"),
                QJsonDocument(QJsonObject{{"to", to}, {"text", "Bonjour"}}).toJson(),
                session["token"].toString());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Children run offscreen and receive the server address and the session as compact JSON, which
    // dashboardChild reads back.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("VANTIRO_BENCH_SERVER"), server.address());
    environment.insert(QStringLiteral("VANTIRO_BENCH_SESSION"),
                       QString::fromUtf8(QJsonDocument(session).toJson(QJsonDocument::Compact)));
    // Both variants are this same executable in child mode: index 0 draws the activity chart and
    // index 1 draws none.
    const auto dashboards =
        compare({{self, {QStringLiteral("--child"), QStringLiteral("dashboard-chart")}},
                 {self, {QStringLiteral("--child"), QStringLiteral("dashboard-none")}}},
                environment);
    if (!dashboards) return 1;
    const Figures with = (*dashboards)[0];
    const Figures without = (*dashboards)[1];
    std::printf(
        "charts startup dashboard loaded and painted: %.1f ms with the activity chart, %.1f ms "
        "without (%+.1f ms); resident memory %lld KiB with, %lld KiB without (%+lld KiB) "
        "(median of %d)\n",
        with.ms, without.ms, with.ms - without.ms, with.kib, without.kib, with.kib - without.kib,
        kRuns);

    // The painted chart is always measured; the Qt Charts program is added only when its path was
    // defined at build time, so alone holds one or two results.
    QList<std::pair<QString, QStringList>> charts{
        {self, {QStringLiteral("--child"), QStringLiteral("painted")}}};
#ifdef VANTIRO_QTCHARTS_BIN
    charts.append({QStringLiteral(VANTIRO_QTCHARTS_BIN), {}});
#endif
    const auto alone = compare(charts, environment);
    if (!alone) return 1;
    if (alone->size() == 2)
        std::printf(
            "charts choice  30-day chart alone, process start to first paint: painted %.1f ms, "
            "%lld KiB; Qt Charts %.1f ms, %lld KiB (median of %d)\n",
            (*alone)[0].ms, (*alone)[0].kib, (*alone)[1].ms, (*alone)[1].kib, kRuns);
    else
        std::printf(
            "charts choice  30-day chart alone, process start to first paint: painted %.1f ms, "
            "%lld KiB (Qt Charts not measured: qt6-charts-dev is not installed)\n",
            (*alone)[0].ms, (*alone)[0].kib);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Defaults to offscreen but keeps a platform the caller has already chosen.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArrayLiteral("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    prepareApplication();
    const QStringList arguments = app.arguments();
    // Without --child this process is the parent and starts copies of its own executable. --child
    // painted runs the chart alone; any other mode runs the dashboard, with the chart only for
    // dashboard-chart.
    const qsizetype child = arguments.indexOf(QStringLiteral("--child"));
    if (child < 0) return parent(app.applicationFilePath());
    const QString mode = arguments.value(child + 1);
    if (mode == QLatin1String("painted")) return paintedChild();
    return dashboardChild(mode == QLatin1String("dashboard-chart"));
}
