#pragma once

#include <QStringList>

class QTextStream;

// The server's command line for its credit packs, on the database of a data directory (which
// may be in use by a running server):
//   vantiro-server packs list
//   vantiro-server packs add --credits N --price-ar N --days N
//   vantiro-server packs retire ID
// with --data-dir DIR or --database URL (or VANTIRO_DATA_DIR, VANTIRO_DATABASE_URL) as for the
// server. `arguments` are those after "packs". Answers the process's exit code: 0 done, 1 the
// command failed, 2 the command line is wrong.
int runPackCommand(const QStringList& arguments, QTextStream& out, QTextStream& err);
