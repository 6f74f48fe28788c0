// Messaging benchmarks (run by ./dev bench, not by the tests), against the vantiro-server
// executable on loopback:
//  send:  POST /sms/send to 1 000 and to 10 000 recipients (median of 5), next to the floor of
//         inserting the same rows into a bare SQLite table (no index) with one prepared
//         statement in one transaction, on the same disk (and the first floor's four columns);
//  drain: messages per second from waiting to delivered with the simulated gateway at
//         --sms-rate 0 and 0 ms delivery, counted by the status events a signed-in socket receives;
//  campaign: a 10 000-recipient campaign: the "campaign:progress" events per second its owner
//         receives at --sms-rate 1000, and the drain's time at no limit against a server without
//         campaign progress (VANTIRO_BASELINE_SERVER).
#include <sqlite3.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWebSocket>
#include <algorithm>
#include <functional>

#include "server_process.h"
#include "wait.h"

namespace {

QByteArray sendBody(int recipients, int offset) {
    QJsonArray to;
    for (int i = 0; i < recipients; ++i)
        to.append(QStringLiteral("+2613%1").arg(40000000 + offset + i));
    // Compact, as the application writes its bodies.
    return QJsonDocument(
               QJsonObject{{"to", to}, {"text", "Bonjour {{nom}}, votre commande est prête."}})
        .toJson(QJsonDocument::Compact);
}

// Rows into a bare table (no index, no constraint) with one prepared statement in one
// transaction, through SQLite's own interface as the server's send does, with the server's page
// size, journal and synchronous settings: the storage's floor.
// `sameRows`: the values a send stores for each message (its ten columns, the text a send of
// sendBody's text resolves, the route), else the four columns this floor first measured.
double floorMs(const QString& dir, int rows, bool sameRows) {
    sqlite3* db = nullptr;
    sqlite3_open(qPrintable(dir + QStringLiteral("/floor-%1-%2.db").arg(rows).arg(sameRows)), &db);
    sqlite3_exec(
        db,
        "PRAGMA page_size = 16384; PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; "
        "CREATE TABLE t (id INTEGER PRIMARY KEY, account_id INTEGER, to_phone TEXT, text "
        "TEXT, char_count INTEGER, segments INTEGER, status TEXT, sender_name TEXT, "
        "created_at TEXT, route TEXT, batch_id INTEGER)",
        nullptr, nullptr, nullptr);
    const QString text = QStringLiteral("Bonjour, votre commande est prête.");
    const QString at = QStringLiteral("2026-12-15T08:00:00Z");
    const QString route = QStringLiteral("simulated");
    const char* sql = sameRows
                          ? "INSERT INTO t (account_id, to_phone, text, char_count, segments, "
                            "status, sender_name, created_at, route, batch_id) VALUES (?, ?, ?, ?, "
                            "?, 'pending', NULL, ?, ?, ?)"
                          : "INSERT INTO t (account_id, to_phone, text, created_at) VALUES (?, ?, "
                            "?, ?)";
    QList<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &insert, nullptr);
        for (int i = 0; i < rows; ++i) {
            const QString to = QStringLiteral("+2613%1").arg(40000000 + i);
            sqlite3_bind_int64(insert, 1, 1);
            const QByteArray toUtf8 = to.toUtf8();
            const QByteArray textUtf8 = text.toUtf8();
            const QByteArray atUtf8 = at.toUtf8();
            sqlite3_bind_text(insert, 2, toUtf8.constData(), int(toUtf8.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, textUtf8.constData(), int(textUtf8.size()),
                              SQLITE_TRANSIENT);
            if (sameRows) {
                const QByteArray routeUtf8 = route.toUtf8();
                sqlite3_bind_int64(insert, 4, text.size());
                sqlite3_bind_int64(insert, 5, 1);
                sqlite3_bind_text(insert, 6, atUtf8.constData(), int(atUtf8.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 7, routeUtf8.constData(), int(routeUtf8.size()),
                                  SQLITE_TRANSIENT);
                sqlite3_bind_int64(insert, 8, run + 1);
            } else {
                sqlite3_bind_text(insert, 4, atUtf8.constData(), int(atUtf8.size()),
                                  SQLITE_TRANSIENT);
            }
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        runs.append(timer.nsecsElapsed() / 1e6);
    }
    sqlite3_close(db);
    return bench::median(runs);
}

// The same rows into the server's own messages table (its columns, index and reference to the
// account), in its own database file: what the storage alone costs a send.
double tableMs(const QString& databasePath, int rows) {
    sqlite3* db = nullptr;
    sqlite3_open(qPrintable(databasePath), &db);
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    QList<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO messages (account_id, to_phone, text, char_count, "
                           "segments, status, sender_name, "
                           "created_at) VALUES ((SELECT MIN(id) FROM accounts), ?, ?, 40, 1, "
                           "'pending', NULL, '2026-12-15T08:00:00Z')",
                           -1, &insert, nullptr);
        const QByteArray text =
            QStringLiteral("Bonjour Rakoto, votre commande est prête.").toUtf8();
        for (int i = 0; i < rows; ++i) {
            const QByteArray to = QStringLiteral("+2613%1").arg(50000000 + i).toUtf8();
            sqlite3_bind_text(insert, 1, to.constData(), int(to.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, text.constData(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        runs.append(timer.nsecsElapsed() / 1e6);
    }
    sqlite3_close(db);
    return bench::median(runs);
}

int sendBench(const QString& binary) {
    bench::ServerProcess server;
    if (!server.start(binary, {QStringLiteral("--welcome-credits"), QStringLiteral("1000000"),
                               QStringLiteral("--sms-rate"), QStringLiteral("1")}))
        return 1;
    const QString token = server.signUp(QStringLiteral("bench@vantiro.test"))["token"].toString();
    int offset = 0;
    for (const int recipients : {1000, 10000}) {
        QList<double> runs;
        for (int run = 0; run < 5; ++run) {
            double ms = 0;
            const QJsonObject answer = server.call("POST", QStringLiteral("/sms/send"),
                                                   sendBody(recipients, offset), token, &ms);
            offset += recipients;
            if (answer["sent"].toInt() != recipients) {
                qCritical("send refused: %s", QJsonDocument(answer).toJson().constData());
                return 1;
            }
            runs.append(ms);
        }
        const double ours = bench::median(runs);
        const double floor = floorMs(server.data.path(), recipients, true);
        const double fourColumns = floorMs(server.data.path(), recipients, false);
        const double table =
            tableMs(server.data.path() + QStringLiteral("/vantiro.db"), recipients);
        std::printf(
            "messages  POST /sms/send to %5d recipients: %6.1f ms (median of 5); bare inserts of "
            "the same rows %5.1f ms: ratio %.2f (goal <= 2); of four of their columns %5.1f ms: "
            "ratio %.2f; inserts into the messages table itself %5.1f ms: ratio %.2f\n",
            recipients, ours, floor, ours / floor, fourColumns, ours / fourColumns, table,
            ours / table);
    }
    return 0;
}

// One drain of `total` messages at --sms-rate `rate` (0: no limit) and 0 ms delivery, counted by
// the status events a signed-in socket of the owner receives, with the "campaign:progress" events
// it receives.
struct Drain {
    bool ok = false;
    double seconds = 0;
    QList<qint64> progressAtMs;  // when each "campaign:progress" came
};

Drain drain(const QString& binary, int total, int rate = 0) {
    Drain result;
    bench::ServerProcess server;
    if (!server.start(binary, {QStringLiteral("--welcome-credits"), QStringLiteral("1000000"),
                               QStringLiteral("--sms-rate"), QString::number(rate),
                               QStringLiteral("--simulated-delivery-ms"), QStringLiteral("0"),
                               QStringLiteral("--simulated-failure-rate"), QStringLiteral("0")}))
        return result;
    const QString token = server.signUp(QStringLiteral("bench@vantiro.test"))["token"].toString();
    QWebSocket socket;
    int delivered = 0;
    bool authenticated = false;
    QElapsedTimer timer;
    QElapsedTimer clock;  // the events' times, from the send
    clock.start();
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& frame) {
        if (frame.startsWith(u'0'))
            socket.sendTextMessage(QStringLiteral("40"));
        else if (frame.startsWith(QLatin1String("40{")))
            socket.sendTextMessage(QStringLiteral(R"(42["auth",{"token":"%1"}])").arg(token));
        else if (frame.startsWith(QLatin1String("42[\"auth:ok\"")))
            authenticated = true;
        else if (frame == QLatin1String("2"))
            socket.sendTextMessage(QStringLiteral("3"));
        else if (frame.startsWith(QLatin1String("42[\"message:status\"")) &&
                 frame.contains(QLatin1String("\"delivered\"")))
            ++delivered;
        else if (frame.startsWith(QLatin1String("42[\"campaign:progress\"")))
            result.progressAtMs.append(clock.elapsed());
    });
    socket.open(QUrl(
        QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4&transport=websocket").arg(server.port)));
    if (!test::waitUntil([&] { return authenticated; }, 15000)) return result;
    server.call("POST", QStringLiteral("/sms/send"), sendBody(total, 0), token);
    timer.start();
    if (!test::waitUntil([&] { return delivered >= total; }, 300000)) {
        qCritical("only %d of %d delivered", delivered, total);
        return result;
    }
    result.seconds = timer.nsecsElapsed() / 1e9;
    // The last progress (the final figures) may come just after the last status.
    test::waitUntil([&] { return false; }, 1200);
    result.ok = true;
    return result;
}

int drainBench(const QString& binary, int total) {
    const Drain d = drain(binary, total);
    if (!d.ok) return 1;
    std::printf(
        "messages  queue drain of %d messages, waiting -> delivered, events included: %.0f "
        "messages/s (goal >= 5000)\n",
        total, total / d.seconds);
    return 0;
}

// A campaign of `total` recipients. At --sms-rate 1000 (a drain of some ten seconds): the
// progress events its owner receives per second, and the most within any one second (an event
// waits behind the thousands of "message:new" of the send, so two can arrive close together
// although the server spaces them by a second). At --sms-rate 0: the time of the drain against
// the same drain on a server without campaign progress (VANTIRO_BASELINE_SERVER, a build of the
// version before it), median of 5 runs each, taken in turn.
int campaignBench(const QString& binary, int total) {
    const Drain paced = drain(binary, total, 1000);
    if (!paced.ok) return 1;
    const QList<qint64>& at = paced.progressAtMs;
    qsizetype most = 0;
    for (qsizetype i = 0; i < at.size(); ++i) {
        qsizetype within = 0;
        for (qsizetype k = i; k < at.size() && at[k] - at[i] < 1000; ++k) ++within;
        most = std::max(most, within);
    }
    const double span = at.size() > 1 ? (at.last() - at.first()) / 1000.0 : 0;
    std::printf(
        "campaign  %d recipients at 1000/s: drained in %.1f s, %lld campaign:progress events over "
        "%.1f s: %.2f events/s (goal <= 1 per campaign per second), at most %lld within one "
        "second\n",
        total, paced.seconds, qint64(at.size()), span, span > 0 ? (at.size() - 1) / span : 0.0,
        qint64(most));

    QList<double> ours;
    QList<double> baseline;
    const QString before = qEnvironmentVariable("VANTIRO_BASELINE_SERVER");
    for (int run = 0; run < 5; ++run) {
        const Drain d = drain(binary, total);
        if (!d.ok) return 1;
        ours.append(d.seconds);
        if (!before.isEmpty()) {
            const Drain b = drain(before, total);
            if (!b.ok) return 1;
            baseline.append(b.seconds);
        }
    }
    if (before.isEmpty()) {
        std::printf(
            "campaign  drain at no limit %.2f s (median of 5); set VANTIRO_BASELINE_SERVER "
            "to a server without campaign progress to compare\n",
            bench::median(ours));
    } else {
        const double a = bench::median(ours);
        const double b = bench::median(baseline);
        std::printf(
            "campaign  drain at no limit %.2f s with progress, %.2f s without (median of 5 "
            "each): %+.1f %% (goal < 5 %%)\n",
            a, b, (a - b) / b * 100.0);
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QString binary =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(VANTIRO_SERVER_BIN);
    // A second argument runs one part: send, drain or campaign.
    const QString part = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const auto runs = [&](const char* name) {
        return part.isEmpty() || part == QLatin1String(name);
    };
    if (runs("send"))
        if (int failed = sendBench(binary)) return failed;
    if (runs("drain"))
        if (int failed = drainBench(binary, 10000)) return failed;
    return runs("campaign") ? campaignBench(binary, 10000) : 0;
}
