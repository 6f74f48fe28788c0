#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct Contact;
struct Message;

// Files for spreadsheets: UTF-8 with its byte order mark (so that spreadsheet programs read the
// accents), semicolon-separated (what French spreadsheets expect), lines ending in CRLF, a cell
// quoted when it holds a semicolon, a quote, a line break or spaces at either end. A cell that a
// spreadsheet would take for a formula (it starts with '=', '+', '-', '@', a tab or a carriage
// return), and digits a spreadsheet would change as a number (a leading 0, more than 15 of
// them), are written after an apostrophe, which spreadsheets show as text and the import leaves
// out; numbers and phone numbers as the application shows them ("+261 34 12 345 67", text to
// every spreadsheet) are written as they are. Dates are "yyyy-MM-dd HH:mm", Madagascar time.
namespace csvexport {

QByteArray byteOrderMark();
// One line of cells, CRLF at its end, in UTF-8.
QByteArray line(const QStringList& cells);

// One cell as written in a line (quoted and protected as above).
QString cell(const QString& text);

// The contacts: "Nom;Téléphone", then one line per contact (its number as the application shows
// it); BOM included.
QByteArray contacts(const QList<Contact>& contacts);

// The history: its title line, then one line per message (the date in Madagascar time, the
// number, the text, the status as the page names it, the sender name, the parts).
QByteArray historyHeader();
QByteArray historyLine(const Message& message);

}  // namespace csvexport
