/*
 * Checks the contacts file reader at the level of its functions. parse (bytes) or read (a path)
 * builds a Table holding the format, separator, encoding, header, rows with their file lines and
 * the guessed columns. analyse then takes that Table, a choice of columns and the numbers the
 * account already holds, and returns an Analysis of kept entries, problems and counts. The
 * data-driven slots push byte strings or fixture files through both steps and compare the entries
 * as "name|phone" strings. Other slots cover setHeader, splitNumbers, the refusal text carried by
 * Error, and the Stopped exception raised when the progress callback returns false.
 */
#include <QTemporaryDir>
#include <QtTest>

#include "utils/contact_file.h"

using namespace contactfile;

namespace {

// "name|phone" of each entry the analysis keeps, with the guessed columns.
QStringList entriesOf(const Analysis& analysis) {
    QStringList out;
    // Joining with '|' lets a whole list of entries be checked in one QCOMPARE, and a failure then
    // shows every pair. An analysis with no entries gives an empty list.
    for (const Entry& e : analysis.entries) out.append(e.name + u'|' + e.phone);
    return out;
}

// Puts the two-byte order mark FF FE in front, then appends the string's UTF-16 code units as they
// lie in memory. size() * 2 is the byte count because each QChar is two bytes; for example "Nom"
// gives 2 + 6 = 8 bytes.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    bytes.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return bytes;
}

}  // namespace

// The contacts file parser on small files: separators, encodings, byte order marks, quoted
// fields, header lines, vCard folding and several numbers, and the files it refuses.
class TestContactFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives raw bytes and what the reader must detect: format, encoding and header. It
    // also gives the entries kept with the guessed columns and how many numbers were refused.
    void readsFiles_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("format");  // "csv ;" (with its separator), "vcard"
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("header");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("invalid");

        // One expectation shared by three rows that hold the same two contacts in different
        // layouts. The phone keeps the spacing written in the file.
        const QStringList rakotoSoa{"Rakoto|034 12 345 67", "Soa|0321234567"};
        // The titles on the first line are recognised as a header, so that line is not read as a
        // contact.
        QTest::newRow("comma, header")
            << QByteArray("Nom,Téléphone\nRakoto,034 12 345 67\nSoa,0321234567\n") << "csv ,"
            << "UTF-8" << true << rakotoSoa << 0;
        // CRLF line ends must not leave a carriage return on the phone. With no titles on the
        // first line, both lines are contacts.
        QTest::newRow("semicolon, CRLF, no header")
            << QByteArray("Rakoto;034 12 345 67\r\nSoa;0321234567\r\n") << "csv ;"
            << "UTF-8" << false << rakotoSoa << 0;
        // The number column comes first and the last line has no newline; the name and phone
        // columns are still told apart, by title or by content.
        QTest::newRow("tab, number first")
            << QByteArray("Numéro\tNom\n034 12 345 67\tRakoto\n0321234567\tSoa") << "csv \t"
            << "UTF-8" << true << rakotoSoa << 0;
        // The UTF-8 order mark is dropped before the first title, so "Nom" is still recognised and
        // the encoding is still reported as UTF-8.
        QTest::newRow("UTF-8 with BOM, accents")
            << QByteArray("\xEF\xBB\xBFNom;Téléphone\nHéry Rasoanaivo;0331234567\n") << "csv ;"
            << "UTF-8" << true << QStringList{"Héry Rasoanaivo|0331234567"} << 0;
        // Bytes that are not valid UTF-8 make the reader report Windows-1252. The expected name
        // shows how those single bytes must come out as text.
        QTest::newRow("Windows-1252")
            << QByteArray("Nom;T\xE9l\xE9phone\nH\xE9ry \x96 \x80uro;0331234567\n") << "csv ;"
            << "Windows-1252" << true << QStringList{"Héry – €uro|0331234567"} << 0;
        // Built at run time by utf16le. The encoding is expected to be reported as plain "UTF-16".
        QTest::newRow("UTF-16 with BOM")
            << utf16le(QStringLiteral("Nom\tTéléphone\r\nNirina\t+261 34 00 000 01\r\n"))
            << "csv \t"
            << "UTF-16" << true << QStringList{"Nirina|+261 34 00 000 01"} << 0;
        // Quoting rules: a comma inside quotes stays in the field and a doubled quote becomes one.
        // A new line inside quotes is kept in the cell but comes out as a space in the kept name.
        QTest::newRow("quoted: comma, quote, new line")
            << QByteArray(
                   "name,phone\n\"Rakoto, Jean\",0341234567\n\"Le \"\"Chef\"\"\nSoa\","
                   "\"032 12 345 67\"\n")
            << "csv ,"
            << "UTF-8" << true
            << QStringList{"Rakoto, Jean|0341234567", "Le \"Chef\" Soa|032 12 345 67"} << 0;
        // With no text column, each number doubles as the name. No header is taken because the
        // first line is itself a number.
        QTest::newRow("only numbers: the number is the name")
            << QByteArray("0341234567\n0321234567\n") << "csv ,"
            << "UTF-8" << false << QStringList{"0341234567|0341234567", "0321234567|0321234567"}
            << 0;
        // Titles the reader may not know; Client, not Ville, must become the name, and Mobile must
        // become the phone.
        QTest::newRow("unknown titles over numbers")
            << QByteArray("Client;Mobile;Ville\nRabe;0341234567;Tana\nRaso;0331234567;Toamasina\n")
            << "csv ;"
            << "UTF-8" << true << QStringList{"Rabe|0341234567", "Raso|0331234567"} << 0;
        // invalid is 2: "Bad;12345" has a number that is too short, and "NoNumber" has none. The
        // blank line and ";;" are dropped without being counted, and the extra third field on
        // Rakoto's line is ignored.
        QTest::newRow("blank lines, ragged rows, invalid numbers")
            << QByteArray("Nom;Téléphone\n\nRakoto;034 12 345 67;extra\n;;\nBad;12345\nNoNumber\n")
            << "csv ;"
            << "UTF-8" << true << QStringList{"Rakoto|034 12 345 67"} << 2;
        // The only line has no newline and ends with a separator; it still gives exactly one
        // entry.
        QTest::newRow("no newline at the end, trailing separator")
            << QByteArray("Rakoto;0341234567;") << "csv ;"
            << "UTF-8" << false << QStringList{"Rakoto|0341234567"} << 0;

        // A line that starts with a space continues the one before, so FN reads "Rakoto
        // Andrianaivo". The second card has no FN, so its name is built from N as prefix, given
        // name, family name. Of the first card's numbers, the two mobiles are kept (the second
        // with " (2)"), including the grouped item1.TEL. The WORK landline is the single invalid
        // number, and the HOME line repeats the first mobile's number and adds no entry.
        QTest::newRow("vCard 3.0, folded, two mobiles and a landline")
            << QByteArray(
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Rakoto And\r\n rianaivo\r\n"
                   "N:Andrianaivo;Rakoto;;;\r\nTEL;TYPE=CELL:034 12 345 67\r\n"
                   "TEL;TYPE=WORK:020 22 123 45\r\nitem1.TEL;TYPE=CELL:+261 32 11 223 34\r\n"
                   "TEL;TYPE=HOME:0341234567\r\nEND:VCARD\r\n"
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Rasoa;Voahangy;;Mme;\r\n"
                   "TEL:0331234567\r\nEND:VCARD\r\n")
            << "vcard"
            << "UTF-8" << false
            << QStringList{"Rakoto Andrianaivo|034 12 345 67",
                           "Rakoto Andrianaivo (2)|+261 32 11 223 34",
                           "Mme Voahangy Rasoa|0331234567"}
            << 1;
        // The name holds "%1". It must come out unchanged in both entries, including the one that
        // gets the " (2)" suffix.
        QTest::newRow("vCard, two mobiles, a percent sign in the name")
            << QByteArray(
                   "BEGIN:VCARD\nVERSION:3.0\nFN:Promo%1\nTEL;TYPE=CELL:0341234567\n"
                   "TEL;TYPE=CELL:0321234567\nEND:VCARD\n")
            << "vcard"
            << "UTF-8" << false << QStringList{"Promo%1|0341234567", "Promo%1 (2)|0321234567"} << 0;
        // vCard 4.0 forms: the "tel:" prefix and the quoted TYPE list must not get into the
        // number, and the backslash before the comma is removed. The card with only an EMAIL
        // counts as one invalid contact.
        QTest::newRow("vCard 4.0, tel: URI, escapes, no number")
            << QByteArray(
                   "BEGIN:VCARD\nVERSION:4.0\nFN:Société Fanja\\, Tana\n"
                   "TEL;VALUE=uri;TYPE=\"cell,voice\":tel:+261-34-12-345-67\nEND:VCARD\n"
                   "BEGIN:VCARD\nVERSION:4.0\nFN:Sans numéro\nEMAIL:a@b.mg\nEND:VCARD\n")
            << "vcard"
            << "UTF-8" << false << QStringList{"Société Fanja, Tana|+261-34-12-345-67"} << 1;
        // The quoted-printable FN continues onto the next line through its trailing '='; the name
        // is expected to read "Héry Rabe". The base64 PHOTO's continuation line must not be read
        // as a field. The second card has no name, so it falls back to the first ORG component.
        QTest::newRow("vCard 2.1, quoted-printable, photo, organisation")
            << QByteArray(
                   "BEGIN:VCARD\nVERSION:2.1\n"
                   "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:H=C3=A9ry=20Ra=\nbe\n"
                   "PHOTO;ENCODING=BASE64;TYPE=JPEG:/9j/4AAQSkZJRgABAQ\n"
                   " AAAQABAAD/2wBDAAgGBgcGBQgHBwcJCQgKDBQNDAsLDBkSEw8U\n"
                   "TEL;CELL;PREF:0341234567\nEND:VCARD\n"
                   "BEGIN:VCARD\nVERSION:2.1\nORG:Boutique Zo;Ventes\n"
                   "TEL;CELL:0321234567\nEND:VCARD")
            << "vcard"
            << "UTF-8" << false << QStringList{"Héry Rabe|0341234567", "Boutique Zo|0321234567"}
            << 0;
    }
    // Parses the bytes and checks what was detected. It then analyses with the guessed columns and
    // an empty list of account numbers, so a repeated number can only come from within the file
    // itself.
    void readsFiles() {
        QFETCH(QByteArray, file);
        QFETCH(QString, format);
        QFETCH(QString, encoding);
        QFETCH(bool, header);
        QFETCH(QStringList, entries);
        QFETCH(int, invalid);
        const Table table = parse(file);
        if (format == QLatin1String("vcard")) {
            QCOMPARE(table.format, Table::Format::vcard);
        } else {
            QCOMPARE(table.format, Table::Format::csv);
            // format.back() is the separator character written after "csv " in the data row; for
            // example "csv \t" gives a tab.
            QCOMPARE(table.separator, format.back());
        }
        QCOMPARE(table.encoding, encoding);
        QCOMPARE(table.hasHeader, header);
        // Passing table.columns analyses exactly what the reader guessed, as the preview does
        // before any change by the user.
        const Analysis analysis = analyse(table, table.columns, {});
        QCOMPARE(entriesOf(analysis), entries);
        QCOMPARE(analysis.invalid, invalid);
    }

    // Files as the usual exporters write them (tests/app/fixtures/contacts): every contact with
    // its name and each of its numbers, the numbers that fail the rule counted, rows that hold
    // no contact (empty, totals) left out.
    void readsExportersFiles_data() {
        // Each fixture file name is resolved against VANTIRO_CONTACT_FIXTURES in the test slot.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("format");  // as in readsFiles
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QStringList>("problems");  // "line value — reason"
        // Reason shared by several rows. A problem with no value renders as "line  — reason", with
        // two spaces, as in the first row.
        const QString invalid = QStringLiteral("Numéro invalide");
        QTest::newRow("address book, older layout")
            << "address-book-older.csv"
            << "csv ,"
            << "UTF-8"
            << QStringList{"Hery Rabe|034 12 345 67", "Hery Rabe (2)|033 12 345 67",
                           "Voahangy Rasoa|+261 32 11 223 34", "Boutique Zo|0341111111"}
            << QStringList{"5  — Numéro manquant"};
        // The first number is expected exactly as "341234567": the entry keeps the value as it
        // stands in the file.
        QTest::newRow("address book, current layout")
            << "address-book-current.csv"
            << "csv ,"
            << "UTF-8"
            << QStringList{"Fanja Lalao Razafy|341234567",
                           "Fanja Lalao Razafy (2)|+261 (0)33 98 765 43", "Tiana|032 44 555 66",
                           "Hôtel Colbert|038 11 222 33"}
            << QStringList{"4 020 22 123 45 — " + invalid};
        QTest::newRow("mail program, business, home and mobile phones")
            << "mail-program-a.csv"
            << "csv ,"
            << "UTF-8"
            << QStringList{"Rivo Rakotondrabe|034 12 000 01", "Rivo Rakotondrabe (2)|033 12 000 01",
                           "Lova Nirina Randria|+261341200002", "Société Fanilo|032 12 000 03"}
            << QStringList{"2 020 22 123 45 — " + invalid};
        QTest::newRow("mail program, French titles")
            << "mail-program-b.csv"
            << "csv ,"
            << "UTF-8" << QStringList{"Mamy Rajaona|034 12 000 04", "Zo Ravelo|0331200005"}
            << QStringList{};
        // A number the spreadsheet turned into scientific notation gets its own reason, asking the
        // user to type it again as text, rather than the plain invalid one.
        QTest::newRow("spreadsheet: ';', Windows-1252, numbers it changed, totals")
            << "spreadsheet-fr.csv"
            << "csv ;"
            << "Windows-1252"
            << QStringList{"Héry Rasoanaivo|341200006", "Noëline Rakoto|034 12 000 07",
                           "Noëline Rakoto (2)|033 12 000 08"}
            << QStringList{
                   "3 2,61341E+11 — Numéro abîmé par le tableur (notation scientifique) : "
                   "ressaisissez-le en texte"};
        // Two numbers in one cell give two entries, the second named with " (2)". The quoted name
        // with a comma stays one field.
        QTest::newRow("spreadsheet: ',', UTF-8, two numbers in a cell")
            << "spreadsheet-en.csv"
            << "csv ,"
            << "UTF-8"
            << QStringList{"Fidy Rakotoarisoa|034 12 000 09", "Ando, Tahina|0321200010",
                           "Ando, Tahina (2)|0331200011"}
            << QStringList{};
        QTest::newRow("spreadsheet: tab, UTF-16")
            << "spreadsheet-utf16.txt"
            << "csv \t"
            << "UTF-16"
            << QStringList{"Rajaonarivelo Tsiory|+261 34 12 000 12", "Ny Aina|0321200013"}
            << QStringList{};
        // The first line of this file names the separator; whatWhatThePreviewTells checks that it
        // is not taken as a row.
        QTest::newRow("sep= line") << "sep-line.csv"
                                   << "csv ;"
                                   << "UTF-8" << QStringList{"Rova|034 12 000 14"} << QStringList{};
        // Lines that are not UTF-8 are read on their own in another encoding, while the file as a
        // whole is still reported as UTF-8.
        QTest::newRow("UTF-8 with lines in Windows-1252")
            << "mixed-encodings.csv"
            << "csv ;"
            << "UTF-8"
            << QStringList{"Héry Rasoa|034 12 000 15", "Ténà Rabe|034 12 000 16",
                           "Andrianaivo Mendrika|0331200017", "Fenitra Noël|0321200018",
                           "Zoé|0381200019"}
            << QStringList{};
        QTest::newRow("vCard 2.1, quoted-printable, a landline beside a mobile")
            << "phone-2.1.vcf"
            << "vcard"
            << "UTF-8" << QStringList{"Hélène Rakotomalala|+261341200020", "Mirana|033-12-000-21"}
            << QStringList{"1 0202212345 — " + invalid};
        QTest::newRow("vCard 3.0, grouped numbers, folded photo")
            << "phone-3.0.vcf"
            << "vcard"
            << "UTF-8"
            << QStringList{"Koto Ratsimba|+261 34 12 000 22", "Koto Ratsimba (2)|032 12 000 23",
                           "Épicerie Soa|0381200024"}
            << QStringList{"1 12345 — " + invalid};
    }
    // Unlike readsFiles, this goes through read, so the path is opened from disk, then analysed
    // with no account numbers.
    void readsExportersFiles() {
        QFETCH(QString, file);
        QFETCH(QString, format);
        QFETCH(QString, encoding);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, problems);
        const Table table = read(QStringLiteral(VANTIRO_CONTACT_FIXTURES "/") + file);
        // Rebuilds the same "csv X" or "vcard" key as the data, so one comparison covers both the
        // format and the separator.
        QCOMPARE(table.format == Table::Format::vcard ? QStringLiteral("vcard")
                                                      : QStringLiteral("csv ") + table.separator,
                 format);
        QCOMPARE(table.encoding, encoding);
        const Analysis analysis = analyse(table, table.columns, {});
        QCOMPARE(entriesOf(analysis), entries);
        QStringList told;
        for (const Problem& p : analysis.problems)
            told.append(QStringLiteral("%1 %2 — %3").arg(p.line).arg(p.value, p.reason));
        QCOMPARE(told, problems);
        // Every refusal here is also listed, because these files have fewer than the five problems
        // the list keeps (see previewCounts).
        QCOMPARE(analysis.invalid, problems.size());
    }

    // Lines of a UTF-8 file that are not UTF-8 are read as Windows-1252 one by one and named;
    // Excel's "sep=" line gives the separator and is no row; the columns of numbers are read
    // mobiles first, and a title naming a kind, a fax or a pager is no column of numbers.
    void whatThePreviewTells() {
        // otherEncodingLines lists the file lines, counted from 1, that were read in the other
        // encoding; otherEncodingCount is their number.
        const Table mixed = read(QStringLiteral(VANTIRO_CONTACT_FIXTURES "/mixed-encodings.csv"));
        QCOMPARE(mixed.otherEncodingLines, (QList<qint32>{3, 5}));
        QCOMPARE(mixed.otherEncodingCount, 2);
        const Table sep = read(QStringLiteral(VANTIRO_CONTACT_FIXTURES "/sep-line.csv"));
        QVERIFY(sep.separatorGiven);
        QCOMPARE(sep.header, (QStringList{"Nom", "Téléphone"}));
        // lines maps each row to its file line. The sep= line is 1 and the header is 2, so the two
        // rows are 3 and 4.
        QCOMPARE(sep.lines, (QList<qint32>{3, 4}));

        const Table mail = read(QStringLiteral(VANTIRO_CONTACT_FIXTURES "/mail-program-a.csv"));
        QStringList phones;
        // columns.phones and columns.parts hold indexes into header, in the order the reader uses
        // them.
        for (int c : mail.columns.phones) phones.append(mail.header[c]);
        QCOMPARE(phones, (QStringList{"Mobile Phone", "Home Phone", "Business Phone"}));
        QStringList names;
        for (int c : mail.columns.parts) names.append(mail.header[c]);
        QCOMPARE(names, (QStringList{"First Name", "Middle Name", "Last Name"}));
        // QList::value gives an empty string for an index out of range, so this comparison also
        // fails cleanly when no organisation column was guessed (-1).
        QCOMPARE(mail.header.value(mail.columns.organisation), QStringLiteral("Company"));
        // Every column can be ticked, the likely ones first.
        QCOMPARE(mail.phoneCandidates.size(), mail.columnCount());
        // phoneCandidates lists every column once, with the guessed phone columns in front in the
        // same order.
        QCOMPARE(mail.phoneCandidates.mid(0, 3), mail.columns.phones);

        const Table current =
            read(QStringLiteral(VANTIRO_CONTACT_FIXTURES "/address-book-current.csv"));
        phones.clear();
        for (int c : current.columns.phones) phones.append(current.header[c]);
        QCOMPARE(phones, (QStringList{"Phone 1 - Value", "Phone 2 - Value"}));

        // Unticking a column leaves its numbers out; one column of the user's choice is the name.
        Columns mobileOnly = mail.columns;
        // indexOf returns qsizetype, hence the cast to int. Only the mobile column is left ticked.
        mobileOnly.phones = {int(mail.header.indexOf(QStringLiteral("Mobile Phone")))};
        mobileOnly.parts.clear();
        // full names one single column. Since parts was cleared, the last name alone becomes the
        // name.
        mobileOnly.full = int(mail.header.indexOf(QStringLiteral("Last Name")));
        // Only rows with a valid mobile number remain, each named by its last name alone.
        QCOMPARE(entriesOf(analyse(mail, mobileOnly, {})),
                 (QStringList{"Rakotondrabe|034 12 000 01", "Randria|+261341200002"}));
    }

    // Fields too long for what they hold are refused with their line before anything else is
    // done with them, the value shown cut; a cell of several numbers splits on " ::: ", " / ",
    // ';' and new lines, and nothing else.
    void longFieldsAndSplits() {
        // A name limit of 100 characters and a number limit of 40 are crossed by one character
        // each, on separate lines.
        QByteArray file("Nom;Téléphone\n");
        file += QByteArray(201, 'n') + ";0341234567\n";               // line 2
        file += "Rabe;" + QByteArray(201, '3') + "\n";                // line 3
        file += "Soa;\"0331234567\n" + QByteArray(41, '1') + "\"\n";  // lines 4-5
        file += "Zo;034 12 345 68\n";                                 // line 6
        // The refusals are expected with their own lines, while the rows that are within the
        // limits are still kept.
        const Table table = parse(file);
        const Analysis a = analyse(table, table.columns, {});
        QCOMPARE(entriesOf(a), (QStringList{"Soa|0331234567", "Zo|034 12 345 68"}));
        QStringList problems;
        for (const Problem& p : a.problems)
            problems.append(
                QStringLiteral("%1 %2 %3").arg(p.line).arg(p.value.size()).arg(p.reason));
        // Values longer than 60 are shown cut to 60 characters (59 plus an ellipsis, as in
        // previewCounts). The 41-digit number stays whole.
        QCOMPARE(problems, (QStringList{"2 60 Nom trop long (100 caractères au plus)",
                                        "3 60 Numéro trop long (40 caractères au plus)",
                                        "4 41 Numéro trop long (40 caractères au plus)"}));

        QCOMPARE(splitNumbers(QStringLiteral("034 12 345 67 ::: 033 12 345 67")),
                 (QStringList{"034 12 345 67", "033 12 345 67"}));
        QCOMPARE(splitNumbers(QStringLiteral("0341234567 / 0331234567;0321234567\r\n0381234567")),
                 (QStringList{"0341234567", "0331234567", "0321234567", "0381234567"}));
        // A slash with no spaces around it and a comma do not split a cell, so this stays one
        // value.
        QCOMPARE(splitNumbers(QStringLiteral("034/12/345/67, 033")),
                 (QStringList{"034/12/345/67, 033"}));
        // Pieces that are empty once trimmed are dropped, so a cell holding only separators gives
        // an empty list.
        QCOMPARE(splitNumbers(QStringLiteral(" ; :::  ")), QStringList{});
    }

    // Files that hold no contacts say so in a sentence, whatever they hold.
    void refusesWithAMessage_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("message");
        // The three messages keep apart an empty file, a file without contacts, and a file that is
        // not a contacts file at all.
        const QString empty = QStringLiteral("Le fichier est vide.");
        const QString none = QStringLiteral("Aucun contact trouvé dans ce fichier.");
        const QString unreadable = QStringLiteral(
            "Ce fichier n’est ni un CSV ni une vCard : choisissez un fichier .csv ou .vcf.");
        QTest::newRow("empty") << QByteArray() << empty;
        // Whitespace alone counts as an empty file, as do lines made only of separators (next
        // row).
        QTest::newRow("blank lines") << QByteArray(" \r\n\n\t\n") << empty;
        QTest::newRow("separators only") << QByteArray(";;;\n;;\r\n\t;\n") << empty;
        // Titles with no rows after them give a different message from an empty file.
        QTest::newRow("a header alone") << QByteArray("Nom;Téléphone\n") << none;
        QTest::newRow("a vCard without cards") << QByteArray("BEGIN:VCARD\nEND:VCARD\n") << none;
        // The length 16 is passed explicitly because the literal holds zero bytes, which would
        // otherwise end it early.
        QTest::newRow("binary") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << unreadable;
        QTest::newRow("control characters")
            << QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08 abc\x0b\x0c\x0e\x0f") << unreadable;
        // Explicit length for the same reason. This content gets its own message telling the user
        // to save the file as CSV.
        QTest::newRow("a spreadsheet") << QByteArray("PK\x03\x04\x14\0\0\0", 8)
                                       << QStringLiteral(
                                              "Les classeurs Excel ne sont pas lus directement : "
                                              "enregistrez-le au format CSV.");
    }
    // parse reports a refusal by throwing Error. QFAIL is reached only if nothing was thrown.
    void refusesWithAMessage() {
        QFETCH(QByteArray, file);
        QFETCH(QString, message);
        try {
            parse(file);
            QFAIL("the file was read");
        } catch (const Error& e) {
            QCOMPARE(e.message(), message);
        }
    }

    // The preview's counts: valid new numbers once each, the invalid ones with the first five
    // reasons and their lines, the numbers the account has (in any form) or that came earlier.
    void previewCounts() {
        // Eleven kinds of row build up the counts below; the trailing comments give each one's
        // file line.
        QByteArray file("Nom;Téléphone\n");
        file += "Rakoto;034 12 345 67\n";                // line 2, already in the account
        file += "Soa;0321234567\n";                      // 3
        file += "Soa bis;+261 32 12 345 67\n";           // 4, the same number again
        file += "Vide;\n";                               // 5
        file += "Court;12345\n";                         // 6
        file += "Fixe;020 22 123 45\n";                  // 7
        file += QByteArray(";0331234567\n");             // 8, no name: the number
        file += QByteArray(101, 'x') + ";0341111111\n";  // 9, name too long
        file += "Autre;abc\n";                           // 10
        file += "Encore;0\n";                            // 11, a sixth refusal
        file += "\"Multi\nligne\";0339999999\n";         // 12-13
        const Table table = parse(file);
        const Analysis a = analyse(table, table.columns, {QStringLiteral("+261341234567")});
        QCOMPARE(entriesOf(a), (QStringList{"Soa|0321234567", "0331234567|0331234567",
                                            "Multi ligne|0339999999"}));
        QCOMPARE(a.valid(), 3);
        QCOMPARE(a.alreadyPresent, 2);
        QCOMPARE(a.invalid, 6);
        QStringList problems;
        for (const Problem& p : a.problems)
            problems.append(QStringLiteral("%1 %2 %3").arg(p.line).arg(p.value, p.reason));
        QCOMPARE(problems,
                 (QStringList{"5  Numéro manquant", "6 12345 Numéro invalide",
                              "7 020 22 123 45 Numéro invalide",
                              "9 " + QString(59, u'x') + "… Nom trop long (100 caractères au plus)",
                              "10 abc Numéro invalide"}));
        // Other columns: no name column takes the numbers as names.
        Columns noName;
        noName.phones = table.columns.phones;
        QCOMPARE(entriesOf(analyse(table, noName, {})).first(),
                 QStringLiteral("034 12 345 67|034 12 345 67"));
    }

    // The header line can be taken back as a row of contacts and given again; the guesses follow.
    void headerLineCanBeToggled() {
        // Neither line looks like titles, so there is no header and the reader makes up "Colonne
        // N" titles.
        Table table = parse("Rakoto;0341234567\nSoa;0321234567\n");
        QVERIFY(!table.hasHeader);
        QCOMPARE(table.header, (QStringList{"Colonne 1", "Colonne 2"}));
        // Setting the header moves the first row into header and drops its line from lines.
        setHeader(table, true);
        QCOMPARE(table.header, (QStringList{"Rakoto", "0341234567"}));
        QCOMPARE(table.rows.size(), 1);
        QCOMPARE(table.lines, QList<qint32>{2});
        setHeader(table, false);
        QCOMPARE(table.rows.size(), 2);
        QCOMPARE(table.lines, (QList<qint32>{1, 2}));
        QCOMPARE(table.columns.phones, QList<int>{1});
        QCOMPARE(table.columns.full, 0);
    }

    void columnGuesses_data() {
        QTest::addColumn<QByteArray>("file");
        // full is the single name column (-1 when there is none), parts lists the name-part
        // columns, and phones lists the number columns in reading order.
        QTest::addColumn<int>("full");
        QTest::addColumn<QList<int>>("parts");
        QTest::addColumn<QList<int>>("phones");
        QTest::newRow("named columns")
            << QByteArray("Ville;Téléphone;Nom complet\nTana;0341234567;Rakoto\n") << 2
            << QList<int>{} << QList<int>{1};
        // A first-name column next to a name column gives parts in file order and no full column.
        QTest::newRow("first name and name: the parts")
            << QByteArray("Prénom,Nom,Mobile\nJean,Rakoto,0341234567\n") << -1 << QList<int>{0, 1}
            << QList<int>{2};
        // There is no header. The column of words becomes the name, and the small numbers 12 and
        // 13 are neither name nor phone.
        QTest::newRow("words over numbers")
            << QByteArray("12;0341234567;Rakoto\n13;0321234567;Soa\n") << 2 << QList<int>{}
            << QList<int>{1};
        // With no column of words there is no name column at all.
        QTest::newRow("no words") << QByteArray("0341234567;12\n") << -1 << QList<int>{}
                                  << QList<int>{0};
        // When no cell holds a valid number, the column whose title names a number is still taken
        // as phones.
        QTest::newRow("no valid number: the titled column")
            << QByteArray("Nom;Numéro\nRakoto;123\n") << 0 << QList<int>{} << QList<int>{1};
        // Both number columns are taken. Column 2 holds two valid mobiles while column 1 has a 020
        // landline, so column 2 is read first.
        QTest::newRow("no header, two columns of numbers: the fuller first")
            << QByteArray("Rabe;0201234567;0341234567\nSoa;0331234567;0321234567\n") << 0
            << QList<int>{} << QList<int>{2, 1};
    }
    void columnGuesses() {
        QFETCH(QByteArray, file);
        QFETCH(int, full);
        QFETCH(QList<int>, parts);
        QFETCH(QList<int>, phones);
        const Table table = parse(file);
        QCOMPARE(table.columns.phones, phones);
        QCOMPARE(table.columns.full, full);
        QCOMPARE(table.columns.parts, parts);
    }

    // Reading stops when its progress says so; a file over the limits is refused.
    void stopsAndLimits() {
        QByteArray big;
        // 20000 rows of the same number; the callback must be called at least twice during the
        // read.
        for (int i = 0; i < 20000; ++i) big += "Nom " + QByteArray::number(i) + ";0340000000\n";
        int reports = 0;
        // The callback returns true on its first call and false on its second, so parse throws
        // Stopped after the second report. qFatal ends the run if done ever goes past total.
        QVERIFY_THROWS_EXCEPTION(Stopped, parse(big, [&](qint64 done, qint64 total) {
                                     if (done > total) qFatal("progress beyond its total");
                                     return ++reports < 2;
                                 }));
        QCOMPARE(reports, 2);

        QByteArray tooMany;
        // Each row is 11 bytes, so the reserve covers the maxRows + 1 rows the loop below writes
        // (it runs while i <= maxRows).
        tooMany.reserve(int(maxRows + 1) * 11);
        for (qsizetype i = 0; i <= maxRows; ++i) tooMany += "0340000000\n";
        try {
            parse(tooMany);
            QFAIL("the file was read");
        } catch (const Error& e) {
            QVERIFY(e.message().startsWith(QStringLiteral("Trop de contacts")));
        }

        QTemporaryDir dir;
        QFile huge(dir.filePath(QStringLiteral("huge.csv")));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        // resize makes the file one byte over maxFileSize without the test writing any content.
        // read must refuse it by its size.
        QVERIFY(huge.resize(maxFileSize + 1));
        huge.close();
        try {
            read(huge.fileName());
            QFAIL("the file was read");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("Fichier trop volumineux (100 Mo au plus)."));
        }
        try {
            // A path that does not exist gives the message for a file that cannot be opened, again
            // as an Error.
            read(dir.filePath(QStringLiteral("absent.csv")));
            QFAIL("the file was read");
        } catch (const Error& e) {
            QCOMPARE(e.message(), QStringLiteral("Impossible d’ouvrir ce fichier."));
        }
    }
};

// These tests create no widgets, so a core application is enough.
QTEST_GUILESS_MAIN(TestContactFile)
#include "tst_contact_file.moc"
