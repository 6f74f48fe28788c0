/*
 * Counts and trims text in code points as sms::codePoints counts them, and cuts only at grapheme
 * boundaries found by QTextBoundaryFinder.
 */
#include "utils/text_limit.h"

#include <QTextBoundaryFinder>

#include "protocol/sms_text.h"

QList<qsizetype> graphemeEnds(const QString& text) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) > 0) ends.append(position);
    return ends;
}

QString lengthCounter(const QString& text, qsizetype max) {
    return QStringLiteral("%1/%2").arg(sms::codePoints(text)).arg(max);
}

FittedEdit fitEdit(const QString& before, const QString& after, qsizetype max) {
    if (sms::codePoints(after) <= max) return {after, after.size()};
    // The edit is found as the longest common prefix and suffix of before and after. Only the
    // middle of after, which is what the edit inserted, is shortened.
    qsizetype prefix = 0;
    while (prefix < after.size() && prefix < before.size() && after[prefix] == before[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < after.size() - prefix && suffix < before.size() - prefix &&
           after[after.size() - 1 - suffix] == before[before.size() - 1 - suffix])
        ++suffix;
    // Back to a character boundary on both sides.
    while (prefix > 0 && after[prefix].isLowSurrogate()) --prefix;
    while (suffix > 0 && after[after.size() - suffix].isLowSurrogate()) --suffix;
    const QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    const QString head = after.left(prefix);
    const QString tail = after.right(suffix);
    const qsizetype room = max - sms::codePoints(head) - sms::codePoints(tail);
    qsizetype keep = 0;
    // Keeps the longest run of whole graphemes that fits in room. Example: with max 10 and head
    // plus tail at 8 code points, pasting "abc" gives room 2, keeps "ab" and puts the caret at
    // prefix + 2.
    for (const qsizetype end : graphemeEnds(inserted)) {
        if (sms::codePoints(inserted.left(end)) > room) break;
        keep = end;
    }
    const QString fitted = head + inserted.left(keep) + tail;
    // When head and tail alone exceed max, room is negative and nothing is kept; fitted is still
    // too long, so the edit is refused.
    if (sms::codePoints(fitted) > max) return {before, before.size()};
    return {fitted, prefix + keep};
}
