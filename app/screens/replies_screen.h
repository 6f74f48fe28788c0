#pragma once

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "services/realtime.h"

class ListBody;
class ReloadGate;
class SessionService;
class UnreadReplies;

// What the recipients answered, newest first, live: each reply with its number (and the
// contact's name when the number is one), its text, its time and the message it answers (opened
// in its details). Replies that come while another page is shown are counted unread by the shell's
// UnreadReplies; showing the page reads them.
class RepliesScreen : public QWidget {
    Q_OBJECT
public:
    RepliesScreen(SessionService& session, RealtimeService& realtime, UnreadReplies& unread,
                  QWidget* parent = nullptr);
    ~RepliesScreen() override;

    // How many replies a page asks for.
    static constexpr int pageSize = 200;

    const QList<Reply>& replies() const { return _replies; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    // The contact's name of a number, or nothing.
    std::optional<QString> nameOf(const QString& phone) const;

    QCoro::Task<> _load();
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload);
    // The details of the message a reply answers.
    QCoro::Task<> _openMessage(qint64 messageId);

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void _buildBody();

    SessionService& m_session;
    RealtimeService& m_realtime;
    UnreadReplies& m_unread;
    QList<Reply> _replies;
    QHash<QString, QString> _names;  // canonical number → contact name
    bool _loading = true;
    std::optional<QString> _error;
    ReloadGate* m_reloads;
    ListBody* m_body;
};
