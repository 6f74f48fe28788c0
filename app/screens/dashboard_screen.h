#pragma once

#include <QCoroTask>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "utils/listeners.h"

class CampaignBoard;
class PageHeader;
class QStackedWidget;
class QVBoxLayout;
class RealtimeService;
class PullToRefresh;
class QScrollArea;
class ReloadGate;
class SessionService;

// The first page of the client shell: the greeting, the usable balance and its validity, four
// delivery counters, the activity of the last 30 days (a chart of sent, delivered and failed
// messages per day) and the latest messages, with the cards of the campaigns on their way above
// them; it reloads quietly on every realtime notification.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    // Whether the page shows the activity chart (the start-up benchmark measures its cost).
    enum class Activity { chart, none };

    DashboardScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);
    DashboardScreen(SessionService& session, RealtimeService& realtime, Activity activity,
                    QWidget* parent = nullptr);
    ~DashboardScreen() override;

    const std::optional<DashboardData>& data() const { return _data; }
    // The last 30 days, oldest first, from the last load that read them.
    const std::optional<QList<DailyActivity>>& activity() const { return _activity; }
    const std::optional<QString>& activityError() const { return _activityError; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtime();
    const ReloadGate& _reloads() const { return *m_reloads; }
    // Made with the first content, then moved into each new one (its cards keep their pace).
    CampaignBoard* campaignBoard() const { return m_board; }

private:
    void _buildBody();
    QWidget* _buildContent(const DashboardData& data);
    QWidget* _buildActivity(QWidget* parent);

    SessionService& m_session;
    RealtimeService& m_realtime;
    Activity m_showActivity;
    std::optional<DashboardData> _data;
    std::optional<QList<DailyActivity>> _activity;
    std::optional<QString> _activityError;
    bool _loading = true;
    std::optional<QString> _error;
    ListenerList::Id m_listener = 0;
    ReloadGate* m_reloads;
    PageHeader* m_header;
    QStackedWidget* m_body;
    QScrollArea* m_area;
    PullToRefresh* m_pull;
    CampaignBoard* m_board = nullptr;
};
