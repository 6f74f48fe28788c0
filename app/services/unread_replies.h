#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QSet>

#include "services/realtime.h"

class SessionService;

// The replies not read yet, followed from sign-in whether or not the replies page was built: the
// server's count once ("unread" of /dashboard), then one more with each new reply. While the
// replies are being read (their page shown), a new reply is read at once, and the count is zero
// here and on the server.
class UnreadReplies : public QObject {
    Q_OBJECT
public:
    UnreadReplies(SessionService& session, RealtimeService& realtime, QObject* parent = nullptr);
    ~UnreadReplies() override;

    int count() const { return m_count; }
    void setReading(bool reading);

    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload);

Q_SIGNALS:
    void changed(int count);

private:
    QCoro::Task<> _loadCount();
    QCoro::Task<> _markRead();
    void _set(int count);

    SessionService& m_session;
    RealtimeService& m_realtime;
    int m_count = 0;
    bool m_known = false;  // the server's count came, or the replies were read first
    bool m_reading = false;
    QSet<qint64> m_counted;  // a reply pushed twice counts once
};
