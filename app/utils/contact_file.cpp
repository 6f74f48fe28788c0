/*
 * Reads a contact file, CSV or vCard, into a Table of text rows that each carry the file line they
 * came from, then picks the columns holding numbers and names and turns the rows into contact
 * entries. read loads the bytes and passes them to parse, which decodes them, refuses binary
 * content and sends the text to parseCsv or parseVCard; parseCsv splits the records and calls
 * setHeader, which reruns guessColumns. analyse then walks the rows with the chosen Columns and
 * counts refused, skipped and already-present numbers. Failures throw Error with a message for the
 * user, and a progress callback that answers false throws Stopped.
 */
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

// An empty callback means nobody is watching. A false answer throws Stopped, so the current parse
// or analysis returns no Table or Analysis.
void report(const Progress& progress, qint64 done, qint64 total) {
    if (progress && !progress(done, total)) throw Stopped{};
}

// Windows-1252 from 0x80 to 0x9F (the rest is Latin-1); the five unassigned bytes stay as the
// C1 controls of the same value.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// There is always one QChar per byte, so the text's length equals the byte count. Bytes below 0x80
// and from 0xA0 upward keep their own value as their code point.
QString fromWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char16_t(b));
    }
    return text;
}

// A valid UTF-8 sequence of two to four bytes starts at `i` (its length), else 0.
qsizetype utf8Sequence(QByteArrayView bytes, qsizetype i) {
    const auto at = [&](qsizetype k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = at(i);
    qsizetype length = 0;
    char32_t value = 0;
    // Continuation bytes 80 to BF and lead bytes C0, C1 and F5 to FF are refused outright. C0 and
    // C1 can only start overlong forms, and the others would exceed the Unicode range.
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        value = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        value = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the bytes is not valid.
    if (i + length > bytes.size()) return 0;
    for (qsizetype k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        value = (value << 6) | (at(i + k) & 0x3F);
    }
    // Overlong forms, values past 0x10FFFF and surrogates are refused. For example, E0 80 80
    // builds the value 0, which is below 0x800, so the function returns 0.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// ASCII bytes advance one at a time, and the first byte that starts no valid sequence answers
// false. Empty input counts as UTF-8.
bool isUtf8(QByteArrayView bytes) {
    for (qsizetype i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const qsizetype length = utf8Sequence(bytes, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The bytes hold at least one line that is valid UTF-8 and not plain ASCII.
bool hasUtf8Sequences(QByteArrayView bytes) {
    qsizetype start = 0;
    // Lines are cut at '\n', which is left out of the line. A line that is all ASCII proves
    // nothing either way and is passed over, so only a real multi-byte sequence answers true.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) end = bytes.size();
        const QByteArrayView line = bytes.sliced(start, end - start);
        const bool ascii = std::all_of(line.begin(), line.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii && isUtf8(line)) return true;
        start = end + 1;
    }
    return false;
}

// Each line as UTF-8 when it is, else as Windows-1252 (those lines listed and counted).
QString decodeUtf8Lines(QByteArrayView bytes, QList<qint32>* otherLines, qsizetype* otherCount) {
    // Each part keeps its '\n', so the joined parts give back the whole text, and line numbers
    // count '\n' from 1. A file with only '\r' line ends is a single part. Every failing line is
    // counted, but only the first Table::maxListedLines are listed.
    QString text;
    text.reserve(bytes.size());
    qsizetype start = 0;
    qint32 line = 1;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        end = end < 0 ? bytes.size() : end + 1;
        const QByteArrayView part = bytes.sliced(start, end - start);
        if (isUtf8(part)) {
            text += QString::fromUtf8(part);
        } else {
            text += fromWindows1252(part);
            if (otherCount) ++*otherCount;
            if (otherLines && otherLines->size() < Table::maxListedLines) otherLines->append(line);
        }
        start = end;
        ++line;
    }
    return text;
}

// Lower case without accents, for comparing column titles ("Numéro" → "numero").
QString plain(const QString& text) {
    // Form D splits an accented letter into its base letter and a non-spacing mark, for example
    // 'é' into 'e' plus a combining acute. Dropping the marks then leaves 'e'.
    QString decomposed = text.trimmed().toLower().normalized(QString::NormalizationForm_D);
    decomposed.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
    return decomposed;
}

// A title that says a column holds phone numbers ("Téléphone mobile", "Phone 1 - Value",
// "Business Phone", "Portable"), not what kind they are ("Phone 1 - Type") nor a fax or a pager.
bool isPhoneTitle(const QString& title) {
    static const QStringList words{QStringLiteral("tel"),      QStringLiteral("telephone"),
                                   QStringLiteral("phone"),    QStringLiteral("mobile"),
                                   QStringLiteral("numero"),   QStringLiteral("number"),
                                   QStringLiteral("portable"), QStringLiteral("gsm"),
                                   QStringLiteral("cell"),     QStringLiteral("num")};
    static const QStringList notNumbers{
        QStringLiteral("type"),    QStringLiteral("label"),     QStringLiteral("libelle"),
        QStringLiteral("fax"),     QStringLiteral("telecopie"), QStringLiteral("pager"),
        QStringLiteral("radio"),   QStringLiteral("telex"),     QStringLiteral("radiomessagerie"),
        QStringLiteral("phonetic")};
    const QString p = plain(title);
    // Exclusions win over everything. 'Phonetic First Name' contains 'phone' but is refused by
    // 'phonetic', and 'Phone 1 - Type' is refused by 'type'.
    for (const QString& word : notNumbers)
        if (p.contains(word)) return false;
    if (p.contains(QStringLiteral("phone")) || p.contains(QStringLiteral("telephone"))) return true;
    // Other words must be the whole title, or be followed by a space, a dot or an underscore. So
    // 'Tel.' and 'Num_2' match, while 'Numbers' and 'Cellier' do not.
    for (const QString& word : words)
        if (p == word || p.startsWith(word + u' ') || p.startsWith(word + u'.') ||
            p.startsWith(word + u'_'))
            return true;
    return false;
}

// A phone title that names a mobile: those columns are read first.
bool isMobileTitle(const QString& title) {
    const QString p = plain(title);
    // This is a plain substring match, so 'Téléphone portable' and 'Mobile 2' both count.
    for (const char* word : {"mobile", "portable", "cell", "gsm"})
        if (p.contains(QLatin1String(word))) return true;
    return false;
}

// What a column title says of a name.
enum class NameTitle { none, full, given, middle, family, organisation, other };

NameTitle nameTitle(const QString& title) {
    static const QStringList full{
        QStringLiteral("nom complet"),    QStringLiteral("nom et prenom"),
        QStringLiteral("nom & prenom"),   QStringLiteral("nom prenom"),
        QStringLiteral("nom et prenoms"), QStringLiteral("full name"),
        QStringLiteral("display name"),   QStringLiteral("nom a afficher"),
        QStringLiteral("name"),           QStringLiteral("contact"),
        QStringLiteral("client"),         QStringLiteral("nom du contact")};
    static const QStringList given{QStringLiteral("prenom"), QStringLiteral("prenoms"),
                                   QStringLiteral("first name"), QStringLiteral("given name"),
                                   QStringLiteral("firstname")};
    static const QStringList middle{
        QStringLiteral("middle name"),     QStringLiteral("additional name"),
        QStringLiteral("deuxieme prenom"), QStringLiteral("second prenom"),
        QStringLiteral("autre prenom"),    QStringLiteral("autres prenoms")};
    static const QStringList family{
        QStringLiteral("nom"),     QStringLiteral("last name"),      QStringLiteral("family name"),
        QStringLiteral("surname"), QStringLiteral("nom de famille"), QStringLiteral("lastname")};
    static const QStringList organisation{QStringLiteral("company"),
                                          QStringLiteral("organization"),
                                          QStringLiteral("organisation"),
                                          QStringLiteral("organization name"),
                                          QStringLiteral("organization 1 - name"),
                                          QStringLiteral("societe"),
                                          QStringLiteral("entreprise"),
                                          QStringLiteral("raison sociale"),
                                          QStringLiteral("company name")};
    // Only exact titles fall into a named list, and the lists are tried in this order, so 'name'
    // gives full and 'nom' gives family. Any other title containing 'nom' or 'name', such as
    // 'Prénom usuel' or 'Username', gives other.
    const QString p = plain(title);
    if (full.contains(p)) return NameTitle::full;
    if (given.contains(p)) return NameTitle::given;
    if (middle.contains(p)) return NameTitle::middle;
    if (family.contains(p)) return NameTitle::family;
    if (organisation.contains(p)) return NameTitle::organisation;
    if (p.contains(QStringLiteral("nom")) || p.contains(QStringLiteral("name")))
        return NameTitle::other;
    return NameTitle::none;
}

bool isTitle(const QString& cell) {
    return isPhoneTitle(cell) || nameTitle(cell) != NameTitle::none;
}

bool isValidPhone(const QString& cell) {
    return phone::canonical(cell).has_value();
}

// A cell holding at least one valid number.
bool hasValidPhone(const QString& cell) {
    // Overlong cells are refused before any parsing. A cell is accepted as a whole, or when it
    // splits into several pieces of which at least one is valid. A cell that splits into a single
    // piece is judged only by the whole-cell test.
    if (cell.size() > maxFieldLength) return false;
    if (isValidPhone(cell)) return true;
    const QStringList numbers = splitNumbers(cell);
    return numbers.size() > 1 && std::any_of(numbers.cbegin(), numbers.cend(), isValidPhone);
}

// A row a spreadsheet adds under its data ("Total", "Sous-total : 45").
bool isTotalsRow(const QStringList& row) {
    // Only the first non-blank cell decides, and only through its first 32 characters. 'Total
    // général' makes a totals row; a row whose first filled cell is a name is not one, whatever
    // follows.
    for (const QString& cell : row) {
        if (cell.trimmed().isEmpty()) continue;
        const QString p = plain(cell.left(32));
        return p.startsWith(QStringLiteral("total")) ||
               p.startsWith(QStringLiteral("sous-total")) ||
               p.startsWith(QStringLiteral("sous total")) ||
               p.startsWith(QStringLiteral("grand total"));
    }
    return false;
}

// A value as a problem shows it: at most 60 characters.
QString shown(const QString& value) {
    // 59 characters plus the ellipsis make 60.
    return value.size() > 60 ? value.left(59) + u'…' : value;
}

QString columnTitle(int index) {
    // Columns are numbered from 1 for the user, so index 0 gives 'Colonne 1'.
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
    // At most 50 non-blank records are read. A double quote toggles quoting, so separators and
    // line ends inside quotes count for nothing. A '\r\n' makes two line-end events, but the
    // second finds no text and adds no record.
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
    // The last record is counted even without a line end after it.
    if (any)
        for (int k = 0; k < 3; ++k) counts[k].append(current[k]);
    int best = -1;
    int bestScore = 0;
    int bestMode = 0;
    // For each candidate, the most frequent nonzero count wins (the larger count on ties), scored
    // by how many records share it. The best candidate has the highest score, then the larger
    // count; on a full tie, the earlier of ';', ',' and tab stays. Example: 'Nom;Tel', 'Dupont,
    // Jean;0612' and 'Martin;0613' give ';' counts 1, 1, 1 (score 3) and ',' counts 0, 1, 0 (score
    // 1), so ';' is chosen.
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
    // When no candidate appears in any record, the comma is used.
    return best < 0 ? QChar(u',') : candidates[best];
}

// A cell an export kept from being read as a formula ("'=…", "'+…") or as a number
// ("'0341234567"): its apostrophe left out.
void unprotect(QString& field) {
    // The apostrophe goes when a formula sign, a tab or a carriage return follows it. It also goes
    // when all the rest is digits that either start with 0 or run to 16 digits or more. So
    // "'0341234567" loses it and "'123" keeps it.
    if (field.size() < 2 || field[0] != u'\'') return;
    const QChar c = field[1];
    const bool digits = std::all_of(field.cbegin() + 1, field.cend(),
                                    [](QChar d) { return d >= u'0' && d <= u'9'; });
    if (c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r' ||
        (digits && (c == u'0' || field.size() > 16)))
        field.remove(0, 1);
}

// Two parallel lists: rows[i] came from the record that starts at file line lines[i].
struct CsvRecords {
    QList<QStringList> rows;
    QList<qint32> lines;
};

// Counts file lines from firstLine, including line ends inside quoted fields. Records whose fields
// are all blank are dropped, but their lines still count, so later line numbers stay those of the
// file.
CsvRecords splitCsv(QStringView text, QChar separator, qint32 firstLine, const Progress& progress) {
    CsvRecords out;
    const QChar* p = text.data();
    const QChar* const end = p + text.size();
    qint32 line = firstLine;
    QStringList record;
    qint32 recordLine = firstLine;
    bool recordHasText = false;
    QString field;
    const auto endRecord = [&] {
        if (recordHasText) {
            out.rows.append(std::move(record));
            out.lines.append(recordLine);
            // The check runs after appending, so the error comes with the first record past
            // maxRows.
            if (out.rows.size() > maxRows)
                throw Error(
                    QStringLiteral("Trop de contacts dans ce fichier (200 000 au plus) : "
                                   "découpez-le en plusieurs fichiers."));
            // Progress is measured in characters consumed, once every kProgressEvery kept records.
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
        // Spaces are skipped only to look for an opening quote; without one, p goes back to start,
        // so unquoted fields keep their spaces. Testing for the separator stops a space separator
        // from being swallowed there.
        const QChar* start = p;
        while (p < end && (*p == u' ') && *p != separator) ++p;  // spaces before a quote
        if (p < end && *p == u'"') {
            ++p;
            for (;;) {
                const QChar* run = p;
                while (p < end && *p != u'"') {
                    // A line is counted on '\n', or on a '\r' not followed by '\n', so '\r\n'
                    // counts once. Text after the closing quote is appended too, so "abc"def reads
                    // abcdef.
                    if (*p == u'\n' || (*p == u'\r' && (p + 1 >= end || p[1] != u'\n'))) ++line;
                    ++p;
                }
                field.append(run, p - run);
                if (p >= end) break;  // no closing quote: the rest of the file is the field
                // A doubled quote is one literal quote: "a""b" reads a"b.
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
        unprotect(field);
        record.append(field);
        // When the text ends inside a field, the record ends here, and the final endRecord after
        // the loop keeps it.
        if (p >= end) break;
        if (*p == separator) {
            ++p;
            // A separator as the very last character still adds a final empty field, just as a
            // separator before a line end does on the next pass. So 'a;b;' gives three fields
            // either way.
            if (p >= end) record.append(QString());
            continue;
        }
        // The end of a line: \r\n, \n or \r.
        if (*p == u'\r' && p + 1 < end && p[1] == u'\n') ++p;
        // Each of the three line-end forms counts as exactly one line.
        ++p;
        ++line;
        endRecord();
    }
    // Keeps a last record that has no line end after it. After a trailing line end the record is
    // empty, so nothing is added.
    endRecord();
    return out;
}

// Three tests run in order. Any valid number in the first row means it is data. Otherwise any cell
// titled like a phone or name column means it is a header. Otherwise rows 2 to 6 are searched for
// a valid number under a non-empty first-row cell that has no digits.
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
    // This is a substring test on the whole parameter text, so 'ENCODING=QUOTED-PRINTABLE' and a
    // bare 'QUOTED-PRINTABLE' both match.
    return params.contains(QLatin1String("QUOTED-PRINTABLE"), Qt::CaseInsensitive);
}

// Each '=' followed by two hex digits becomes that byte, so '=41' gives 'A'. An '=' without them
// is kept as it is, and any non-ASCII character becomes '?'.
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
    // When the parameters name a Latin charset, the Windows-1252 table is used. Any other value
    // goes through decode, which detects UTF-8 first.
    const bool latin = params.contains(QLatin1String("ISO-8859"), Qt::CaseInsensitive) ||
                       params.contains(QLatin1String("WINDOWS-1252"), Qt::CaseInsensitive);
    return latin ? fromWindows1252(bytes) : decode(bytes);
}

// A text value with its escapes (\, \; \n \\) resolved; a new line becomes a space.
QString unescape(QStringView value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash is dropped and the next character kept as it is, so '\;' gives ';' and '\\'
        // gives '\'. A backslash as the last character stays.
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
        // An escaped character is skipped while scanning, so '\;' never splits. 'Dupont;Jean;;Dr;'
        // gives Dupont, Jean, an empty part, Dr and another empty part.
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

// A vCard as read so far. line is the file line of its BEGIN, and it becomes the row's line in
// problems.
struct Card {
    qint32 line = 0;
    QString formattedName;
    QString structuredName;
    QString organisation;
    QStringList numbers;

    // Returns the first non-empty value among the formatted name, the structured name and the
    // organisation.
    QString name() const {
        if (!formattedName.isEmpty()) return formattedName;
        if (!structuredName.isEmpty()) return structuredName;
        return organisation;
    }
};

// The number of a TEL value: "tel:" and what follows a ';' (an extension) left out.
QString telNumber(const QString& value) {
    QString number = value.trimmed();
    // Only a value with the 'tel:' prefix is cut at ';', so 'tel:+123;ext=4' gives '+123'. A plain
    // '+123;4' is kept whole, and splitNumbers later reads it as two numbers.
    if (number.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive)) {
        number = number.mid(4);
        const qsizetype semicolon = number.indexOf(u';');
        if (semicolon >= 0) number.truncate(semicolon);
    }
    return number.trimmed();
}

// One row per card: its name and its numbers, one per line, which the analysis reads as it
// reads a cell of several numbers (so a number that fails the rule is counted, never dropped).
void addCard(Table& table, const Card& card) {
    // A card with a name and no number is still added, so the analysis reports its missing number.
    // Numbers are joined with '\n', which splitNumbers splits again.
    const QString name = card.name();
    if (name.isEmpty() && card.numbers.isEmpty()) return;  // an empty card
    table.rows.append({name, card.numbers.join(u'\n')});
    table.lines.append(card.line);
    if (table.rows.size() > maxRows)
        throw Error(QStringLiteral(
            "Trop de contacts dans ce fichier (200 000 au plus) : découpez-le en plusieurs "
            "fichiers."));
}

void readProperty(Card& card, const QString& logical) {
    // [group.]NAME[;params]:value; a colon inside a quoted parameter is not the separator.
    qsizetype colon = -1;
    bool quoted = false;
    // Quotes are tracked only to find the colon, so 'TEL;TYPE="a:b":+123' splits after the closing
    // quote.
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
    // Parameters start at the first ';' of the head, and a group prefix ends at its last '.'. So
    // 'item1.TEL;TYPE=CELL' gives TEL with 'TYPE=CELL'.
    const qsizetype semicolon = head.indexOf(u';');
    QStringView name = semicolon < 0 ? head : head.left(semicolon);
    const QStringView params = semicolon < 0 ? QStringView() : head.mid(semicolon + 1);
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) name = name.mid(dot + 1);
    // Quoted-printable is undone before unescaping, so escapes written through it still resolve.
    const QString value =
        isQuotedPrintable(params) ? decodeQuotedPrintable(rawValue, params) : rawValue.toString();
    // A later FN, N or ORG replaces an earlier one, while every TEL is added.
    if (name.compare(QLatin1String("FN"), Qt::CaseInsensitive) == 0) {
        card.formattedName = unescape(value).simplified();
    } else if (name.compare(QLatin1String("N"), Qt::CaseInsensitive) == 0) {
        const QStringList parts = components(value);
        // Family; given; additional; prefixes; suffixes → "given additional family".
        QStringList ordered;
        // Indexes 3, 1, 2, 0 and 4 are the prefix, given, additional, family and suffix parts, so
        // 'Dupont;Jean;Paul;Dr;' gives 'Dr Jean Paul Dupont'.
        for (int i : {3, 1, 2, 0, 4})
            if (i < parts.size() && !parts[i].isEmpty()) ordered.append(parts[i]);
        card.structuredName = ordered.join(u' ');
    } else if (name.compare(QLatin1String("ORG"), Qt::CaseInsensitive) == 0) {
        // Only the first component, the organisation name, is kept.
        card.organisation = components(value).value(0);
    } else if (name.compare(QLatin1String("TEL"), Qt::CaseInsensitive) == 0) {
        const QString number = telNumber(unescape(value));
        if (!number.isEmpty()) card.numbers.append(number);
    }
}

// The properties a contact needs; every other one (a photo is most of a phone's export) is
// skipped without being put together.
bool isWanted(QStringView line) {
    // The name ends at the first ';' or ':' and loses any group prefix, as in readProperty, so
    // 'item1.TEL;TYPE=CELL:…' is wanted. Folded lines never reach this test.
    qsizetype end = 0;
    while (end < line.size() && line[end] != u';' && line[end] != u':') ++end;
    QStringView name = line.left(end);
    if (const qsizetype dot = name.lastIndexOf(u'.'); dot >= 0) name = name.mid(dot + 1);
    for (const char* wanted : {"BEGIN", "END", "FN", "N", "TEL", "ORG"})
        if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0) return true;
    return false;
}

}  // namespace

// Tries, in order: the UTF-8 mark, a UTF-16 mark in either byte order, the whole file as UTF-8,
// and finally line by line. The outputs are reset first, so they describe only this call.
// otherLines and otherCount are filled only for UTF-8 text that contains lines of another
// encoding.
QString decode(const QByteArray& bytes, QString* encoding, QList<qint32>* otherLines,
               qsizetype* otherCount) {
    const auto set = [encoding](const char* name) {
        if (encoding) *encoding = QString::fromLatin1(name);
    };
    if (otherLines) otherLines->clear();
    if (otherCount) *otherCount = 0;
    // After the three-byte UTF-8 mark, text that fails strict decoding is read line by line and is
    // never switched to Windows-1252 as a whole.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        set("UTF-8");
        const QByteArrayView rest = QByteArrayView(bytes).sliced(3);
        QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = strict(rest);
        if (!strict.hasError()) return text;
        return decodeUtf8Lines(rest, otherLines, otherCount);
    }
    // UTF-16 is decoded without any check of its content.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        set("UTF-16");
        QStringDecoder decoder(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE
                                                            : QStringDecoder::Utf16BE);
        return decoder(QByteArrayView(bytes).sliced(2));
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Plain ASCII passes here and is reported as UTF-8.
    QString text = utf8(bytes);
    if (!utf8.hasError()) {
        set("UTF-8");
        return text;
    }
    // Not UTF-8 as a whole: a Windows-1252 file, or a UTF-8 file into which lines of another
    // encoding were pasted. Only UTF-8 can hold a valid multi-byte sequence by chance so rarely
    // that one such line tells the second kind.
    qsizetype other = 0;
    QList<qint32> lines;
    text = decodeUtf8Lines(bytes, &lines, &other);
    // A file whose accented letters are all single Windows-1252 bytes fails on those lines and has
    // no valid multi-byte line, so it is read whole as Windows-1252 and nothing is listed. If
    // another line holds a real UTF-8 sequence, the file stays UTF-8 and the failing lines are
    // listed.
    if (other > 0 && !hasUtf8Sequences(bytes)) {
        set("Windows-1252");
        return fromWindows1252(bytes);
    }
    set("UTF-8");
    if (otherLines) *otherLines = std::move(lines);
    if (otherCount) *otherCount = other;
    return text;
}

// Excel's first line "sep=;" (also quoted): the separator it names, and where the data starts.
std::optional<std::pair<QChar, qsizetype>> separatorLine(QStringView text) {
    // Accepts 'sep=;' or '"sep=;"' with 'sep' in any case, then one separator character, optional
    // spaces or tabs, and a line end or the end of the text. Anything else on the line means there
    // is no separator line. Example: 'sep=;\r\nNom;Tel' gives (';', 7), the offset where 'Nom'
    // starts.
    qsizetype i = 0;
    const bool quoted = text.startsWith(u'"');
    if (quoted) ++i;
    if (!text.mid(i).startsWith(QLatin1String("sep="), Qt::CaseInsensitive)) return std::nullopt;
    i += 4;
    if (i >= text.size() || text[i] == u'\n' || text[i] == u'\r') return std::nullopt;
    const QChar separator = text[i++];
    // The closing quote is optional.
    if (quoted && i < text.size() && text[i] == u'"') ++i;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t') && separator != u'\t') ++i;
    if (i < text.size() && text[i] != u'\n' && text[i] != u'\r') return std::nullopt;
    if (i < text.size() && text[i] == u'\r') ++i;
    if (i < text.size() && text[i] == u'\n') ++i;
    return std::pair{separator, i};
}

Table parseCsv(const QString& text, const Progress& progress) {
    if (text.trimmed().isEmpty()) throw Error(kEmptyFile);
    Table table;
    table.format = Table::Format::csv;
    QStringView data(text);
    qint32 firstLine = 1;
    if (const auto given = separatorLine(data)) {
        table.separator = given->first;
        table.separatorGiven = true;
        data = data.mid(given->second);
        firstLine = 2;
    } else {
        table.separator = detectSeparator(data);
    }
    CsvRecords records = splitCsv(data, table.separator, firstLine, progress);
    table.rows = std::move(records.rows);
    table.lines = std::move(records.lines);
    // Here a file holding only a separator line reports that no contact was found, rather than
    // that it is empty.
    if (table.rows.isEmpty()) throw Error(table.separatorGiven ? kNoContacts : kEmptyFile);
    // The first record is kept aside so that setHeader can put it back when it is marked as data.
    table.firstLine = table.rows.first();
    table.firstLineNumber = table.lines.first();
    setHeader(table, looksLikeHeader(table.rows));
    // A file whose only record is a header ends here.
    if (table.rows.isEmpty()) throw Error(kNoContacts);
    report(progress, text.size(), text.size());
    return table;
}

// May be called again to switch the header on or off. The first record is removed or put back only
// when the state actually changes, so repeating a call has no further effect on the rows. Either
// way, the titles and the guessed columns are recomputed, and columns is reset to the guess. vCard
// tables are left alone.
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
    table.guessed = guessColumns(table, &table.phoneCandidates);
    table.columns = table.guessed;
}

// The table always has two columns, name and numbers, with numbers in column 1. Lines are split at
// '\r\n', '\n' or '\r', each counted once. A property is gathered over folded lines and
// quoted-printable soft breaks, then read when the next property starts.
Table parseVCard(const QString& text, const Progress& progress) {
    Table table;
    table.format = Table::Format::vcard;
    table.header = {QStringLiteral("Nom"), QStringLiteral("Téléphone")};
    table.guessed.full = 0;
    table.guessed.phones = {1};
    table.columns = table.guessed;
    table.phoneCandidates = {1};
    std::optional<Card> card;
    QString logical;         // the property being put together (unfolded)
    bool keeping = false;    // the property is one of those read
    bool softBreak = false;  // a quoted-printable value ends with '=': the next line goes on
    qint32 lineNumber = 0;
    qint32 logicalLine = 0;
    const auto finishProperty = [&] {
        // Nothing was gathered for an unwanted property.
        if (!keeping || logical.isEmpty()) return;
        // A BEGIN while a card is open closes that card first, so a missing END loses nothing.
        // Properties outside any card are ignored.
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
        // '\r\n' is stepped over as one line end; the next step skips a lone '\n' or '\r'.
        if (at < all.size() && all[at] == u'\r' && at + 1 < all.size() && all[at + 1] == u'\n')
            ++at;
        if (at < all.size()) ++at;
        ++lineNumber;
        if (lineNumber % kProgressEvery == 0) report(progress, at, all.size());
        // A soft break takes precedence over folding: the next line continues the value even if it
        // starts with a space, and that space is kept.
        if (softBreak) {
            softBreak = line.endsWith(u'=');
            if (keeping) logical.append(softBreak ? line.chopped(1) : line);
            continue;
        }
        // Only the first space or tab of a folded line is removed.
        if (!line.isEmpty() && (line[0] == u' ' || line[0] == u'\t')) {
            if (keeping) logical.append(line.mid(1));  // a folded line goes on
            continue;
        }
        // A new property starts here, so the previous one is read now, and the recorded line
        // becomes the one where the new property starts.
        finishProperty();
        keeping = isWanted(line);
        logicalLine = lineNumber;
        const qsizetype colon = line.indexOf(u':');
        // A soft break is recognised only when the parameters before the first colon ask for
        // quoted-printable. It is tracked even for skipped properties, so their continuation lines
        // are skipped too.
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
    // A file that starts with this signature is refused with a request to save it as CSV.
    if (bytes.startsWith("PK\x03\x04"))
        throw Error(
            QStringLiteral("Les classeurs Excel ne sont pas lus directement : "
                           "enregistrez-le au format CSV."));
    QString encoding;
    QList<qint32> otherLines;
    qsizetype otherCount = 0;
    const QString text = decode(bytes, &encoding, &otherLines, &otherCount);
    if (text.trimmed().isEmpty()) throw Error(kEmptyFile);
    // A binary file: NUL characters, or many control characters in its first part.
    const QStringView head = QStringView(text).left(64 * 1024);
    // Any NUL among the first 65536 characters marks a binary file. So do control characters other
    // than '\n', '\r' and tab in more than 1% of that window: 656 of them in a full window are too
    // many, while 655 are not.
    qsizetype controls = 0;
    for (QChar c : head) {
        if (c.unicode() == 0) throw Error(kUnreadable);
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t') ++controls;
    }
    if (controls * 100 > head.size()) throw Error(kUnreadable);
    const QStringView start = QStringView(text).trimmed();
    // Leading blanks are ignored when choosing the format, but the parser gets the full text, so
    // its line numbers count those blanks.
    Table table = start.startsWith(QLatin1String("BEGIN:VCARD"), Qt::CaseInsensitive)
                      ? parseVCard(text, progress)
                      : parseCsv(text, progress);
    table.encoding = encoding;
    table.otherEncodingLines = std::move(otherLines);
    table.otherEncodingCount = otherCount;
    return table;
}

Table read(const QString& path, const Progress& progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Impossible d’ouvrir ce fichier."));
    // The limit is checked again on the bytes actually read, which can outgrow the size taken
    // here.
    const qint64 size = file.size();
    if (size > maxFileSize)
        throw Error(QStringLiteral("Fichier trop volumineux (100 Mo au plus)."));
    QByteArray bytes;
    bytes.reserve(size);
    constexpr qint64 chunk = 1024 * 1024;
    // Progress runs over twice the size: reading fills the first half and parsing the second.
    // Taking the max with 1 keeps the total above zero for an empty file.
    const qint64 total = std::max<qint64>(size, 1) * 2;
    while (!file.atEnd()) {
        const QByteArray part = file.read(chunk);
        if (part.isEmpty() && file.error() != QFileDevice::NoError)
            throw Error(QStringLiteral("Impossible de lire ce fichier."));
        bytes.append(part);
        if (bytes.size() > maxFileSize)
            throw Error(QStringLiteral("Fichier trop volumineux (100 Mo au plus)."));
        report(progress, bytes.size(), total);
        // An empty read without an error ends the loop, so a file that never reports its end
        // cannot keep the loop spinning.
        if (part.isEmpty()) break;
    }
    // Maps the parser's done/all onto the second half. With a 10 MB file the total is 20 MB, and a
    // parser halfway through reports 10 + 5 = 15 MB, or 75%. Without a callback it answers true,
    // so report never throws.
    const Progress second = [&progress, total](qint64 done, qint64 all) {
        return !progress || progress(total / 2 + (all > 0 ? done * (total / 2) / all : 0), total);
    };
    return parse(bytes, second);
}

// Splits at line ends, ';', ':::' and a '/' with whitespace on both sides. Pieces are trimmed,
// empty ones are dropped, and the written order is kept. So '06 12 / 07 34;;x' gives '06 12', '07
// 34' and 'x', while '06/12' stays one piece.
QStringList splitNumbers(const QString& cell) {
    QStringList numbers;
    const QStringView text(cell);
    qsizetype from = 0;
    const auto cut = [&](qsizetype at, qsizetype skip) {
        const QStringView part = text.mid(from, at - from).trimmed();
        if (!part.isEmpty()) numbers.append(part.toString());
        from = at + skip;
    };
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r' || c == u';') {
            cut(i, 1);
            ++i;
        } else if (text.mid(i).startsWith(QLatin1String(":::"))) {
            cut(i, 3);
            i += 3;
        } else if (c == u'/' && i > 0 && i + 1 < text.size() && text[i - 1].isSpace() &&
                   text[i + 1].isSpace()) {
            cut(i, 1);
            ++i;
        } else {
            ++i;
        }
    }
    cut(text.size(), 0);
    return numbers;
}

// A filled full-name column wins. Otherwise the given, middle and family parts are joined with
// spaces in that order, and failing those the organisation is used. An index past the row's end
// reads as empty.
QString nameOf(const QStringList& row, const Columns& columns) {
    if (columns.full >= 0) {
        const QString full = row.value(columns.full).simplified();
        if (!full.isEmpty()) return full;
    }
    QStringList parts;
    for (int c : columns.parts) {
        const QString part = row.value(c).simplified();
        if (!part.isEmpty()) parts.append(part);
    }
    if (!parts.isEmpty()) return parts.join(u' ');
    return columns.organisation >= 0 ? row.value(columns.organisation).simplified() : QString();
}

Columns guessColumns(const Table& table, QList<int>* phoneCandidates) {
    Columns columns;
    const int count = table.columnCount();
    if (count == 0) return columns;
    // Per column: valid numbers and filled cells in the first rows.
    QList<int> valid(count, 0);
    QList<int> filled(count, 0);
    // Only the first 500 rows are sampled. A cell counts as valid when it holds at least one valid
    // number.
    const qsizetype sample = std::min<qsizetype>(table.rows.size(), 500);
    for (qsizetype r = 0; r < sample; ++r)
        for (int c = 0; c < count && c < table.rows[r].size(); ++c) {
            const QString& cell = table.rows[r][c];
            if (cell.trimmed().isEmpty()) continue;
            ++filled[c];
            if (hasValidPhone(cell)) ++valid[c];
        }
    const bool anyValid = std::any_of(valid.cbegin(), valid.cend(), [](int n) { return n > 0; });

    // Numbers: the titled columns that hold some (or all of them when no column holds any), and
    // the untitled ones mostly made of numbers; mobiles first, then the most numbers.
    QList<int> candidates;
    // A phone-titled column is a candidate when it holds a valid number, or when no column holds
    // any, so a file of only bad numbers still shows them. Any column, titled or not, is also a
    // candidate when at least half its filled cells are valid: 3 valid out of 6 filled qualifies,
    // 2 out of 5 does not.
    for (int c = 0; c < count; ++c) {
        const bool titled = table.hasHeader && isPhoneTitle(table.header[c]);
        const bool mostlyNumbers = valid[c] > 0 && valid[c] * 2 >= filled[c];
        if ((titled && (valid[c] > 0 || !anyValid)) || mostlyNumbers) candidates.append(c);
    }
    if (candidates.isEmpty()) {
        // Nothing looks like numbers: the best column to show the refusals on.
        const auto best = std::max_element(valid.cbegin(), valid.cend());
        // Without candidates, the column with the most valid numbers is taken, the first one on
        // ties. If none has a valid number, column 1 (the second) is taken when there are several
        // columns, else column 0.
        candidates.append(*best > 0 ? int(best - valid.cbegin()) : count == 1 ? 0 : 1);
    }
    const auto mobile = [&](int c) { return table.hasHeader && isMobileTitle(table.header[c]); };
    // Mobile-titled columns go first. With a header, stable sorting keeps the file order among the
    // rest; without a header, columns are ordered by valid count, then by file order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        if (mobile(a) != mobile(b)) return mobile(a);
        if (table.hasHeader) return false;  // titled files keep their order
        return valid[a] > valid[b];
    });
    columns.phones = candidates;
    // The list offered for ticking starts with the candidates in their order, followed by every
    // other column in file order.
    if (phoneCandidates) {
        // Every column may be ticked: the likely ones first.
        *phoneCandidates = candidates;
        for (int c = 0; c < count; ++c)
            if (!candidates.contains(c)) phoneCandidates->append(c);
    }

    // The name: by the titles, else the first other column of words.
    if (table.hasHeader) {
        // Phone candidates are never names, and only the first column of each kind is kept.
        int given = -1, middle = -1, family = -1, other = -1;
        for (int c = 0; c < count; ++c) {
            if (candidates.contains(c)) continue;
            const auto first = [c](int& slot) {
                if (slot < 0) slot = c;
            };
            switch (nameTitle(table.header[c])) {
                case NameTitle::full:
                    first(columns.full);
                    break;
                case NameTitle::given:
                    first(given);
                    break;
                case NameTitle::middle:
                    first(middle);
                    break;
                case NameTitle::family:
                    first(family);
                    break;
                case NameTitle::organisation:
                    first(columns.organisation);
                    break;
                case NameTitle::other:
                    first(other);
                    break;
                case NameTitle::none:
                    break;
            }
        }
        // "Nom" beside "Prénom" is the family name; alone it is the whole name.
        if (given < 0 && middle < 0 && columns.full < 0 && family >= 0) {
            columns.full = family;
            family = -1;
        }
        // Parts are joined later in this order, given, middle, family, whatever their order in the
        // file.
        for (int c : {given, middle, family})
            if (c >= 0) columns.parts.append(c);
        // A title that only mentions a name is used when nothing more specific was found.
        if (!columns.hasName() && other >= 0) columns.full = other;
        // When the titles give no name, the content test used for files without a header follows.
        if (columns.hasName()) return columns;
    }
    // The first non-candidate column in which at least half the filled cells of the first 200 rows
    // contain a letter becomes the whole name; 5 cells with letters out of 10 filled is enough. If
    // there is none, no name column is set, and analyse names each entry after its number.
    const qsizetype words = std::min<qsizetype>(table.rows.size(), 200);
    for (int c = 0; c < count; ++c) {
        if (candidates.contains(c)) continue;
        qsizetype letters = 0;
        qsizetype cells = 0;
        for (qsizetype r = 0; r < words; ++r) {
            const QString cell = table.rows[r].value(c).trimmed();
            if (cell.isEmpty()) continue;
            ++cells;
            if (std::any_of(cell.cbegin(), cell.cend(), [](QChar ch) { return ch.isLetter(); }))
                ++letters;
        }
        if (cells > 0 && letters * 2 >= cells) {
            columns.full = c;
            break;
        }
    }
    return columns;
}

Analysis analyse(const Table& table, const Columns& columns, const QSet<QString>& existing,
                 const Progress& progress) {
    Analysis result;
    QSet<QString> seen;
    const auto refuse = [&result, &table](qsizetype row, const QString& value,
                                          const QString& reason) {
        ++result.invalid;
        if (result.problems.size() < Analysis::keptProblems)
            result.problems.append({table.lines.value(row), shown(value), reason});
    };
    const QString nameTooLong = QStringLiteral("Nom trop long (100 caractères au plus)");
    const QString numberTooLong = QStringLiteral("Numéro trop long (40 caractères au plus)");
    // Every name column is checked for length, whether or not nameOf would use it for this row.
    QList<int> nameColumns = columns.parts;
    if (columns.full >= 0) nameColumns.append(columns.full);
    if (columns.organisation >= 0) nameColumns.append(columns.organisation);
    for (qsizetype r = 0; r < table.rows.size(); ++r) {
        // Progress counts rows and is reported once every kProgressEvery rows.
        if (r % kProgressEvery == 0) report(progress, r, table.rows.size());
        const QStringList& row = table.rows[r];
        // A field too long for what it holds is refused before anything is done with it.
        const auto longName = std::find_if(nameColumns.cbegin(), nameColumns.cend(), [&](int c) {
            return row.value(c).size() > maxFieldLength;
        });
        // An overlong field refuses the whole row once, and none of its numbers is read.
        if (longName != nameColumns.cend()) {
            refuse(r, row.value(*longName), nameTooLong);
            continue;
        }
        const auto longCell =
            std::find_if(columns.phones.cbegin(), columns.phones.cend(),
                         [&](int c) { return row.value(c).size() > maxFieldLength; });
        if (longCell != columns.phones.cend()) {
            refuse(r, row.value(*longCell), numberTooLong);
            continue;
        }
        QStringList numbers;
        // Numbers are gathered from every phone column in the order of columns.phones, which also
        // sets the order of the entry suffixes.
        for (int c : columns.phones) numbers += splitNumbers(row.value(c));
        const QString name = nameOf(row, columns);
        if (numbers.isEmpty()) {
            // A row with nothing of a contact, or the totals a spreadsheet added, is no contact.
            if (name.isEmpty() || isTotalsRow(row))
                ++result.skipped;
            else
                refuse(r, QString(), QStringLiteral("Numéro manquant"));
            continue;
        }
        // A totals row that does hold numbers is skipped only when none of them is valid, so such
        // a row with a valid number still yields entries.
        if (isTotalsRow(row) && std::none_of(numbers.cbegin(), numbers.cend(), isValidPhone)) {
            ++result.skipped;
            continue;
        }
        QSet<QString> inRow;
        int index = 0;
        for (const QString& written : numbers) {
            // Each number is tested in turn for length, then scientific notation, then whether it
            // has a canonical form. A refused number does not stop the others in the same row.
            if (written.size() > phone::maxLength) {
                refuse(r, written, numberTooLong);
                continue;
            }
            const QString number = phone::clean(written);
            if (phone::isScientific(number)) {
                refuse(r, number, phone::scientificNotice());
                continue;
            }
            const auto key = phone::canonical(number);
            if (!key) {
                refuse(r, number, QStringLiteral("Numéro invalide"));
                continue;
            }
            // The canonical key makes two spellings of one number into duplicates. A repeat within
            // a row is dropped without being counted anywhere.
            if (inRow.contains(*key)) continue;  // the same number twice on one contact
            inRow.insert(*key);
            // index counts every distinct number of the row, including ones already present. So a
            // contact whose first number is already known gets its second number added as 'Name
            // (2)'.
            ++index;
            // seen holds the keys added earlier in this analysis, so a number that appears on two
            // rows is added once and counted as already present the second time.
            if (existing.contains(*key) || seen.contains(*key)) {
                ++result.alreadyPresent;
                continue;
            }
            const QString entryName =
                name.isEmpty() ? number
                : index == 1   ? name
                               : QStringLiteral("%1 (%2)").arg(name, QString::number(index));
            // The length is measured in code points, and a suffix can push a name past the limit.
            // In that case only this number is refused, and its key stays out of seen, so a later
            // row with the same number can still be added.
            if (sms::codePoints(entryName) > maxNameLength) {
                refuse(r, entryName, nameTooLong);
                continue;
            }
            seen.insert(*key);
            result.entries.append({entryName, number});
        }
    }
    // A final report takes progress to its end, even with no rows or when the last row fell
    // between two reports.
    report(progress, table.rows.size(), table.rows.size());
    return result;
}

}  // namespace contactfile
