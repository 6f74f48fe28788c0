// Activity figures benchmark (run by ./dev bench, not by the tests): GET /api/dashboard/daily
// and GET /api/admin/stats/daily on the vantiro-server executable whose account holds 1 000 000
// messages over the last year (goal under 10 ms, median of 50), next to GET /api/health (the
// HTTP framework's floor) and to what counting the same 30 days from the messages themselves
// costs (the query the kept counters avoid). Then what keeping them costs a status change: the
// figures' two upserts (account and platform) per delivered or failed message, next to the update
// of the account's own counters that the same change already makes.
#include <sqlite3.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <cstdio>

#include "messages/daily_counters.h"
#include "server_process.h"
#include "storage/database.h"

namespace {

// The number of messages fill writes and the count printed in the report; fill spaces them 365 ×
// 86 400 / 1 000 000, about 31.5 seconds, apart.
constexpr int kMessages = 1000000;

// 1 000 000 messages of the account over the last 365 days, and the figures per day computed
// from them as the schema step that brought the counters does.
bool fill(const QString& path, qint64 accountId) {
    sqlite3* db = nullptr;
    if (sqlite3_open(qPrintable(path), &db) != SQLITE_OK) return false;
    // One transaction covers the million inserts and the counters rebuild, and the COMMIT at the
    // end of the counters script closes it, so the messages and their figures are written
    // together.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO messages (account_id, to_phone, text, char_count, segments, "
                       "status, created_at) VALUES (?, ?, 'Bonjour, votre commande est prête.', "
                       "34, 1, ?, ?)",
                       -1, &insert, nullptr);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Picked by i % 5: of every five messages three are delivered, one failed and one sent, so 600
    // 000 delivered, 200 000 failed and 200 000 sent.
    const char* statuses[] = {"delivered", "delivered", "delivered", "failed", "sent"};
    for (int i = 0; i < kMessages; ++i) {
        // i stays below 10 000 000, so every message gets its own number; i = 42 gives
        // "+261340000042".
        const QByteArray to = "+26134" + QByteArray::number(i % 10000000).rightJustified(7, '0');
        // The product is taken in qint64 because 1 000 000 × 365 × 86 400 does not fit in an int.
        // Message i lies (kMessages − i) × 31 536 000 / kMessages seconds back: i = 0 is 365 days
        // ago and i = 999 999 is 31 seconds ago, so times rise with i.
        const QByteArray at = now.addSecs(-qint64(kMessages - i) * 365 * 86400 / kMessages)
                                  .toString(Qt::ISODate)
                                  .toUtf8();
        sqlite3_bind_int64(insert, 1, accountId);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since `to` and `at` die at the end of each
        // iteration; the status literals live on, so they are bound with SQLITE_STATIC.
        sqlite3_bind_text(insert, 2, to.constData(), int(to.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, statuses[i % 5], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, at.constData(), int(at.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // Both tables are emptied and then rebuilt per account and day. The day is the UTC time
    // shifted by three hours, so 22:00 UTC counts on the next day. `sent` is COUNT(*), every
    // message whatever its status. platform_daily sums the account rows per day: about 2 740
    // messages a day give sent 2 740, delivered about 1 644 and failed about 548.
    const char* counters =
        "DELETE FROM message_daily; DELETE FROM platform_daily;"
        "INSERT INTO message_daily (account_id, day, sent, delivered, failed) "
        "SELECT account_id, date(created_at, '+3 hours'), COUNT(*), "
        "SUM(CASE WHEN status = 'delivered' THEN 1 ELSE 0 END), "
        "SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END) "
        "FROM messages GROUP BY account_id, date(created_at, '+3 hours');"
        "INSERT INTO platform_daily (day, sent, delivered, failed) "
        "SELECT day, SUM(sent), SUM(delivered), SUM(failed) FROM message_daily GROUP BY day;"
        "COMMIT";
    char* error = nullptr;
    // The whole script runs in one call, statement by statement in order; a failure prints
    // SQLite's message and makes run() exit with 1.
    if (sqlite3_exec(db, counters, nullptr, nullptr, &error) != SQLITE_OK) {
        qCritical("%s", error);
        return false;
    }
    sqlite3_close(db);
    return true;
}

// Counting the last 30 days from the messages (over their (account, created_at) index).
double scanMs(const QString& path, qint64 accountId) {
    sqlite3* db = nullptr;
    sqlite3_open(qPrintable(path), &db);
    // The bound `since` is compared with created_at as text, which orders correctly because both
    // are ISO times in UTC.
    const QByteArray since =
        QDateTime::currentDateTimeUtc().addDays(-30).toString(Qt::ISODate).toUtf8();
    QList<double> runs;
    // Each of the five timed runs includes preparing, stepping and finalizing the statement; the
    // median is returned.
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_stmt* scan = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT date(created_at, '+3 hours') AS d, COUNT(*), "
                           "SUM(status = 'delivered'), SUM(status = 'failed') FROM messages "
                           "WHERE account_id = ? AND created_at >= ? GROUP BY d",
                           -1, &scan, nullptr);
        sqlite3_bind_int64(scan, 1, accountId);
        sqlite3_bind_text(scan, 2, since.constData(), int(since.size()), SQLITE_TRANSIENT);
        int rows = 0;
        while (sqlite3_step(scan) == SQLITE_ROW) ++rows;
        sqlite3_finalize(scan);
        runs.append(timer.nsecsElapsed() / 1e6);
        // The window is 30 days long but is grouped by the shifted date, so it usually touches 31
        // dates; only fewer than 30 is treated as wrong.
        if (rows < 30) qFatal("scan");
    }
    sqlite3_close(db);
    return bench::median(runs);
}

// Median of 50 calls to `path`, with call() filling in each call's milliseconds. A positive
// expectedDays aborts with the answer's body unless its "days" array has exactly that many
// entries; 0 skips the check, as for /health.
double routeMs(bench::ServerProcess& server, const QString& path, const QString& token,
               int expectedDays) {
    QList<double> runs;
    for (int run = 0; run < 50; ++run) {
        double ms = 0;
        const QJsonObject answer = server.call("GET", path, {}, token, &ms);
        if (expectedDays > 0 && answer["days"].toArray().size() != expectedDays)
            qFatal("%s answered %s", qPrintable(path), QJsonDocument(answer).toJson().constData());
        runs.append(ms);
    }
    return bench::median(runs);
}

// Microseconds per status change: `moved` against the per-account counters' UPDATE.
std::pair<double, double> moveCostUs(const QString& dir) {
    // The counters row starts at `sent` = changes, so the timed UPDATE's 100 000 decrements of one
    // bring it down to zero.
    constexpr int changes = 100000;
    // A database file of its own under `dir`, apart from the server's vantiro.db.
    Database db(dir + QStringLiteral("/moves.db"));
    const qint64 account = db.insert(QStringLiteral(
        "INSERT INTO accounts (name, email, email_key, role, credits, password_hash, created_at) "
        "VALUES ('B', 'b', 'b', 'client', 0, 'x', '2026-03-01T00:00:00Z')"));
    db.run(QStringLiteral("INSERT INTO message_counters (account_id, sent) VALUES (?, ?)"),
           {account, changes});
    DailyCounters daily(db);
    QStringList createdAt;
    // Thirty creation times, one per day; i % 30 spreads the changes so that each day gets 3 333
    // or 3 334 of them.
    for (int day = 0; day < 30; ++day)
        createdAt.append(
            QStringLiteral("2026-03-%1T08:00:00Z").arg(day + 1, 2, 10, QLatin1Char('0')));
    // These calls run before the timer starts, so only the moved calls below are measured.
    for (int i = 0; i < changes; ++i) daily.created(account, createdAt[i % 30], 1);
    QElapsedTimer timer;
    timer.start();
    // Each loop runs inside a single transaction, so neither cost includes a commit per change. i
    // % 10 is non-zero for 9 of every 10 changes, which become delivered; i = 0, 10, 20 and so on
    // become failed.
    db.transaction([&] {
        for (int i = 0; i < changes; ++i)
            daily.moved(account, createdAt[i % 30], QStringLiteral("sent"),
                        i % 10 ? QStringLiteral("delivered") : QStringLiteral("failed"));
    });
    // Nanoseconds over all changes become microseconds per change: 250 ms for 100 000 changes
    // gives 2.5 us.
    const double moved = timer.nsecsElapsed() / 1e3 / changes;
    timer.restart();
    db.transaction([&] {
        for (int i = 0; i < changes; ++i)
            db.run(QStringLiteral("UPDATE message_counters SET sent = sent - ?, delivered = "
                                  "delivered + ? WHERE account_id = ?"),
                   {1, 1, account});
    });
    return {moved, timer.nsecsElapsed() / 1e3 / changes};
}

int run() {
    // The same email and password are posted to /auth/login below to get the admin token.
    QProcessEnvironment admin;
    admin.insert(QStringLiteral("VANTIRO_ADMIN_EMAIL"), QStringLiteral("admin@vantiro.test"));
    admin.insert(QStringLiteral("VANTIRO_ADMIN_PASSWORD"), QStringLiteral("bench-admin-42"));
    bench::ServerProcess server;
    const QString binary = QStringLiteral(VANTIRO_SERVER_BIN);
    if (!server.start(binary, {}, admin)) return 1;
    const QJsonObject client = server.signUp(QStringLiteral("daily@vantiro.test"));
    const QString token = client["token"].toString();
    const qint64 accountId = client["user"].toObject()["id"].toInteger();
    const QString adminToken =
        server
            .call("POST", QStringLiteral("/auth/login"),
                  R"({"email":"admin@vantiro.test","password":"bench-admin-42"})", {})["token"]
            .toString();
    // The server is stopped while fill writes its database file directly, then started again on
    // the filled file.
    server.stop();
    const QString database = server.data.path() + QStringLiteral("/vantiro.db");
    if (!fill(database, accountId)) return 1;
    if (!server.start(binary, {}, admin)) return 1;

    // The first 50 calls are not kept, so the timed series start warm.
    routeMs(server, QStringLiteral("/dashboard/daily?days=30"), token, 30);  // warm-up
    const double floor = routeMs(server, QStringLiteral("/health"), {}, 0);
    const double month = routeMs(server, QStringLiteral("/dashboard/daily?days=30"), token, 30);
    const double year = routeMs(server, QStringLiteral("/dashboard/daily?days=365"), token, 365);
    const double platform =
        routeMs(server, QStringLiteral("/admin/stats/daily?days=30"), adminToken, 30);
    // Runs after the route timings, straight on the file the restarted server is using.
    const double scan = scanMs(database, accountId);
    std::printf(
        "daily figures  %d messages: GET /dashboard/daily?days=30 %.2f ms, ?days=365 %.2f ms, "
        "GET /admin/stats/daily?days=30 %.2f ms (goal < 10 ms, median of 50); GET /health %.2f ms "
        "(floor); counting 30 days from the messages instead: %.1f ms\n",
        kMessages, month, year, platform, floor, scan);
    const auto [moved, counters] = moveCostUs(server.data.path());
    std::printf(
        "daily figures  per delivered or failed message: %.1f us to keep its day's figures, next "
        "to %.1f us for the account's counters update the same change makes\n",
        moved, counters);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    return run();
}
