#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct Contact;
struct Message;

// Files for spreadsheets: UTF-8 with its byte order mark (so that spreadsheet programs read the
// accents), semicolon-separated (what French spreadsheets expect), lines ending in CRLF, a cell
// quoted when it holds a semicolon, a quote, a line break or spaces at either end.
namespace csvexport {

QByteArray byteOrderMark();
// One line of cells, CRLF at its end, in UTF-8.
QByteArray line(const QStringList& cells);

// The contacts: "Nom;Téléphone", then one line per contact; BOM included.
QByteArray contacts(const QList<Contact>& contacts);

// The history: its title line, then one line per message (the date in Madagascar time, the
// number, the text, the status as the page names it, the sender name, the parts).
QByteArray historyHeader();
QByteArray historyLine(const Message& message);

}  // namespace csvexport
