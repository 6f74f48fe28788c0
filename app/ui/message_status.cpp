/*
 * Maps a message status to its theme colour by exact, case-sensitive match, and shortens text for
 * display.
 */
#include "ui/message_status.h"

#include "ui/theme.h"

QColor statusColour(const QString& status) {
    if (status == QLatin1String("delivered")) return Theme::success;
    if (status == QLatin1String("failed")) return Theme::failure;
    if (status == QLatin1String("sent")) return Theme::brand;
    if (status == QLatin1String("pending")) return Theme::statusPending;
    return Theme::statusOther;
}

// With limit 4, "abcdef" gives "abcd…"; a text of exactly 4 units comes back unchanged.
QString cutText(const QString& text, qsizetype limit) {
    return text.size() > limit ? text.left(limit) + QStringLiteral("…") : text;
}
