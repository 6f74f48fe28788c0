#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <algorithm>

// A real spreadsheet program as the judge of the files the application writes: LibreOffice Calc
// headless (Debian's libreoffice-calc-nogui, installed by ./dev deps for the tests) opens a CSV
// file as a user's spreadsheet would and saves it again, or shows what it read, cell by cell.
class Spreadsheet {
public:
    // One cell as the spreadsheet holds it: its type ("string", "float", "date", …, "" when
    // empty), the formula it evaluates ("" for none) and its text; a date's value.
    struct Cell {
        QString type;
        QString formula;
        QString text;
        QString dateValue;
    };
    using Rows = QList<QList<Cell>>;

    // `profileDir`: the program's own settings, kept for the test's run (its first start makes
    // them, which takes a few seconds).
    explicit Spreadsheet(const QString& profileDir) : m_profile(profileDir) {}

    static QString program() { return QStandardPaths::findExecutable(QStringLiteral("soffice")); }

    // Opens the ';'-separated UTF-8 file `csv` with the import language `language` (an LCID:
    // 1036 French, 1033 English) and reads what the spreadsheet made of every cell.
    Rows open(const QString& csv, int language, QString* error) const {
        const QString out = convert(csv, language, QStringLiteral("fods"), error);
        return out.isEmpty() ? Rows{} : readFlatDocument(out, error);
    }

    // Opens `csv` as `open` does, then saves it as CSV (the spreadsheet's own way of writing
    // it); answers the path of the saved file.
    QString openAndSave(const QString& csv, QString* error) const {
        return convert(csv, 1036, QStringLiteral("csv"), error);
    }

private:
    QString convert(const QString& csv, int language, const QString& format, QString* error) const {
        const QString outDir = QFileInfo(csv).absolutePath() + QStringLiteral("/spreadsheet-") +
                               format + QString::number(language);
        QDir().mkpath(outDir);
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        process.setProcessEnvironment(env);
        process.start(
            program(),
            {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(m_profile).toString(),
             QStringLiteral("--headless"), QStringLiteral("--norestore"),
             QStringLiteral("--infilter=CSV:59,34,76,1,,%1").arg(language),
             QStringLiteral("--convert-to"), format, QStringLiteral("--outdir"), outDir, csv});
        if (!process.waitForFinished(180000) || process.exitCode() != 0) {
            *error =
                QStringLiteral("the spreadsheet failed: ") + QString::fromUtf8(process.readAll());
            return {};
        }
        const QString out = outDir + u'/' + QFileInfo(csv).completeBaseName() + u'.' + format;
        if (!QFileInfo::exists(out)) {
            *error = QStringLiteral("the spreadsheet wrote nothing: ") +
                     QString::fromUtf8(process.readAll());
            return {};
        }
        return out;
    }

    static Rows readFlatDocument(const QString& path, QString* error) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read ") + path;
            return {};
        }
        const QString table = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
        const QString office = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
        Rows rows;
        QXmlStreamReader xml(&file);
        Cell* cell = nullptr;  // the cell being read (and its `copies` after it)
        int copies = 0;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement() && xml.namespaceUri() == table) {
                if (xml.name() == u"table-row") {
                    rows.append(QList<Cell>());
                } else if (xml.name() == u"table-cell" && !rows.isEmpty()) {
                    const auto attributes = xml.attributes();
                    Cell read;
                    read.type = attributes.value(office, QStringLiteral("value-type")).toString();
                    read.formula = attributes.value(table, QStringLiteral("formula")).toString();
                    read.dateValue =
                        attributes.value(office, QStringLiteral("date-value")).toString();
                    // A cell repeated by the document's compression stands for its copies.
                    const int repeated = std::clamp(
                        attributes.value(table, QStringLiteral("number-columns-repeated")).toInt(),
                        1, 64);
                    copies = repeated - 1;
                    for (int i = 0; i < repeated; ++i) rows.last().append(read);
                    cell = &rows.last()[rows.last().size() - repeated];
                }
            } else if (xml.isEndElement() && xml.namespaceUri() == table &&
                       xml.name() == u"table-cell" && cell) {
                for (int i = 1; i <= copies; ++i) cell[i].text = cell->text;
                cell = nullptr;
            } else if (xml.isCharacters() && cell && !xml.isWhitespace()) {
                cell->text += xml.text();
            }
        }
        if (xml.hasError()) *error = xml.errorString();
        // Empty cells at the end of a row and empty rows at the end say nothing.
        for (auto& row : rows)
            while (!row.isEmpty() && row.last().type.isEmpty() && row.last().text.isEmpty())
                row.removeLast();
        while (!rows.isEmpty() && rows.last().isEmpty()) rows.removeLast();
        return rows;
    }

    QString m_profile;
};
