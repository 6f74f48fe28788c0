#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "services/realtime.h"

class QLabel;
class QScrollArea;
class QStackedWidget;
class SessionService;

// The client's sender names with their review status: requested, renamed or withdrawn (while
// pending) here; the administrators' decisions arrive live and are announced in a notice, also
// while another page is in front.
class SendersScreen : public QWidget {
    Q_OBJECT
public:
    SendersScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);
    ~SendersScreen() override;

    static constexpr int renameMaxLength = 11;

    const QList<SenderName>& senders() const { return _senders; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    // The name shown on the default-sender card.
    QString defaultSenderName() const;

    QCoro::Task<> _load();
    QCoro::Task<> _create();
    QCoro::Task<> _edit(SenderName sender);
    QCoro::Task<> _delete(SenderName sender);
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& data);

private:
    void _buildBody();
    QWidget* _buildList();

    SessionService& m_session;
    RealtimeService& m_realtime;
    QList<SenderName> _senders;
    bool _loading = true;
    std::optional<QString> _error;
    std::optional<QString> _defaultSenderName;
    // Each load takes the next number; only the latest one's answer is shown.
    quint64 m_loadGeneration = 0;

    QStackedWidget* m_body;
    QLabel* m_errorLabel;
    QScrollArea* m_list;
};
