#pragma once

#include <QStringList>

class Database;
class QTextStream;

// Moves an installation from its SQLite file to PostgreSQL:
//   vantiro-server copy-data --from sqlite:PATH --to postgresql://…
// creates the schema in the target (which must hold none of the platform's data), then copies
// every row in one transaction, ids kept (accounts keep their passwords, sessions their tokens)
// and each id sequence set past the largest id. The source is brought to the current schema
// first. Answers the process's exit code: 0 done, 1 the copy failed (the target holds no row
// of it), 2 the command line is wrong.
int runCopyData(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The copy itself, from an open source into an open target whose schema is current and whose
// tables are empty but for what the schema seeds. Answers the rows copied per table.
QList<QPair<QString, qint64>> copyData(Database& from, Database& to);
