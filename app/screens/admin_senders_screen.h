#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWidget>
#include <optional>

#include "models/admin_records.h"
#include "services/realtime.h"

class ListBody;
class ReloadGate;
class SegmentedSwitch;
class SessionService;

// The console's sender-name page: the requests of one status at a time; approval, rejection
// with a reason, renaming and removal of any name; a name added for a client, approved at once.
// New requests and new counters reload it quietly.
class AdminSendersScreen : public QWidget {
    Q_OBJECT
public:
    AdminSendersScreen(SessionService& session, RealtimeService& realtime,
                       QWidget* parent = nullptr);
    ~AdminSendersScreen() override;

    const QString& status() const { return _status; }
    // Chooses a segment ("pending", "approved", "rejected", "all") and reloads.
    void setStatus(const QString& status);
    const QList<AdminSenderRequest>& senders() const { return _senders; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    const ReloadGate& _reloads() const { return *m_reloads; }

    // The add dialog's name rule.
    static const QRegularExpression& _nameRe();

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& data);
    QCoro::Task<> _approve(AdminSenderRequest request);
    QCoro::Task<> _reject(AdminSenderRequest request);
    QCoro::Task<> _edit(AdminSenderRequest request);
    QCoro::Task<> _delete(AdminSenderRequest request);
    QCoro::Task<> _add();

private:
    void _buildBody();
    QCoro::Task<> _act(QCoro::Task<QJsonValue> request, QString done);

    SessionService& m_session;
    RealtimeService& m_realtime;
    QString _status = QStringLiteral("pending");
    QList<AdminSenderRequest> _senders;
    bool _loading = true;
    std::optional<QString> _error;
    ReloadGate* m_reloads;
    SegmentedSwitch* m_switch;
    ListBody* m_body;
};
