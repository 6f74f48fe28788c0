#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <optional>

// Reads a server date-time text (ISO-8601 forms):
//   date      YYYY-MM-DD or YYYYMMDD, the year with up to six digits and an optional sign;
//   time      after "T", "t" or a space: HH, HH:MM or HH:MM:SS, colons optional, an optional
//             fraction of a second after "." or ",";
//   zone      after a time, with or without a space: "Z", "z", ±HH, ±HHMM or ±HH:MM.
// A text with a zone denotes that instant (returned in UTC); without one it is a wall-clock
// time in the local time zone. Any other text is no date at all; this never throws.
std::optional<QDateTime> parseDateTime(QStringView text);

// Whether a credit validity text lies strictly before `now`. An absent or unreadable text has
// not expired.
bool hasExpired(const std::optional<QString>& expiry, const QDateTime& now);
