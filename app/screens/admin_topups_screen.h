#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <optional>

#include "models/admin_records.h"

#include "ui/status_list_page.h"

class SessionService;
struct SmsMessageLite;

// The console's top-up page: the requests of one status at a time; approval (the server credits
// the client), rejection with a reason, and the check of a payment against the Orange Money
// SMS of the phone's inbox before approving.
class AdminTopupsScreen : public StatusListPage {
    Q_OBJECT
public:
    AdminTopupsScreen(SessionService& session, RealtimeService& realtime,
                      QWidget* parent = nullptr);

    // Segments: "pending", "approved", "rejected".
    const QList<AdminTopupRequest>& topups() const { return _topups; }

    QCoro::Task<> _approve(AdminTopupRequest topup);
    QCoro::Task<> _doApprove(AdminTopupRequest topup);
    QCoro::Task<> _reject(AdminTopupRequest topup);
    QCoro::Task<> _verifyPayment(AdminTopupRequest topup);
    // An SMS whose sender reads "orange" and "money", in any case and order.
    static bool _isOrangeMoneySms(const SmsMessageLite& sms);

protected:
    QCoro::Task<std::optional<QString>> _fetch(QString status) override;
    QList<QWidget*> _tiles() override;

private:
    SessionService& m_session;
    QList<AdminTopupRequest> _topups;
};
