#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/admin_records.h"
#include "services/realtime.h"

class PullToRefresh;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class ReloadGate;
class SessionService;

// The console's first page: the platform's counters, the work waiting for an administrator with
// a way to each moderation page, the platform's activity and the credits sold over the last 30
// days, reloaded quietly whenever the server says the counters changed.
class AdminDashboardScreen : public QWidget {
    Q_OBJECT
public:
    AdminDashboardScreen(SessionService& session, RealtimeService& realtime,
                         std::function<void(int)> onNavigate, QWidget* parent = nullptr);
    ~AdminDashboardScreen() override;

    const std::optional<AdminStats>& stats() const { return _stats; }
    const std::optional<QList<PlatformDay>>& days() const { return _days; }
    const std::optional<QString>& daysError() const { return _daysError; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    const ReloadGate& _reloads() const { return *m_reloads; }

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& data);

private:
    void _buildBody();
    QWidget* _buildContent(const AdminStats& stats);
    void _addCharts(QVBoxLayout* column, QWidget* content);

    SessionService& m_session;
    RealtimeService& m_realtime;
    std::function<void(int)> m_onNavigate;
    std::optional<AdminStats> _stats;
    std::optional<QList<PlatformDay>> _days;
    std::optional<QString> _daysError;
    bool _loading = true;
    std::optional<QString> _error;
    ReloadGate* m_reloads;
    QStackedWidget* m_body;
    QScrollArea* m_area;
    PullToRefresh* m_pull;
};
