#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "gateway/sms_gateway.h"

class Clock;
class Database;

// The handsets' messages that could not be stored as replies, kept as they came (their texts as
// octets, so what no column of text takes is kept too) for the administrators, who read them with
// GET /api/admin/replies/quarantine. A message kept here is acknowledged to the operator: it is
// neither lost nor sent again for ever.
class ReplyQuarantine {
public:
    ReplyQuarantine(Database& db, Clock& clock) : m_db(db), m_clock(clock) {}

    struct Entry {
        qint64 id = 0;
        QString route;
        QString from;
        QString to;
        QString text;
        int reference = -1;  // a concatenated message's part: its reference, total and place
        int total = 1;
        int part = 1;
        QString error;  // why the last attempt failed
        qint64 attempts = 0;
        QString receivedAt;
        // As GET /api/admin/replies/quarantine lists it.
        QJsonObject toJson() const;
    };

    // Keeps `sms` after `attempts` failed attempts, the last one with `error`.
    void keep(const InboundSms& sms, const QString& error, int attempts);
    // Newest first; `before` an entry's id.
    QList<Entry> list(int limit, std::optional<qint64> before);

private:
    Database& m_db;
    Clock& m_clock;
};
