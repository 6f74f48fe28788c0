#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QWidget>

#include "services/address_book.h"

class PageHeader;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QLabel;

// The numbers chosen in the device's address book, in the order they were ticked, each with its
// contact's name ("" when unknown): the picker's answer to the composer.
using DevicePick = QList<QPair<QString, QString>>;

// Picks recipients from the device's address book and answers them to the composer. On a
// computer there is none: the page explains that the feature belongs to the mobile application.
class DeviceContactsScreen : public QWidget {
    Q_OBJECT
public:
    // `composerPhones`: the numbers the composer already took from the address book.
    explicit DeviceContactsScreen(QStringList composerPhones, QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    bool isUnsupported() const { return _unsupported; }
    const QStringList& selectedPhones() const { return _selectedPhones; }
    void setQuery(const QString& query);

    QCoro::Task<> _load();
    QList<AddressBookEntry> _visible() const;
    QString _phoneFor(const AddressBookEntry& entry) const;
    void _toggle(const AddressBookEntry& entry, bool ticked);
    void _confirm();

private:
    void _buildBody();

    QStringList m_composerPhones;
    bool _loading = true;
    bool _unsupported = false;
    QString _query;
    QList<AddressBookEntry> _deviceContacts;
    QStringList _selectedPhones;
    QHash<QString, QString> _nameByPhone;

    PageHeader* m_header;
    QPushButton* m_add;
    QStackedWidget* m_body;
    QLineEdit* m_search;
    QVBoxLayout* m_rows;
    QLabel* m_noResult;
};

Q_DECLARE_METATYPE(DevicePick)
