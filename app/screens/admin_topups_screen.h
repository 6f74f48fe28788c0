#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <optional>

#include "models/admin_records.h"
#include "services/realtime.h"

class ListBody;
class ReloadGate;
class SegmentedSwitch;
class SessionService;
struct SmsMessageLite;

// The console's top-up page: the requests of one status at a time; approval (the server credits
// the client), rejection with a reason, and the check of a payment against the Orange Money
// SMS of the phone's inbox before approving.
class AdminTopupsScreen : public QWidget {
    Q_OBJECT
public:
    AdminTopupsScreen(SessionService& session, RealtimeService& realtime,
                      QWidget* parent = nullptr);
    ~AdminTopupsScreen() override;

    const QString& status() const { return _status; }
    void setStatus(const QString& status);
    const QList<AdminTopupRequest>& topups() const { return _topups; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    const ReloadGate& _reloads() const { return *m_reloads; }

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& data);
    QCoro::Task<> _approve(AdminTopupRequest topup);
    QCoro::Task<> _doApprove(AdminTopupRequest topup);
    QCoro::Task<> _reject(AdminTopupRequest topup);
    QCoro::Task<> _verifyPayment(AdminTopupRequest topup);
    // An SMS whose sender reads "orange" and "money", in any case and order.
    static bool _isOrangeMoneySms(const SmsMessageLite& sms);

private:
    void _buildBody();

    SessionService& m_session;
    RealtimeService& m_realtime;
    QString _status = QStringLiteral("pending");
    QList<AdminTopupRequest> _topups;
    bool _loading = true;
    std::optional<QString> _error;
    ReloadGate* m_reloads;
    SegmentedSwitch* m_switch;
    ListBody* m_body;
};
