#include "utils/contact_file.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <array>

#include "protocol/phone_number.h"
#include "protocol/sms_text.h"

namespace contactfile {

namespace {

// How often the parsers report their progress (and may be stopped).
constexpr qsizetype kProgressEvery = 4096;

const QString kEmptyFile = QStringLiteral("Le fichier est vide.");
const QString kNoContacts = QStringLiteral("Aucun contact trouvé dans ce fichier.");
const QString kUnreadable =
    QStringLiteral("Ce fichier n’est ni un CSV ni une vCard : choisissez un fichier .csv ou .vcf.");

void report(const Progress& progress, qint64 done, qint64 total) {
    if (progress && !progress(done, total)) throw Stopped{};
}

// Windows-1252 from 0x80 to 0x9F (the rest is Latin-1); the five unassigned bytes stay as the
// C1 controls of the same value.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

QString fromWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

// Lower case without accents, for comparing column titles ("Numéro" → "numero").
QString plain(const QString& text) {
    QString decomposed = text.trimmed().toLower().normalized(QString::NormalizationForm_D);
    decomposed.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return decomposed;
}

bool isPhoneTitle(const QString& title) {
    static const QStringList words{QStringLiteral("tel"),      QStringLiteral("telephone"),
                                   QStringLiteral("phone"),    QStringLiteral("mobile"),
                                   QStringLiteral("numero"),   QStringLiteral("number"),
                                   QStringLiteral("portable"), QStringLiteral("gsm"),
                                   QStringLiteral("cell"),     QStringLiteral("num")};
    const QString p = plain(title);
    for (const QString& word : words)
        if (p == word || p.startsWith(word + u' ') || p.startsWith(word + u'.') ||
            p.startsWith(word + u'_') || p.contains(QStringLiteral("phone")) ||
            p.contains(QStringLiteral("telephone")))
            return true;
    return false;
}

// 0 for no name title; smaller is a better name column.
int nameTitleRank(const QString& title) {
    static const QStringList exact{QStringLiteral("nom complet"),  QStringLiteral("nom et prenom"),
                                   QStringLiteral("nom & prenom"), QStringLiteral("full name"),
                                   QStringLiteral("display name"), QStringLiteral("name"),
                                   QStringLiteral("nom"),          QStringLiteral("contact"),
                                   QStringLiteral("client"),       QStringLiteral("prenom"),
                                   QStringLiteral("first name")};
    const QString p = plain(title);
    const qsizetype at = exact.indexOf(p);
    if (at >= 0) return int(at) + 1;
    if (p.contains(QStringLiteral("nom")) || p.contains(QStringLiteral("name")))
        return int(exact.size()) + 1;
    return 0;
}

bool isTitle(const QString& cell) {
    return isPhoneTitle(cell) || nameTitleRank(cell) > 0;
}

bool isValidPhone(const QString& cell) {
    return phone::canonical(cell).has_value();
}

QString columnTitle(int index) {
    return QStringLiteral("Colonne %1").arg(index + 1);
}

// ---- CSV ----

// The separator that splits the first records into the same number of fields most often.
QChar detectSeparator(QStringView text) {
    const std::array<QChar, 3> candidates{u';', u',', u'\t'};
    // Per candidate, the field separators of each of the first records, outside quotes.
    std::array<QList<int>, 3> counts;
    std::array<int, 3> current{0, 0, 0};
    bool quoted = false;
    int records = 0;
    bool any = false;
    for (qsizetype i = 0; i < text.size() && records < 50; ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && (c == u'\n' || c == u'\r')) {
            if (any)
                for (int k = 0; k < 3; ++k) counts[k].append(current[k]);
            records += any ? 1 : 0;
            current = {0, 0, 0};
            any = false;
        } else if (!quoted) {
            for (int k = 0; k < 3; ++k)
                if (c == candidates[k]) ++current[k];
            if (!c.isSpace()) any = true;
        }
    }
    if (any)
        for (int k = 0; k < 3; ++k) counts[k].append(current[k]);
    int best = -1;
    int bestScore = 0;
    int bestMode = 0;
    for (int k = 0; k < 3; ++k) {
        QHash<int, int> frequency;
        for (int n : counts[k])
            if (n > 0) ++frequency[n];
        int mode = 0;
        int score = 0;
        for (auto it = frequency.cbegin(); it != frequency.cend(); ++it)
            if (it.value() > score || (it.value() == score && it.key() > mode)) {
                score = it.value();
                mode = it.key();
            }
        if (score > bestScore || (score == bestScore && score > 0 && mode > bestMode)) {
            best = k;
            bestScore = score;
            bestMode = mode;
        }
    }
    return best < 0 ? QChar(u',') : candidates[best];
}

struct CsvRecords {
    QList<QStringList> rows;
    QList<qint32> lines;
};

CsvRecords splitCsv(QStringView text, QChar separator, const Progress& progress) {
    CsvRecords out;
    const QChar* p = text.data();
    const QChar* const end = p + text.size();
    qint32 line = 1;
    QStringList record;
    qint32 recordLine = 1;
    bool recordHasText = false;
    QString field;
    const auto endRecord = [&] {
        if (recordHasText) {
            out.rows.append(std::move(record));
            out.lines.append(recordLine);
            if (out.rows.size() > maxRows)
                throw Error(
                    QStringLiteral("Trop de contacts dans ce fichier (200 000 au plus) : "
                                   "découpez-le en plusieurs fichiers."));
            if (out.rows.size() % kProgressEvery == 0)
                report(progress, p - text.data(), text.size());
        }
        record = QStringList();
        recordHasText = false;
    };
    while (p < end) {
        // One field.
        if (record.isEmpty() && !recordHasText) recordLine = line;
        field.clear();
        const QChar* start = p;
        while (p < end && (*p == u' ') && *p != separator) ++p;  // spaces before a quote
        if (p < end && *p == u'"') {
            ++p;
            for (;;) {
                const QChar* run = p;
                while (p < end && *p != u'"') {
                    if (*p == u'\n' || (*p == u'\r' && (p + 1 >= end || p[1] != u'\n'))) ++line;
                    ++p;
                }
                field.append(run, p - run);
                if (p >= end) break;  // no closing quote: the rest of the file is the field
                if (p + 1 < end && p[1] == u'"') {
                    field.append(u'"');
                    p += 2;
                    continue;
                }
                ++p;  // the closing quote
                break;
            }
            // Anything between the closing quote and the separator belongs to the field.
            const QChar* rest = p;
            while (p < end && *p != separator && *p != u'\n' && *p != u'\r') ++p;
            field.append(rest, p - rest);
        } else {
            p = start;
            while (p < end && *p != separator && *p != u'\n' && *p != u'\r') ++p;
            field = QString(start, p - start);
        }
        if (!field.trimmed().isEmpty()) recordHasText = true;
        record.append(field);
        if (p >= end) break;
        if (*p == separator) {
            ++p;
            if (p >= end) record.append(QString());
            continue;
        }
        // The end of a line: \r\n, \n or \r.
        if (*p == u'\r' && p + 1 < end && p[1] == u'\n') ++p;
        ++p;
        ++line;
        endRecord();
    }
    endRecord();
    return out;
}

bool looksLikeHeader(const QList<QStringList>& rows) {
    if (rows.isEmpty()) return false;
    const QStringList& first = rows.first();
    for (const QString& cell : first)
        if (isValidPhone(cell)) return false;
    for (const QString& cell : first)
        if (isTitle(cell)) return true;
    // Words over numbers: the first line names the columns when a number follows under one of
    // its cells that is not a number itself.
    const qsizetype until = std::min<qsizetype>(rows.size(), 6);
    for (qsizetype r = 1; r < until; ++r)
        for (qsizetype c = 0; c < rows[r].size() && c < first.size(); ++c)
            if (isValidPhone(rows[r][c]) && !first[c].trimmed().isEmpty() &&
                std::none_of(first[c].cbegin(), first[c].cend(),
                             [](QChar ch) { return ch.isDigit(); }))
                return true;
    return false;
}

// Fills the header (and the column count) from the rows as they are now.
void setColumns(Table& table, const QStringList& titles) {
    int columns = int(titles.size());
    for (const QStringList& row : table.rows) columns = std::max(columns, int(row.size()));
    table.header.clear();
    for (int c = 0; c < columns; ++c) {
        const QString title = c < titles.size() ? titles[c].simplified() : QString();
        table.header.append(title.isEmpty() ? columnTitle(c) : title);
    }
}

// ---- vCard ----

bool isQuotedPrintable(QStringView params) {
    return params.contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive);
}

QString decodeQuotedPrintable(QStringView value, QStringView params) {
    QByteArray bytes;
    bytes.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'=' && i + 2 < value.size()) {
            bool ok = false;
            const int byte = value.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                bytes.append(char(byte));
                i += 2;
                continue;
            }
        }
        bytes.append(c.unicode() < 0x80 ? char(c.unicode()) : '?');
    }
    const bool latin = params.contains(QLatin1String("ISO-8859"), Qt::CaseInsensitive) ||
                       params.contains(QLatin1String("WINDOWS-1252"), Qt::CaseInsensitive);
    return latin ? fromWindows1252(bytes) : decode(bytes);
}

// A text value with its escapes (\, \; \n \\) resolved; a new line becomes a space.
QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            out.append(next == u'n' || next == u'N' ? QChar(u' ') : next);
        } else {
            out.append(value[i]);
        }
    }
    return out;
}

// The components of a structured value (N, ORG), split on the semicolons that are not escaped.
QStringList components(QStringView value) {
    QStringList parts;
    qsizetype from = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\') {
            ++i;
        } else if (value[i] == u';') {
            parts.append(unescape(value.mid(from, i - from)).simplified());
            from = i + 1;
        }
    }
    parts.append(unescape(value.mid(from)).simplified());
    return parts;
}

struct Card {
    qint32 line = 0;
    QString formattedName;
    QString structuredName;
    QString organisation;
    QStringList numbers;

    QString name() const {
        if (!formattedName.isEmpty()) return formattedName;
        if (!structuredName.isEmpty()) return structuredName;
        return organisation;
    }
};

// The number of a TEL value: "tel:" and what follows a ';' (an extension) left out.
QString telNumber(const QString& value) {
    QString number = value.trimmed();
    if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
        number = number.mid(4);
        const qsizetype semicolon = number.indexOf(u';');
        if (semicolon >= 0) number.truncate(semicolon);
    }
    return number.trimmed();
}

// One row per mobile number of the card (its other numbers are left out); a card without one
// gives one row with its first number, or none, which the analysis refuses.
void addCard(Table& table, const Card& card) {
    const QString name = card.name();
    if (name.isEmpty() && card.numbers.isEmpty()) return;  // an empty card
    QStringList mobiles;
    QSet<QString> seen;
    for (const QString& number : card.numbers) {
        const auto key = phone::canonical(number);
        if (!key || seen.contains(*key)) continue;
        seen.insert(*key);
        mobiles.append(number);
    }
    if (mobiles.isEmpty()) {
        table.rows.append({name, card.numbers.value(0)});
        table.lines.append(card.line);
    }
    for (qsizetype i = 0; i < mobiles.size(); ++i) {
        const QString suffixed = i == 0 || name.isEmpty()
                                     ? name
                                     : QStringLiteral("%1 (%2)").arg(name, QString::number(i + 1));
        table.rows.append({suffixed, mobiles[i]});
        table.lines.append(card.line);
    }
    if (table.rows.size() > maxRows)
        throw Error(QStringLiteral(
            "Trop de contacts dans ce fichier (200 000 au plus) : découpez-le en plusieurs "
            "fichiers."));
}

void readProperty(Card& card, const QString& logical) {
    // [group.]NAME[;params]:value; a colon inside a quoted parameter is not the separator.
    qsizetype colon = -1;
    bool quoted = false;
    for (qsizetype i = 0; i < logical.size(); ++i) {
        if (logical[i] == u'"') quoted = !quoted;
        if (logical[i] == u':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon < 0) return;
    const QStringView head = QStringView(logical).left(colon);
    const QStringView rawValue = QStringView(logical).mid(colon + 1);
    const qsizetype semicolon = head.indexOf(u';');
    QStringView name = semicolon < 0 ? head : head.left(semicolon);
    const QStringView params = semicolon < 0 ? QStringView() : head.mid(semicolon + 1);
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) name = name.mid(dot + 1);
    const QString value =
        isQuotedPrintable(params) ? decodeQuotedPrintable(rawValue, params) : rawValue.toString();
    if (name.compare(QLatin1String("FN"), Qt::CaseInsensitive) == 0) {
        card.formattedName = unescape(value).simplified();
    } else if (name.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0) {
        const QStringList parts = components(value);
        // Family; given; additional; prefixes; suffixes → "given additional family".
        QStringList ordered;
        for (int i : {3, 1, 2, 0, 4})
            if (i < parts.size() && !parts[i].isEmpty()) ordered.append(parts[i]);
        card.structuredName = ordered.join(u' ');
    } else if (name.compare(QLatin1String("ORG"), Qt::CaseInsensitive) == 0) {
        card.organisation = components(value).value(0);
    } else if (name.compare(QLatin1String("TEL"), Qt::CaseInsensitive) == 0) {
        const QString number = telNumber(unescape(value));
        if (!number.isEmpty()) card.numbers.append(number);
    }
}

// The properties a contact needs; every other one (a photo is most of a phone's export) is
// skipped without being put together.
bool isWanted(QStringView line) {
    qsizetype end = 0;
    while (end < line.size() && line[end] != u';' && line[end] != u':') ++end;
    QStringView name = line.left(end);
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) name = name.mid(dot + 1);
    for (const char* wanted : {"BEGIN", "END", "FN", "N", "TEL", "ORG"})
        if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

QString decode(const QByteArray& bytes, QString* encoding) {
    const auto set = [encoding](const char* name) {
        if (encoding) *encoding = QString::fromLatin1(name);
    };
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        set("UTF-8");
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    }
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        set("UTF-16");
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        return decoder(QByteArrayView(bytes).sliced(2));
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        set("UTF-8");
        return text;
    }
    set("Windows-1252");
    return fromWindows1252(bytes);
}

Table parseCsv(const QString& text, const Progress& progress) {
    if (text.trimmed().isEmpty()) throw Error(kEmptyFile);
    Table table;
    table.format = Table::Format::csv;
    table.separator = detectSeparator(text);
    CsvRecords records = splitCsv(text, table.separator, progress);
    table.rows = std::move(records.rows);
    table.lines = std::move(records.lines);
    if (table.rows.isEmpty()) throw Error(kEmptyFile);
    table.firstLine = table.rows.first();
    table.firstLineNumber = table.lines.first();
    setHeader(table, looksLikeHeader(table.rows));
    if (table.rows.isEmpty()) throw Error(kNoContacts);
    report(progress, text.size(), text.size());
    return table;
}

void setHeader(Table& table, bool header) {
    if (table.format != Table::Format::csv) return;
    if (header && !table.hasHeader && !table.rows.isEmpty()) {
        table.rows.removeFirst();
        table.lines.removeFirst();
    } else if (!header && table.hasHeader) {
        table.rows.prepend(table.firstLine);
        table.lines.prepend(table.firstLineNumber);
    }
    table.hasHeader = header;
    setColumns(table, header ? table.firstLine : QStringList());
    table.phoneColumn = guessPhoneColumn(table);
    table.nameColumn = guessNameColumn(table, table.phoneColumn);
}

Table parseVCard(const QString& text, const Progress& progress) {
    Table table;
    table.format = Table::Format::vcard;
    table.header = {QStringLiteral("Nom"), QStringLiteral("Téléphone")};
    table.nameColumn = 0;
    table.phoneColumn = 1;
    std::optional<Card> card;
    QString logical;         // the property being put together (unfolded)
    bool keeping = false;    // the property is one of those read
    bool softBreak = false;  // a quoted-printable value ends with '=': the next line goes on
    qint32 lineNumber = 0;
    qint32 logicalLine = 0;
    const auto finishProperty = [&] {
        if (!keeping || logical.isEmpty()) return;
        if (logical.startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive)) {
            if (card) addCard(table, *card);
            card = Card{};
            card->line = logicalLine;
        } else if (logical.startsWith(QLatin1String("END:VCARD"), Qt::CaseInsensitive)) {
            if (card) addCard(table, *card);
            card.reset();
        } else if (card) {
            readProperty(*card, logical);
        }
        logical.clear();
    };
    const QStringView all(text);
    qsizetype at = 0;
    while (at < all.size()) {
        qsizetype end = at;
        while (end < all.size() && all[end] != u'\n' && all[end] != u'\r') ++end;
        const QStringView line = all.mid(at, end - at);
        at = end;
        if (at < all.size() && all[at] == u'\r' && at + 1 < all.size() && all[at + 1] == u'\n')
            ++at;
        if (at < all.size()) ++at;
        ++lineNumber;
        if (lineNumber % kProgressEvery == 0) report(progress, at, all.size());
        if (softBreak) {
            softBreak = line.endsWith(u'=');
            if (keeping) logical.append(softBreak ? line.chopped(1) : line);
            continue;
        }
        if (!line.isEmpty() && (line[0] == u' ' || line[0] == u'\t')) {
            if (keeping) logical.append(line.mid(1));  // a folded line goes on
            continue;
        }
        finishProperty();
        keeping = isWanted(line);
        logicalLine = lineNumber;
        const qsizetype colon = line.indexOf(u':');
        softBreak = colon > 0 && line.endsWith(u'=') && isQuotedPrintable(line.left(colon));
        if (!keeping) continue;
        logical = line.toString();
        if (softBreak) logical.chop(1);
    }
    finishProperty();
    if (card) addCard(table, *card);  // a last card without its END
    if (table.rows.isEmpty()) throw Error(kNoContacts);
    report(progress, all.size(), all.size());
    return table;
}

Table parse(const QByteArray& bytes, const Progress& progress) {
    if (bytes.startsWith("PK\x03\x04"))
        throw Error(
            QStringLiteral("Les classeurs Excel ne sont pas lus directement : "
                           "enregistrez-le au format CSV."));
    QString encoding;
    const QString text = decode(bytes, &encoding);
    if (text.trimmed().isEmpty()) throw Error(kEmptyFile);
    // A binary file: NUL characters, or many control characters in its first part.
    const QStringView head = QStringView(text).left(64 * 1024);
    qsizetype controls = 0;
    for (QChar c : head) {
        if (c.unicode() == 0) throw Error(kUnreadable);
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') ++controls;
    }
    if (controls * 100 > head.size()) throw Error(kUnreadable);
    const QStringView start = QStringView(text).trimmed();
    Table table = start.startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive)
                      ? parseVCard(text, progress)
                      : parseCsv(text, progress);
    table.encoding = encoding;
    return table;
}

Table read(const QString& path, const Progress& progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Impossible d’ouvrir ce fichier."));
    const qint64 size = file.size();
    if (size > maxFileSize)
        throw Error(QStringLiteral("Fichier trop volumineux (100 Mo au plus)."));
    QByteArray bytes;
    bytes.reserve(size);
    constexpr qint64 chunk = 1024 * 1024;
    const qint64 total = std::max<qint64>(size, 1) * 2;
    while (!file.atEnd()) {
        const QByteArray part = file.read(chunk);
        if (part.isEmpty() && file.error() != QFileDevice::NoError)
            throw Error(QStringLiteral("Impossible de lire ce fichier."));
        bytes.append(part);
        if (bytes.size() > maxFileSize)
            throw Error(QStringLiteral("Fichier trop volumineux (100 Mo au plus)."));
        report(progress, bytes.size(), total);
        if (part.isEmpty()) break;
    }
    const Progress second = [&progress, total](qint64 done, qint64 all) {
        return !progress || progress(total / 2 + (all > 0 ? done * (total / 2) / all : 0), total);
    };
    return parse(bytes, second);
}

int guessPhoneColumn(const Table& table) {
    const int columns = table.columnCount();
    if (columns == 0) return -1;
    QList<int> valid(columns, 0);
    const qsizetype sample = std::min<qsizetype>(table.rows.size(), 500);
    for (qsizetype r = 0; r < sample; ++r)
        for (int c = 0; c < columns && c < table.rows[r].size(); ++c)
            if (isValidPhone(table.rows[r][c])) ++valid[c];
    const auto best = std::max_element(valid.cbegin(), valid.cend());
    if (*best > 0) return int(best - valid.cbegin());
    for (int c = 0; c < columns; ++c)
        if (table.hasHeader && isPhoneTitle(table.header[c])) return c;
    return columns == 1 ? 0 : 1;
}

int guessNameColumn(const Table& table, int phoneColumn) {
    const int columns = table.columnCount();
    if (table.hasHeader) {
        int best = -1;
        int bestRank = 0;
        for (int c = 0; c < columns; ++c) {
            if (c == phoneColumn) continue;
            const int rank = nameTitleRank(table.header[c]);
            if (rank > 0 && (best < 0 || rank < bestRank)) {
                best = c;
                bestRank = rank;
            }
        }
        if (best >= 0) return best;
    }
    // The first other column whose cells are mostly words.
    const qsizetype sample = std::min<qsizetype>(table.rows.size(), 200);
    for (int c = 0; c < columns; ++c) {
        if (c == phoneColumn) continue;
        qsizetype words = 0;
        qsizetype filled = 0;
        for (qsizetype r = 0; r < sample; ++r) {
            const QString cell = table.rows[r].value(c).trimmed();
            if (cell.isEmpty()) continue;
            ++filled;
            if (std::any_of(cell.cbegin(), cell.cend(), [](QChar ch) { return ch.isLetter(); }))
                ++words;
        }
        if (filled > 0 && words * 2 >= filled) return c;
    }
    return -1;
}

Analysis analyse(const Table& table, int nameColumn, int phoneColumn, const QSet<QString>& existing,
                 const Progress& progress) {
    Analysis result;
    QSet<QString> seen;
    const auto refuse = [&result, &table](qsizetype row, const QString& value,
                                          const QString& reason) {
        ++result.invalid;
        if (result.problems.size() < Analysis::keptProblems)
            result.problems.append({table.lines.value(row), value, reason});
    };
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        if (r % kProgressEvery == 0) report(progress, r, table.rows.size());
        const QStringList& row = table.rows[r];
        const QString number = phoneColumn >= 0 ? row.value(phoneColumn).trimmed() : QString();
        if (number.isEmpty()) {
            refuse(r, number, QStringLiteral("Numéro manquant"));
            continue;
        }
        const auto key = phone::canonical(number);
        if (!key) {
            refuse(r, number, QStringLiteral("Numéro invalide"));
            continue;
        }
        if (existing.contains(*key) || seen.contains(*key)) {
            ++result.alreadyPresent;
            continue;
        }
        QString name = nameColumn >= 0 ? row.value(nameColumn).simplified() : QString();
        if (name.isEmpty()) name = number;
        if (sms::codePoints(name) > maxNameLength) {
            refuse(r, name, QStringLiteral("Nom trop long (100 caractères au plus)"));
            continue;
        }
        seen.insert(*key);
        result.entries.append({name, number});
    }
    report(progress, table.rows.size(), table.rows.size());
    return result;
}

}  // namespace contactfile
