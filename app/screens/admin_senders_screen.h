#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWidget>
#include <optional>

#include "models/admin_records.h"

#include "ui/status_list_page.h"

class SessionService;

// The console's sender-name page: the requests of one status at a time; approval, rejection
// with a reason, renaming and removal of any name; a name added for a client, approved at once.
// New requests and new counters reload it quietly.
class AdminSendersScreen : public StatusListPage {
    Q_OBJECT
public:
    AdminSendersScreen(SessionService& session, RealtimeService& realtime,
                       QWidget* parent = nullptr);

    // Segments: "pending", "approved", "rejected", "all".
    const QList<AdminSenderRequest>& senders() const { return _senders; }

    // The add dialog's name rule.
    static const QRegularExpression& _nameRe();

    QCoro::Task<> _approve(AdminSenderRequest request);
    QCoro::Task<> _reject(AdminSenderRequest request);
    QCoro::Task<> _edit(AdminSenderRequest request);
    QCoro::Task<> _delete(AdminSenderRequest request);
    QCoro::Task<> _add();

protected:
    QCoro::Task<std::optional<QString>> _fetch(QString status) override;
    QList<QWidget*> _tiles() override;

private:
    QCoro::Task<> _act(QCoro::Task<QJsonValue> request, QString done);

    SessionService& m_session;
    QList<AdminSenderRequest> _senders;
};
