#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

class Clock;
class Database;

// A client's platform address book: one entry per number, the number kept as typed for the
// page and in its canonical form for sending and uniqueness.
class Contacts {
public:
    Contacts(Database& db, Clock& clock) : m_db(db), m_clock(clock) {}

    struct Contact {
        qint64 id = 0;
        QString name;
        QString phone;
        QString createdAt;
        QJsonObject toJson() const;
    };

    // In the order of creation.
    QList<Contact> list(qint64 accountId);
    // Refusals: "Le nom est requis", an invalid number, the same number twice (409), a full
    // address book (409).
    Contact create(qint64 accountId, const QString& name, const QString& phone);
    Contact update(qint64 accountId, qint64 id, const QString& name, const QString& phone);
    void remove(qint64 accountId, qint64 id);

    struct Candidate {
        QString name;
        QString phone;
    };
    struct Skipped {
        QString phone;
        QString reason;
    };
    struct ImportResult {
        qint64 created = 0;
        QList<Skipped> skipped;
    };
    static constexpr qsizetype maxImport = 10000;
    // An address book holds this many entries at most (409 past it).
    static constexpr qint64 maxPerAccount = 200000;
    // Creates each acceptable entry in one transaction and says why the others were left out; all
    // or nothing when they would take the address book past its size (409).
    ImportResult import(qint64 accountId, const QList<Candidate>& candidates);

    // The name of each canonical number of the address book.
    QHash<QString, QString> namesByNumber(qint64 accountId);

private:
    Contact byId(qint64 accountId, qint64 id);
    // 409 when `adding` more entries would take the address book past its size.
    void checkRoom(qint64 accountId, qint64 adding);
    qint64 insert(qint64 accountId, const QString& name, const QString& phone, const QString& key);

    Database& m_db;
    Clock& m_clock;
};
