#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "services/realtime.h"

class CampaignBoard;
class PageHeader;
class PullToRefresh;
class QAbstractListModel;
class QListView;
class QSortFilterProxyModel;
class QStyledItemDelegate;
class QPushButton;
class QStackedWidget;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SessionService;

// The details of one message in a dialog, until "Fermer" (also for the replies page).
QCoro::Task<> showMessageDetails(QWidget* parent, Message message);

// The messages the account has sent, newest first, filtered by status; each message's status
// follows the realtime events; a message opens its details. Above them, the coming scheduled
// sends ("Programmés", each can be cancelled) and the cards of the campaigns on their way, both
// live.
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
    // The coming sends shown under "Programmés", soonest first.
    QList<ScheduledSend> _coming() const;
    CampaignBoard* campaignBoard() const { return m_board; }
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
    QCoro::Task<> _loadScheduled();
    // Asks for confirmation, then cancels the send (its credits come back).
    QCoro::Task<> _cancelScheduled(ScheduledSend send);

private:
    void _buildList();
    void _redrawFilters();
    void _redrawScheduled();
    void _setScheduled(const ScheduledSend& send);
    // The top part takes the height its content needs, up to half of the page.
    void _fitTop();

protected:
    void resizeEvent(QResizeEvent* event) override;
    // The top part's content asked for another layout (rows or cards came, went or changed).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SessionService& m_session;
    RealtimeService& m_realtime;
    QList<Message> _messages;
    bool _loading = true;
    std::optional<QString> _error;
    std::optional<QString> _filter;
    QList<ScheduledSend> _scheduled;

    PageHeader* m_header;
    QScrollArea* m_top;
    QWidget* m_scheduledBox;
    QLabel* m_scheduledTitle;
    QVBoxLayout* m_scheduledRows;
    CampaignBoard* m_board;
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
