#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QWidget>
#include <optional>

#include "models/client_records.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class SessionService;

// The account's address book on the server: the contacts in the server's order, created,
// modified and deleted here. The list makes way for the progress ring during every reload.
// Contacts whose number opted out carry a "Désinscrit" chip; a number is put on the opt-out list
// or taken off it by hand, from its card or from the list of opted-out numbers.
class ContactsScreen : public QWidget {
    Q_OBJECT
public:
    explicit ContactsScreen(SessionService& session, QWidget* parent = nullptr);

    const QList<Contact>& contacts() const { return _contacts; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<> _load();
    QCoro::Task<> _openEditor(std::optional<Contact> contact = std::nullopt);
    QCoro::Task<> _delete(Contact contact);
    // "Importer…" (Ctrl+I): a CSV or vCard file through the import dialog, then a reload.
    QCoro::Task<> _import();
    // "Exporter…": the address book as it is on the server, to a CSV file.
    QCoro::Task<> _export();
    // Puts a number on the opt-out list (`optOut`) or takes it off, once confirmed.
    QCoro::Task<> _setOptedOut(QString phone, QString label, bool optOut);
    // "Désinscrits…": the opted-out numbers; one is taken off or added from there.
    QCoro::Task<> _openOptOuts();
    bool isOptedOut(const QString& phone) const;
    const QList<OptOut>& optOuts() const { return _optOuts; }

    // Cards are built a batch at a time, the next one when the list is scrolled near its end,
    // so a book of 100 000 contacts shows at once.
    static constexpr int cardsPerBatch = 200;
    int shownCards() const { return m_shownCards; }

private:
    void _buildBody();
    QWidget* _buildList();
    void _showMoreCards();

    SessionService& m_session;
    QList<Contact> _contacts;
    QList<OptOut> _optOuts;
    QHash<QString, QString> _optOutReasons;  // canonical number → reason
    bool _loading = true;
    std::optional<QString> _error;

    QPushButton* m_optOutsButton;
    QStackedWidget* m_body;
    QLabel* m_errorLabel;
    QScrollArea* m_list;
    QVBoxLayout* m_cards = nullptr;
    int m_shownCards = 0;
};
