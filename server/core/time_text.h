#pragma once

#include <QDateTime>
#include <QString>

// Every date-time the server writes: ISO-8601 in UTC with "Z", whole seconds. Texts of this one
// width compare in time order, so stored dates are compared as text in SQL.
inline QString isoUtc(const QDateTime& instant) {
    return instant.toUTC().toString(Qt::ISODate);
}

// A stored date-time back as an instant; invalid when the text is not one.
inline QDateTime fromIsoUtc(const QString& text) {
    QDateTime instant = QDateTime::fromString(text, Qt::ISODate);
    instant.setTimeSpec(Qt::UTC);
    return instant;
}
