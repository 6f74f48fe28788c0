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

// The rows of a file in columns. A vCard becomes two columns, the name and the number, one row
// per mobile number.
struct Table {
    enum class Format { csv, vcard };
    Format format = Format::csv;
    QString encoding;        // "UTF-8", "UTF-16" or "Windows-1252"
    QChar separator;         // CSV: ',', ';' or '\t'
    bool hasHeader = false;  // CSV: the first line names the columns
    QStringList header;      // a title per column (the file's, or "Colonne N")
    QStringList firstLine;   // CSV: the cells of the file's first line, and where it is
    qint32 firstLineNumber = 1;
    QList<QStringList> rows;
    QList<qint32> lines;  // the file line where each row starts
    int nameColumn = -1;  // guessed; -1: none, the number serves as the name
    int phoneColumn = -1;

    int columnCount() const { return int(header.size()); }
};

// Text from bytes: UTF-8 (with or without its BOM), UTF-16 with its BOM, else Windows-1252.
// `encoding` receives the name of the one used.
QString decode(const QByteArray& bytes, QString* encoding = nullptr);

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

// What importing the table with the chosen columns would do.
struct Entry {
    QString name;
    QString phone;  // as written in the file
};
struct Problem {
    qint32 line = 0;
    QString value;  // the number as written (or the name when it is the name that is refused)
    QString
        reason;  // "Numéro invalide", "Numéro manquant", "Nom trop long (100 caractères au plus)"
};
struct Analysis {
    QList<Entry> entries;          // valid numbers not present yet, in the file's order, once each
    qsizetype invalid = 0;         // rows refused
    qsizetype alreadyPresent = 0;  // numbers the account has, or that came earlier in the file
    QList<Problem> problems;       // the first `keptProblems` refused rows
    static constexpr qsizetype keptProblems = 5;
    qsizetype valid() const { return entries.size(); }
};
// `existing`: the account's numbers in canonical form (phone::canonical). An empty name takes
// the number as written; names are trimmed with their inner whitespace reduced to one space.
Analysis analyse(const Table& table, int nameColumn, int phoneColumn, const QSet<QString>& existing,
                 const Progress& progress = {});

// Takes the first line as the columns' titles, or as a row of contacts (CSV only), and guesses
// the columns again.
void setHeader(Table& table, bool header);

// The column guesses of a table: the number column holds the most valid numbers, the name
// column is named so in the header, else the first other column of words.
int guessPhoneColumn(const Table& table);
int guessNameColumn(const Table& table, int phoneColumn);

}  // namespace contactfile
