#pragma once

#include <QColor>
#include <QString>

// The colour of a message's status, as the dashboard and the history show it: delivered green,
// failed red, sent orange, pending blue-grey, any other grey.
QColor statusColour(const QString& status);

// `text` cut to `limit` UTF-16 units, followed by "…" when it was longer.
QString cutText(const QString& text, qsizetype limit);
