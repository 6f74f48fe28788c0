#pragma once

#include <QString>
#include <optional>

// A server date-time for display, in Madagascar time (UTC+3) whatever the machine's zone:
// "dd/MM/yyyy HH:mm:ss". A server text "2025-03-05 10:00:00" is read as UTC. Absent or ""
// gives "—"; a text that is not a date-time comes back exactly as given.
QString formatDateTime(const std::optional<QString>& value);

// An amount in Ariary: French digit grouping, no decimals, then " Ar" ("1 500 000 Ar").
QString formatAr(qint64 amount);

// One canonical form of a phone number so that the same number typed differently is one
// recipient: a Malagasy mobile number in the server's canonical form (phone::canonical, every
// form it accepts, 00261 included); any other text with its separators removed, its national
// (0XXXXXXXXX) and 261XXXXXXXXX forms to +261….
QString normalizePhoneForDedup(const QString& value);
