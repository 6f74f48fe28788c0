#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "services/realtime.h"

class PageHeader;
class PullToRefresh;
class QAbstractListModel;
class QListView;
class QSortFilterProxyModel;
class QStyledItemDelegate;
class QPushButton;
class QStackedWidget;
class QLabel;
class SessionService;

// The details of one message in a dialog, until "Fermer" (also for the replies page).
QCoro::Task<> showMessageDetails(QWidget* parent, Message message);

// The messages the account has sent, newest first, filtered by status; each message's status
// follows the realtime events; a message opens its details.
class HistoryScreen : public QWidget {
    Q_OBJECT
public:
    // A page of the shell, or a screen pushed above it (with a way back).
    enum class Presentation { page, pushed };

    HistoryScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);
    HistoryScreen(SessionService& session, RealtimeService& realtime, Presentation presentation,
                  QWidget* parent = nullptr);
    ~HistoryScreen() override;

    const QList<Message>& messages() const { return _messages; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<QString>& filter() const { return _filter; }
    void setFilter(const std::optional<QString>& filter);

    QCoro::Task<> _load();
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload);
    static QJsonObject _jsonOf(const Message& message);
    // The text a tile shows: longer than 70 UTF-16 units, the first 70 and "…".
    static QString _subtitleOf(const Message& message);
    QList<Message> _visible() const;
    // Opens the details of a message and waits for "Fermer".
    QCoro::Task<> _openDetails(Message message);
    // "Exporter…": a period of the history to a CSV file.
    QCoro::Task<> _export();

private:
    void _buildList();
    void _redrawFilters();

    SessionService& m_session;
    RealtimeService& m_realtime;
    QList<Message> _messages;
    bool _loading = true;
    std::optional<QString> _error;
    std::optional<QString> _filter;

    PageHeader* m_header;
    QList<QPushButton*> m_chips;
    QStackedWidget* m_body;
    QLabel* m_errorLabel;
    QListView* m_list;
    QAbstractListModel* m_model;
    QSortFilterProxyModel* m_proxy;
    QStyledItemDelegate* m_delegate;
    PullToRefresh* m_pull;
    PullToRefresh* m_emptyPull;
};
