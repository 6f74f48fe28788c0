/*
 * Implements the packs subcommand. It parses the arguments with QCommandLineParser and checks the
 * action, its word count and the add figures before touching any storage. It then resolves the
 * database from options or environment and runs one CreditPacks operation, printing a fixed-width
 * table. Command-line mistakes return 2 through the usage lambda, storage or domain failures
 * return 1, and success returns 0 after flushing out. The figure bounds are CreditPacks' own
 * constants, so these checks and those in CreditPacks::add agree.
 */
#include "topups/pack_command.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QTextStream>

#include "core/clock.h"
#include "core/domain_error.h"
#include "core/server_settings.h"
#include "storage/database.h"
#include "topups/credit_packs.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char* const kUsageText =
    "Usage: vantiro-server packs list\n"
    "       vantiro-server packs add --credits N --price-ar N --days N\n"
    "       vantiro-server packs retire ID\n"
    "Manages the credit packs in the database of --data-dir DIR or --database URL\n"
    "(default: VANTIRO_DATA_DIR, VANTIRO_DATABASE_URL, then the server's default directory).\n"
    "A retired pack is no longer offered; the requests made with it keep their figures.\n";

// Field widths are reset to 0 before each separator so the two spaces are not padded. Qt::right is
// set once and holds for all four numbers until Qt::left for the state word.
void printPack(QTextStream& out, const CreditPacks::Pack& pack) {
    out << qSetFieldWidth(4) << Qt::right << pack.id << qSetFieldWidth(0) << "  "
        << qSetFieldWidth(9) << pack.credits << qSetFieldWidth(0) << "  " << qSetFieldWidth(10)
        << pack.amountAr << qSetFieldWidth(0) << "  " << qSetFieldWidth(5) << pack.validityDays
        << qSetFieldWidth(0) << "  " << Qt::left << (pack.active ? "offered" : "retired")
        << Qt::endl;
}

// The heading's columns line up with printPack's widths 4, 9, 10 and 5 joined by two-space gaps.
void printHeading(QTextStream& out) {
    out << "  ID    CREDITS  PRICE (Ar)   DAYS  STATE" << Qt::endl;
}

// A whole number within [1, max], or nothing.
std::optional<qint64> positive(const QString& text, qint64 max) {
    // The text is trimmed first, so " 12 " is accepted. toLongLong fails on "1.5" or "12abc", and
    // 0 or a value above max also gives nothing.
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    if (!ok || value < 1 || value > max) return std::nullopt;
    return value;
}

}  // namespace

int runPackCommand(const QStringList& arguments, QTextStream& out, QTextStream& err) {
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption database(QStringLiteral("database"), QString(), QStringLiteral("URL"));
    const QCommandLineOption credits(QStringLiteral("credits"), QString(), QStringLiteral("N"));
    const QCommandLineOption price(QStringLiteral("price-ar"), QString(), QStringLiteral("N"));
    const QCommandLineOption days(QStringLiteral("days"), QString(), QStringLiteral("N"));
    parser.addOptions({help, dataDir, database, credits, price, days});
    // The parser takes the first entry as the program name, so a fixed name goes before the words
    // that follow "packs". An unknown option makes parse fail, giving exit 2.
    if (!parser.parse(QStringList{QStringLiteral("vantiro-server packs")} + arguments)) {
        err << "vantiro-server packs: " << parser.errorText() << Qt::endl;
        return kUsage;
    }
    // Help is answered before every other check, even with no action given.
    if (parser.isSet(help)) {
        out << kUsageText;
        return kDone;
    }
    const QStringList words = parser.positionalArguments();
    // value(0) is empty when there are no positional words; the next check reports that as "no
    // command given".
    const QString action = words.value(0);
    auto usage = [&err](const QString& problem) {
        err << "vantiro-server packs: " << problem << "\n" << kUsageText;
        // The usage text ends with a plain newline rather than Qt::endl, so err is flushed here
        // explicitly.
        err.flush();
        return kUsage;
    };
    const bool adds = action == QLatin1String("add");
    if (action != QLatin1String("list") && !adds && action != QLatin1String("retire"))
        return usage(action.isEmpty() ? QStringLiteral("no command given")
                                      : QStringLiteral("unknown command \"%1\"").arg(action));
    // retire takes its id as a second word and list and add take none, so "packs list extra" is
    // refused.
    if (words.size() != (action == QLatin1String("retire") ? 2 : 1))
        return usage(QStringLiteral("wrong number of arguments for \"%1\"").arg(action));
    // The figure options are refused on list and retire rather than silently ignored.
    if (!adds && (parser.isSet(credits) || parser.isSet(price) || parser.isSet(days)))
        return usage(QStringLiteral("--credits, --price-ar and --days go with \"add\""));

    // The pack's figures, all three given.
    qint64 figures[3] = {0, 0, 0};
    // The options are checked in the order credits, price, days, and the first missing or
    // out-of-range one stops with exit 2. For example, --days 0 gives "--days: expected a whole
    // number from 1 to 3650, got "0"".
    if (adds) {
        struct Figure {
            const QCommandLineOption& option;
            qint64 max;
        };
        const Figure wanted[3] = {{credits, CreditPacks::maxCredits},
                                  {price, CreditPacks::maxAmountAr},
                                  {days, CreditPacks::maxValidityDays}};
        for (int i = 0; i < 3; ++i) {
            // The option's first name, without dashes, is what the messages show.
            const QString name = wanted[i].option.names().first();
            if (!parser.isSet(wanted[i].option))
                return usage(QStringLiteral("--%1 is required").arg(name));
            const auto value = positive(parser.value(wanted[i].option), wanted[i].max);
            if (!value)
                return usage(
                    QStringLiteral("--%1: expected a whole number from 1 to %2, got \"%3\"")
                        .arg(name)
                        .arg(wanted[i].max)
                        .arg(parser.value(wanted[i].option)));
            figures[i] = *value;
        }
    }
    std::optional<qint64> retiredId;
    if (action == QLatin1String("retire")) {
        // Any positive 64-bit id passes here; whether such a pack exists is known only after
        // retire runs.
        retiredId = positive(words[1], std::numeric_limits<qint64>::max());
        if (!retiredId) return usage(QStringLiteral("\"%1\" is not a pack id").arg(words[1]));
    }

    // The same database as the server's settings name.
    ServerSettings settings;
    // An option given on the command line wins over its environment variable.
    auto setting = [&parser](const QCommandLineOption& option, const char* env) {
        if (parser.isSet(option)) return parser.value(option);
        return qEnvironmentVariable(env);
    };
    settings.dataDir = setting(dataDir, "VANTIRO_DATA_DIR");
    // Only the data directory falls back to a default; an empty database URL stays empty and is
    // not parsed.
    if (settings.dataDir.isEmpty()) settings.dataDir = ServerSettings::defaultDataDir();
    settings.databaseUrl = setting(database, "VANTIRO_DATABASE_URL");
    // A malformed URL is reported as a usage error before anything is opened.
    if (!settings.databaseUrl.isEmpty())
        if (const auto parsed = DatabaseUrl::parse(settings.databaseUrl);
            const auto* problem = std::get_if<QString>(&parsed))
            return usage(QStringLiteral("--database: %1").arg(*problem));
    const DatabaseUrl url = settings.database();
    // Only a database the server has created: a mistyped directory must not become a new one.
    if (!url.isPostgres() && !QFileInfo(url.path).isFile()) {
        err << "vantiro-server packs: no database at " << url.path
            << " (start the server once, or name its --data-dir)" << Qt::endl;
        return kFailed;
    }

    // Only DatabaseError and DomainError are caught and turned into exit 1. DomainError covers the
    // bounds that CreditPacks::add checks again.
    try {
        Database db(url);
        SystemClock clock;
        CreditPacks packs(db, clock);
        if (action == QLatin1String("list")) {
            printHeading(out);
            for (const auto& pack : packs.all()) printPack(out, pack);
        } else if (adds) {
            const auto pack = packs.add(figures[0], figures[1], figures[2]);
            out << "Added:" << Qt::endl;
            printHeading(out);
            printPack(out, pack);
        } else {
            // retire gives nothing only when no pack has that id; an already retired pack is
            // printed again as retired.
            const auto pack = packs.retire(*retiredId);
            if (!pack) {
                err << "vantiro-server packs: there is no pack " << *retiredId << Qt::endl;
                return kFailed;
            }
            out << "Retired:" << Qt::endl;
            printHeading(out);
            printPack(out, *pack);
        }
    } catch (const DatabaseError& e) {
        err << "vantiro-server packs: " << e.what() << Qt::endl;
        return kFailed;
    } catch (const DomainError& e) {
        err << "vantiro-server packs: " << e.message << Qt::endl;
        return kFailed;
    }
    // out is flushed only on success. The failure paths have already ended err with Qt::endl.
    out.flush();
    return kDone;
}
