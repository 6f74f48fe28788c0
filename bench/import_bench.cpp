// Contacts import benchmarks (run by ./dev bench, not by the tests):
//  parse:  100 000 CSV rows and 100 000 vCards read and counted by the import's parser (goal
//          under 1 s), next to the floor of decoding the same bytes and splitting them into lines;
//  window: a 50 MB vCard export (cards with photos) read through the import dialog: the time to
//          its preview and the longest pause of the UI thread meanwhile (a 5 ms timer's largest
//          gap), next to that timer's largest gap while the window is idle;
//  import: 100 000 rows end to end through the dialog and the vantiro-server executable on
//          loopback (chunks of 5 000), next to inserting as many rows into a bare SQLite table
//          with the same unique key, in one transaction.
#include <sqlite3.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

#include "application/sms_app.h"
#include "screens/contact_import_dialog.h"
#include "server_process.h"
#include "services/api.h"
#include "services/server_config.h"
#include "test_environment.h"
#include "utils/contact_file.h"

namespace {

// Both the CSV and the vCard inputs hold this many contacts, and parseMs aborts unless exactly
// this many come out valid.
constexpr int kRows = 100000;

// Semicolon-separated, with a header row. Every tenth name is quoted with a comma inside: i = 10
// gives "Rakoto, client 10";034 0000010;Antananarivo. The reserve of 40 bytes a row is only an
// estimate.
QByteArray csvRows(int count) {
    QByteArray bytes("Nom;Téléphone;Ville\n");
    bytes.reserve(count * 40);
    for (int i = 0; i < count; ++i) {
        bytes += i % 10 == 0 ? "\"Rakoto, client " + QByteArray::number(i) + "\""
                             : "Client " + QByteArray::number(i);
        bytes += ";034 " + QByteArray::number(i).rightJustified(7, '0') + ";Antananarivo\n";
    }
    return bytes;
}

// photoBytes 0 gives cards without a photo. Otherwise the filler bytes from the formula are
// base64-encoded and folded into 74-character lines, each line after the first starting with a
// space. 18 500 bytes give 24 668 characters over 334 lines, about 25 KB a card, so 2 000 cards
// come to about 50 MB.
QByteArray vcards(int count, int photoBytes) {
    QByteArray photo;
    if (photoBytes > 0) {
        QByteArray raw(photoBytes, '\0');
        for (int i = 0; i < photoBytes; ++i) raw[i] = char(i * 131 % 251);
        const QByteArray base64 = raw.toBase64();
        photo = "PHOTO;ENCODING=b;TYPE=JPEG:";
        for (qsizetype at = 0; at < base64.size(); at += 74)
            photo += (at == 0 ? QByteArray() : QByteArray(" ")) + base64.mid(at, 74) + "\r\n";
    }
    QByteArray bytes;
    for (int i = 0; i < count; ++i) {
        bytes += "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Client " + QByteArray::number(i) +
                 "\r\nN:" + QByteArray::number(i) + ";Client;;;\r\nTEL;TYPE=CELL:+261 34 " +
                 QByteArray::number(i).rightJustified(7, '0') + "\r\n" + photo + "END:VCARD\r\n";
    }
    return bytes;
}

// Each run times parse followed by analyse over all the table's columns; valid() must equal kRows,
// so the header row is not counted as a contact.
double parseMs(const QByteArray& bytes) {
    QList<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        const contactfile::Table table = contactfile::parse(bytes);
        const contactfile::Analysis analysis = contactfile::analyse(table, table.columns, {});
        runs.append(timer.nsecsElapsed() / 1e6);
        if (analysis.valid() != kRows) qFatal("parsed %lld", qint64(analysis.valid()));
    }
    return bench::median(runs);
}

// The floor: only UTF-8 decoding and splitting on newlines. The CSV gives kRows + 2 pieces (header
// and trailing empty piece); the vCards give many more.
double splitMs(const QByteArray& bytes) {
    QList<double> runs;
    for (int run = 0; run < 5; ++run) {
        QElapsedTimer timer;
        timer.start();
        const QStringList lines = QString::fromUtf8(bytes).split(u'\n');
        runs.append(timer.nsecsElapsed() / 1e6);
        if (lines.size() < kRows) qFatal("split");
    }
    return bench::median(runs);
}

QString writeFile(const QString& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir + u'/' + name);
    // Aborts on a failed open or a short write. QFile closes when the function returns, before the
    // path is used.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) qFatal("write");
    return file.fileName();
}

// The largest gap between the ticks of a 5 ms timer until `done`.
double longestPauseMs(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    test::waitUntil(done, limitMs);
    return longest / 1e6;
}

double bareInsertMs(const QString& dir) {
    sqlite3* db = nullptr;
    sqlite3_open(qPrintable(dir + QStringLiteral("/floor.db")), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE c (id "
                 "INTEGER PRIMARY KEY, account_id INTEGER, name TEXT, phone TEXT, phone_key TEXT, "
                 "created_at TEXT, UNIQUE (account_id, phone_key))",
                 nullptr, nullptr, nullptr);
    QElapsedTimer timer;
    timer.start();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO c (account_id, name, phone, phone_key, created_at) VALUES "
                       "(1, ?, ?, ?, '2026-03-05T08:00:00Z')",
                       -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
        const QByteArray name = "Client " + QByteArray::number(i);
        const QByteArray phone = "034 " + QByteArray::number(i).rightJustified(7, '0');
        const QByteArray key = "+26134" + QByteArray::number(i).rightJustified(7, '0');
        sqlite3_bind_text(insert, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, phone.constData(), int(phone.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double ms = timer.nsecsElapsed() / 1e6;
    sqlite3_close(db);
    return ms;
}

int run() {
    TemporarySettings settings;
    QTemporaryDir dir;

    const QByteArray csv = csvRows(kRows);
    const double csvMs = parseMs(csv);
    std::printf(
        "import parse   %d CSV rows (%.1f MB): %6.1f ms (goal < 1000 ms); decoding and splitting "
        "the same bytes into lines: %5.1f ms\n",
        kRows, csv.size() / 1e6, csvMs, splitMs(csv));
    const QByteArray cards = vcards(kRows, 0);
    std::printf(
        "import parse   %d vCards (%.1f MB): %6.1f ms (goal < 1000 ms); decoding and splitting "
        "the same bytes into lines: %5.1f ms\n",
        kRows, cards.size() / 1e6, parseMs(cards), splitMs(cards));

    bench::ServerProcess server;
    if (!server.start(QStringLiteral(VANTIRO_SERVER_BIN))) {
        qCritical("the server did not start");
        return 1;
    }
    const QString token = server.signUp(QStringLiteral("import@vantiro.test"))["token"].toString();
    // Waits until the client points at the benchmark server before any dialog talks to it.
    test::wait(ServerConfig::setServer(server.address()));
    ApiClient api;
    api.token = token;

    // A phone's export with photos: the window keeps running while it is read.
    const double idle = longestPauseMs([] { return false; }, 1000);
    const QByteArray photos = vcards(2000, 18500);
    const QString photoFile = writeFile(dir.path(), QStringLiteral("phone.vcf"), photos);
    {
        // The timer starts before the dialog is built, so the preview time includes its
        // construction. The block destroys this dialog before the CSV one is made.
        QElapsedTimer timer;
        timer.start();
        ContactImportDialog dialog(api, photoFile, nullptr);
        dialog.show();
        // Done once reading has ended and the dialog is not busy, within 120 s; any stage other
        // than preview is then reported as a failure.
        const double pause = longestPauseMs(
            [&] { return dialog.stage() != ContactImportDialog::Stage::reading && !dialog.busy(); },
            120000);
        if (dialog.stage() != ContactImportDialog::Stage::preview) {
            qCritical("the vCard file was not read: %s", qPrintable(dialog.errorText()));
            return 1;
        }
        std::printf(
            "import window  %.1f MB vCard (2 000 cards with photos): preview after %6.1f ms; the "
            "window's longest pause %5.1f ms (goal < 100 ms; %4.1f ms when idle)\n",
            photos.size() / 1e6, timer.nsecsElapsed() / 1e6, pause, idle);
    }

    // 100 000 rows end to end.
    const QString csvFile = writeFile(dir.path(), QStringLiteral("clients.csv"), csv);
    ContactImportDialog dialog(api, csvFile, nullptr);
    dialog.show();
    // Waits up to 60 s for the file's analysis; the timer starts afterwards, so only the import
    // itself is measured.
    if (!test::waitUntil([&] { return dialog.analysis().has_value(); }, 60000)) return 1;
    QElapsedTimer timer;
    timer.start();
    dialog._import();
    const double pause =
        longestPauseMs([&] { return dialog.result() == QDialog::Accepted; }, 600000);
    const double ms = timer.nsecsElapsed() / 1e6;
    // Every row must come back as created, none rejected or merged.
    if (dialog.outcome().created != kRows) {
        qCritical("imported %lld", dialog.outcome().created);
        return 1;
    }
    const double floor = bareInsertMs(dir.path());
    std::printf(
        "import e2e     %d rows through the server in chunks of %d: %7.1f ms (%.0f rows/s; the "
        "window's longest pause %.1f ms); bare SQLite inserts %6.1f ms (ratio %.1f)\n",
        kRows, ContactImportDialog::chunkSize, ms, kRows / (ms / 1000), pause, floor, ms / floor);
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Runs offscreen unless QT_QPA_PLATFORM is already set.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArrayLiteral("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    prepareApplication();
    return run();
}
