#include "services/unread_replies.h"

#include <QJsonValue>
#include <QPointer>

#include "models/client_records.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "utils/json_writer.h"

UnreadReplies::UnreadReplies(SessionService& session, RealtimeService& realtime, QObject* parent)
    : QObject(parent), m_session(session), m_realtime(realtime) {
    m_realtime.addEventHandler(RealtimeHandler::of(this, &UnreadReplies::_onRealtimeEvent));
    _loadCount();
}

UnreadReplies::~UnreadReplies() {
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &UnreadReplies::_onRealtimeEvent));
}

QCoro::Task<> UnreadReplies::_loadCount() {
    QPointer<UnreadReplies> self(this);
    QJsonValue answer;
    try {
        answer = co_await m_session.api().get(QStringLiteral("/dashboard"));
    } catch (...) {
        co_return;  // counted from the events on; the server's count comes at the next start
    }
    if (!self || m_known) co_return;
    m_known = true;
    const QJsonValue unread = answer.toObject().value(QStringLiteral("unread"));
    // Replies pushed while the count was on its way may or may not be in it: never fewer than
    // those.
    if (unread.isDouble()) _set(int(qMax<qint64>(m_count, unread.toInteger())));
}

void UnreadReplies::_onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload) {
    if (event != RealtimeEvent::replyNew) return;
    qint64 id = 0;
    try {
        id = Reply::fromJson(payload).id;
    } catch (const FormatError&) {
        return;  // an event the records cannot read changes nothing
    }
    if (m_counted.contains(id)) return;
    m_counted.insert(id);
    if (m_reading)
        _markRead();
    else
        _set(m_count + 1);
}

void UnreadReplies::setReading(bool reading) {
    m_reading = reading;
    if (!reading) return;
    m_known = true;
    if (m_count > 0) {
        _set(0);
        _markRead();
    }
}

void UnreadReplies::_set(int count) {
    if (count == m_count) return;
    m_count = count;
    Q_EMIT changed(count);
}

QCoro::Task<> UnreadReplies::_markRead() {
    try {
        co_await m_session.api().post(QStringLiteral("/sms/replies/read"), OrderedJsonObject());
    } catch (...) {
        // The count on the server stays; it is read again at the next start.
    }
}
