#pragma once

#include <QCoroTask>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "utils/listeners.h"

class PageHeader;
class QStackedWidget;
class QVBoxLayout;
class RealtimeService;
class PullToRefresh;
class QScrollArea;
class ReloadGate;
class SessionService;

// The first page of the client shell: the greeting, the usable balance and its validity, four
// delivery counters and the latest messages; it reloads quietly on every realtime notification.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    DashboardScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);
    ~DashboardScreen() override;

    const std::optional<DashboardData>& data() const { return _data; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtime();
    const ReloadGate& _reloads() const { return *m_reloads; }

private:
    void _buildBody();
    QWidget* _buildContent(const DashboardData& data);

    SessionService& m_session;
    RealtimeService& m_realtime;
    std::optional<DashboardData> _data;
    bool _loading = true;
    std::optional<QString> _error;
    ListenerList::Id m_listener = 0;
    ReloadGate* m_reloads;
    PageHeader* m_header;
    QStackedWidget* m_body;
    QScrollArea* m_area;
    PullToRefresh* m_pull;
};
