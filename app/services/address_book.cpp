/*
 * Picks the address book in use: the one installed through setInstance when set, otherwise a
 * desktop book that reports itself unavailable and reads as empty.
 */
#include "services/address_book.h"

namespace {

class DesktopAddressBook : public AddressBook {
public:
    bool isAvailable() const override { return false; }
    QCoro::Task<QList<AddressBookEntry>> read() override { co_return QList<AddressBookEntry>(); }
};

AddressBook* installed = nullptr;

}  // namespace

AddressBook& AddressBook::instance() {
    static DesktopAddressBook desktop;
    return installed ? *installed : desktop;
}

void AddressBook::setInstance(AddressBook* book) {
    installed = book;
}
