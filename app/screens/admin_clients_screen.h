#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QWidget>
#include <optional>

#include "models/admin_records.h"
#include "services/realtime.h"

class ListBody;
class QLineEdit;
class ReloadGate;
class SegmentedSwitch;
class SessionService;

// The console's accounts page: the clients and the administrators, one list at a time, narrowed
// by a search; credits adjusted and promotion from a client's entry; edit, demotion and removal
// from another administrator's. It reloads quietly on every "admin:stats". Its header also
// lists the replies that no client's message explains.
class AdminClientsScreen : public QWidget {
    Q_OBJECT
public:
    AdminClientsScreen(SessionService& session, RealtimeService& realtime,
                       QWidget* parent = nullptr);
    ~AdminClientsScreen() override;

    const QString& segment() const { return _segment; }
    void setSegment(const QString& segment);
    const QList<AdminClient>& users() const { return _users; }
    const QList<AdminAccount>& admins() const { return _admins; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    const ReloadGate& _reloads() const { return *m_reloads; }

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& data);
    QList<AdminClient> _filteredClients() const;
    QList<AdminAccount> _filteredAdmins() const;
    std::optional<qint64> _me() const;

    QCoro::Task<> _promote(AdminClient client);
    QCoro::Task<> _adjustCredits(AdminClient client);
    QCoro::Task<> _editAdmin(AdminAccount admin);
    QCoro::Task<> _demote(AdminAccount admin);
    QCoro::Task<> _deleteAdmin(AdminAccount admin);
    // "Réponses non attribuées": the replies no account owns, newest first, in a dialog.
    QCoro::Task<> _showUnattributedReplies();

    // Whether a validity text lies strictly before `now` (an unreadable one never does).
    static bool _expired(const AdminClient& client, const QDateTime& now);

private:
    void _buildBody();
    // Shows `done` for 4 seconds and reloads once `request` succeeded.
    QCoro::Task<> _act(QCoro::Task<QJsonValue> request, QString done);

    SessionService& m_session;
    RealtimeService& m_realtime;
    QString _segment = QStringLiteral("clients");
    QList<AdminClient> _users;
    QList<AdminAccount> _admins;
    bool _loading = true;
    std::optional<QString> _error;
    QString _query;
    ReloadGate* m_reloads;
    SegmentedSwitch* m_switch;
    QLineEdit* m_search;
    ListBody* m_body;
};
