#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Contacts read from a file: a spreadsheet's CSV or a phone's vCard export. Pure functions over
// bytes and texts (no widgets, no network), safe to run on a worker thread.
namespace contactfile {

// The largest file read, and the most rows kept (an account holds 200 000 contacts at most).
constexpr qint64 maxFileSize = 100 * 1024 * 1024;
constexpr qsizetype maxRows = 200000;
// The longest name the server keeps, in characters (code points).
constexpr qsizetype maxNameLength = 100;

// Told how far the work has gone (`done` of `total`); answers false to stop it.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// A file that cannot be read as contacts; `what()` is the text shown to the user.
class Error {
public:
    explicit Error(QString message) : m_message(std::move(message)) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};
// The work was stopped through its Progress.
struct Stopped {};

// Where a contact's name and numbers are read in a table's rows.
struct Columns {
    int full = -1;          // a full name ("Nom complet", "Display Name"), -1: none
    QList<int> parts;       // else given, middle and family names joined by a space
    int organisation = -1;  // else the company
    QList<int> phones;      // the numbers, read in this order (mobiles first)

    bool operator==(const Columns&) const = default;
    bool hasName() const { return full >= 0 || !parts.isEmpty() || organisation >= 0; }
};

// The rows of a file in columns. A vCard becomes two columns, the name and the numbers, one row
// per card (its numbers one per line in their cell).
struct Table {
    enum class Format { csv, vcard };
    Format format = Format::csv;
    QString encoding;  // "UTF-8", "UTF-16" or "Windows-1252"
    // A UTF-8 file with lines that are not: those lines (the first maxListedLines), read as
    // Windows-1252, and how many there are.
    QList<qint32> otherEncodingLines;
    qsizetype otherEncodingCount = 0;
    static constexpr qsizetype maxListedLines = 20;
    QChar separator;              // CSV: ',', ';' or '\t'
    bool separatorGiven = false;  // CSV: a first line "sep=;" named it
    bool hasHeader = false;       // CSV: the first line names the columns
    QStringList header;           // a title per column (the file's, or "Colonne N")
    QStringList firstLine;        // CSV: the cells of the file's first line, and where it is
    qint32 firstLineNumber = 1;
    QList<QStringList> rows;
    QList<qint32> lines;  // the file line where each row starts
    Columns guessed;      // the columns found by their titles and contents
    Columns columns;      // the columns read (the guess, or the user's choice)
    // The columns that may hold numbers, in the order they are read (mobiles first).
    QList<int> phoneCandidates;

    int columnCount() const { return int(header.size()); }
};

// Text from bytes: UTF-8 (with or without its BOM), UTF-16 with its BOM, else Windows-1252.
// `encoding` receives the name of the one used.
// A file that is UTF-8 except for some lines is read line by line: those lines as Windows-1252,
// listed in `otherLines` (the first Table::maxListedLines) and counted in `otherCount`.
QString decode(const QByteArray& bytes, QString* encoding = nullptr,
               QList<qint32>* otherLines = nullptr, qsizetype* otherCount = nullptr);

// Parsers of a decoded text. Throw Error for a text without contacts, Stopped when `progress`
// answered false.
Table parseCsv(const QString& text, const Progress& progress = {});
Table parseVCard(const QString& text, const Progress& progress = {});
// Either, from the bytes: a vCard when the text starts with BEGIN:VCARD, else CSV. Throws Error
// for an empty, binary or unreadable file.
Table parse(const QByteArray& bytes, const Progress& progress = {});
// The file at `path` (at most maxFileSize), read and parsed; progress counts read bytes then
// parsed characters, each half of the total.
Table read(const QString& path, const Progress& progress = {});

// The numbers of a cell: an address book joins those of one kind with " ::: ", people write
// " / " or ";" between them, or one per line.
QStringList splitNumbers(const QString& cell);

// The name a row gives with these columns: the full name, else the parts, else the company;
// "" when none is there.
QString nameOf(const QStringList& row, const Columns& columns);

// What importing the table with the chosen columns would do.
struct Entry {
    QString name;
    QString phone;  // as written in the file (invisible format characters left out)
};
struct Problem {
    qint32 line = 0;
    QString value;   // the number as written, or the name when it is the name that is refused
                     // (cut after 60 characters)
    QString reason;  // "Numéro invalide", "Numéro manquant", "Nom trop long (100 caractères au
                     // plus)", "Numéro trop long (40 caractères au plus)", the notice of a number
                     // in scientific notation
};
struct Analysis {
    QList<Entry> entries;          // valid numbers not present yet, in the file's order, once each
    qsizetype invalid = 0;         // numbers (or rows without one) refused
    qsizetype alreadyPresent = 0;  // numbers the account has, or that came earlier in the file
    qsizetype skipped = 0;         // rows with neither name nor number, rows of totals
    QList<Problem> problems;       // the first `keptProblems` refusals
    static constexpr qsizetype keptProblems = 5;
    qsizetype valid() const { return entries.size(); }
};
// The longest field read (a name, a cell of numbers), in characters, before anything else is
// done with it.
constexpr qsizetype maxFieldLength = 200;

// `existing`: the account's numbers in canonical form (phone::canonical). Each valid number of
// a row becomes an entry: the row's name for the first, "Name (2)", "Name (3)"… for the others;
// an empty name takes the number as written. Names are trimmed with their inner whitespace
// reduced to one space.
Analysis analyse(const Table& table, const Columns& columns, const QSet<QString>& existing,
                 const Progress& progress = {});

// Takes the first line as the columns' titles, or as a row of contacts (CSV only), and guesses
// the columns again.
void setHeader(Table& table, bool header);

// The columns of a table as its titles and contents suggest them.
Columns guessColumns(const Table& table, QList<int>* phoneCandidates = nullptr);

}  // namespace contactfile
