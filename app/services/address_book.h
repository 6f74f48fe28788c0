#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

// One entry of the device's address book: its display name (may be empty) and its numbers as
// the address book stores them, in its order.
struct AddressBookEntry {
    QString displayName;
    QStringList phones;
};

// The device's address book. A computer has none the application can read: the desktop one is
// unavailable. Tests install an address book of their own.
class AddressBook {
public:
    virtual ~AddressBook() = default;
    virtual bool isAvailable() const = 0;
    // The entries; only called when available.
    virtual QCoro::Task<QList<AddressBookEntry>> read() = 0;

    // The address book in use: the desktop one unless a test set another.
    static AddressBook& instance();
    static void setInstance(AddressBook* book);
};
