#pragma once

#include <QList>
#include <QString>

// Length limits counted as the server counts them: in code points (an emoji is one character,
// never two UTF-16 units), and edits that never cut a character in half.

// Where each user-perceived character (grapheme) of `text` ends.
QList<qsizetype> graphemeEnds(const QString& text);

// "n/max", n counted in code points.
QString lengthCounter(const QString& text, qsizetype max);

// What an edit that turned `before` into `after` leaves under a limit of `max` code points: of
// what the edit added, only the whole characters that fit; the text around the edit stays (or
// `before` when that alone is already too long). `caret` is where the caret goes: after what was
// kept.
struct FittedEdit {
    QString text;
    qsizetype caret = 0;
};
FittedEdit fitEdit(const QString& before, const QString& after, qsizetype max);
