#pragma once

#include <QDateTime>
#include <QString>

// Every date-time the server writes: ISO-8601 in UTC with "Z", whole seconds.
inline QString isoUtc(const QDateTime& instant) {
    return instant.toUTC().toString(Qt::ISODate);
}

inline QString nowIsoUtc() {
    return isoUtc(QDateTime::currentDateTimeUtc());
}
