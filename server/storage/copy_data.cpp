/*
 * Copies every row of an SQLite database into an empty PostgreSQL one, keeping ids, for the
 * copy-data command. runCopyData checks the options and URLs, refuses a target holding foreign
 * tables or accounts, prints a count for each table and returns an exit code. copyData does the
 * work in one target transaction: it clears the target in reverse table order, then fills each
 * table in Database::tableOrder from the source in chunks.
 */
#include "storage/copy_data.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include "storage/database.h"

namespace {

// Exit codes: 0 for success, 1 for a failure while checking or copying, 2 for bad command-line
// use.
constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "Usage: vantiro-server copy-data --from sqlite:PATH --to postgresql://USER@HOST:PORT/DB\n"
    "Copies every row of the SQLite database into an empty PostgreSQL database, in one\n"
    "transaction, ids kept. The target's password may come from PGPASSWORD or ~/.pgpass.\n"
    "Stop the server that uses the SQLite file first.\n";

// Rows are read and written this many at a time, so a large table never sits in memory whole.
constexpr int kChunk = 2000;

}  // namespace

QList<QPair<QString, qint64>> copyData(Database& from, Database& to) {
    QList<QPair<QString, qint64>> counts;
    const QStringList sourceTables = from.tables();
    // Any throw inside rolls back the whole copy, so the target is left as it was.
    to.transaction([&] {
        // What the schema seeds (the credit packs) comes from the source like the rest.
        for (auto it = Database::tableOrder().crbegin(); it != Database::tableOrder().crend(); ++it)
            to.run(QStringLiteral("DELETE FROM %1").arg(*it));
        // Filled in tableOrder, the reverse of the order used for clearing. Tables missing from
        // the source stay empty.
        for (const QString& table : Database::tableOrder()) {
            if (!sourceTables.contains(table)) continue;
            // Table and column names come from the schema, never from the command line.
            const QStringList columns = from.columns(table);
            // The source is a file from outside: its column names must be plain names before
            // they are written into a statement.
            static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]*$"));
            for (const QString& column : columns)
                if (!plain.match(column).hasMatch())
                    throw DatabaseError(QStringLiteral("the source's table %1 has an unexpected "
                                                       "column")
                                            .arg(table)
                                            .toStdString());
            const QString names = columns.join(QStringLiteral(", "));
            QStringList marks;
            for (qsizetype i = 0; i < columns.size(); ++i) marks.append(QStringLiteral("?"));
            const QString insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                       .arg(table, names, marks.join(QStringLiteral(", ")));
            qint64 copied = 0;
            // Paged by rowid, so each chunk continues where the last ended. With 4500 rows the
            // pages hold 2000, 2000 and 500; with exactly 4000, a third, empty page ends the loop.
            for (;;) {
                const QList<Row> rows =
                    from.all(QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid LIMIT ? OFFSET ?")
                                 .arg(names, table),
                             {kChunk, copied});
                for (const Row& row : rows) {
                    QVariantList values;
                    for (qsizetype i = 0; i < row.size(); ++i) values.append(row[i]);
                    to.run(insert, values);
                }
                copied += rows.size();
                if (rows.size() < kChunk) break;
            }
            // Called only after all of the table's rows, with their kept ids, are written.
            to.continueSequence(table);
            counts.append({table, copied});
        }
    });
    return counts;
}

int runCopyData(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption fromOption(QStringLiteral("from"), QString(), QStringLiteral("URL"));
    const QCommandLineOption toOption(QStringLiteral("to"), QString(), QStringLiteral("URL"));
    parser.addOptions({help, fromOption, toOption});
    // QCommandLineParser treats the first element as the program name, so one is put before the
    // command's own arguments.
    if (!parser.parse(QStringList{QStringLiteral("vantiro-server copy-data")} + arguments)) {
        err << "vantiro-server copy-data: " << parser.errorText() << Qt::endl << kUsageText;
        return kUsage;
    }
    if (parser.isSet(help)) {
        out << kUsageText;
        return kDone;
    }
    const auto from = DatabaseUrl::parse(parser.value(fromOption));
    const auto to = DatabaseUrl::parse(parser.value(toOption));
    const auto* source = std::get_if<DatabaseUrl>(&from);
    const auto* target = std::get_if<DatabaseUrl>(&to);
    // isSet is checked too, so a missing option is reported as misuse rather than parsed from an
    // empty value.
    if (!parser.isSet(fromOption) || !source || source->isPostgres()) {
        err << "vantiro-server copy-data: --from must name an SQLite file (sqlite:PATH)"
            << Qt::endl;
        return kUsage;
    }
    if (!parser.isSet(toOption) || !target || !target->isPostgres()) {
        err << "vantiro-server copy-data: --to must name a PostgreSQL database (postgresql://…)"
            << Qt::endl;
        return kUsage;
    }
    // Checked before opening the source, so a wrong path is reported as its own error.
    if (!QFileInfo::exists(source->path)) {
        err << "vantiro-server copy-data: no SQLite file at " << source->path << Qt::endl;
        return kFailed;
    }
    try {
        Database into(*target);
        // Any table the schema does not list makes the target count as not empty.
        const QStringList foreign = [&] {
            QStringList names = into.tables();
            for (const QString& table : Database::tableOrder()) names.removeAll(table);
            return names;
        }();
        if (!foreign.isEmpty() ||
            into.integer(QStringLiteral("SELECT COUNT(*) FROM accounts")) > 0) {
            err << "vantiro-server copy-data: the target " << target->describe()
                << " is not empty; copy into a new database" << Qt::endl;
            return kFailed;
        }
        // The source is opened only once the target has passed its checks.
        Database source_(*source);
        for (const auto& [table, rows] : copyData(source_, into))
            out << table << ": " << rows << Qt::endl;
        out << "copied into " << target->describe() << Qt::endl;
        return kDone;
    } catch (const DatabaseError& e) {
        err << "vantiro-server copy-data: " << e.what() << Qt::endl;
        return kFailed;
    }
}
