#pragma once

#include <QString>
#include <optional>

// A server date-time for display, in Madagascar time (UTC+3) whatever the machine's zone:
// "dd/MM/yyyy HH:mm:ss". A server text "2025-03-05 10:00:00" is read as UTC. Absent or ""
// gives "—"; a text that is not a date-time comes back exactly as given.
QString formatDateTime(const std::optional<QString>& value);

// The same instant for a file: "yyyy-MM-dd HH:mm" in Madagascar time, which every spreadsheet
// reads as one date whatever its language; "" when absent, the text itself when not a date-time.
QString formatDateTimeForFile(const std::optional<QString>& value);

// A Malagasy mobile number as the application shows it, "+261 34 12 345 67"; any other text as
// given.
QString formatPhone(const QString& number);

// A count with French digit grouping ("150 000").
QString formatCount(qint64 count);

// An amount in Ariary: French digit grouping, no decimals, then " Ar" ("1 500 000 Ar").
QString formatAr(qint64 amount);

// One canonical form of a phone number so that the same number typed differently is one
// recipient: a Malagasy mobile number in the server's canonical form (phone::canonical, every
// form it accepts, 00261 included); any other text with its separators removed, its national
// (0XXXXXXXXX) and 261XXXXXXXXX forms to +261….
QString normalizePhoneForDedup(const QString& value);
