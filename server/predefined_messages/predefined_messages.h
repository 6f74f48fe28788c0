#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

class Clock;
class Database;

// A client's library of reusable SMS texts.
class PredefinedMessages {
public:
    PredefinedMessages(Database& db, Clock& clock) : m_db(db), m_clock(clock) {}

    struct Message {
        qint64 id = 0;
        QString title;
        QString text;
        QString createdAt;
        QString updatedAt;
        QJsonObject toJson() const;
    };

    // Most recently changed first.
    QList<Message> list(qint64 accountId);
    // A library holds this many texts at most (409 past it).
    static constexpr qint64 maxPerAccount = 500;
    // Title 1–60 and text 1–320 characters once trimmed; a full library is refused (409).
    Message create(qint64 accountId, const QString& title, const QString& text);
    Message update(qint64 accountId, qint64 id, const QString& title, const QString& text);
    void remove(qint64 accountId, qint64 id);

private:
    Message byId(qint64 accountId, qint64 id);

    Database& m_db;
    Clock& m_clock;
};
