#pragma once

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

#include "gateway/sms_gateway.h"
#include "replies/reply_quarantine.h"

class Clock;
class Database;
class OptOuts;
class RealtimeHub;

// What handsets send back. A reply from number N belongs to the account whose message to N was
// most recently handed to the gateway within the last 7 days (that message is the one it
// answers); otherwise it belongs to none and administrators see it. A reply whose whole text,
// trimmed, case-folded and without accents, is STOP, ARRET or DESABONNER puts N on the account's
// opt-out list; START takes it off. The parts of a concatenated reply are kept until the last
// comes, 10 minutes at most (then what came is joined).
//
// A message the centre sends again (a redelivery: our answer may not have reached it) is stored
// once; the same words sent again by the person are stored again. What tells them apart is the
// link session: a centre sends again only what a link lost, i.e. a message whose earlier copy
// came on a session that ended before the centre certainly read our answer (`answersRead`). The
// same octets on the session the earlier copy came on, or after its answer was read, are a new
// message. Without the sessions' facts (a gateway that gives none), the same octets within the
// hour are one message.
class Replies : public QObject {
    Q_OBJECT
public:
    Replies(Database& db, Clock& clock, RealtimeHub& hub, OptOuts& optOuts,
            QObject* parent = nullptr);

    static constexpr qint64 attributionDays = 7;
    static constexpr qint64 partsWaitSeconds = 10 * 60;
    // How long the octets of a message are remembered: a copy that comes later is a new message.
    static constexpr qint64 duplicateWindowSeconds = 60 * 60;

    struct Reply {
        qint64 id = 0;
        std::optional<qint64> accountId;
        std::optional<qint64> messageId;
        QString fromPhone;  // canonical when it is a Malagasy mobile, else as the operator wrote it
        QString text;
        QString receivedAt;
        // As the lists give it and "reply:new" carries it.
        QJsonObject toJson() const;
    };

    // What the opt-out words make of a text.
    enum class Keyword { none, stop, start };
    static Keyword keywordOf(const QString& text);

    // Stores what the gateway reported, in one transaction, then pushes "reply:new" and
    // "optout:update" to the owners. Answers the acks of what is stored (the redeliveries
    // included).
    QList<quint64> receive(const QList<InboundSms>& batch);
    // The operator certainly read the answers to link `session`'s messages up to `serial`.
    void answersRead(const QString& session, qint64 serial);
    // Joins the parts that waited too long and forgets what came before the duplicate window.
    void sweep();

    // The messages that could not be stored.
    ReplyQuarantine& quarantine() { return m_quarantine; }

    // The account's replies, newest first; `before` one of its reply ids (404 otherwise).
    QList<Reply> list(qint64 accountId, int limit, std::optional<qint64> before);
    // Replies no account owns, newest first; `before` a reply id.
    QList<Reply> unattributed(int limit, std::optional<qint64> before);

    struct Counts {
        qint64 total = 0;
        qint64 unread = 0;  // since the replies were last opened
    };
    Counts counts(qint64 accountId);
    // The account opened its replies.
    void markRead(qint64 accountId);

    // The whole platform per Madagascar day.
    struct Day {
        QDate date;
        qint64 replies = 0;
        qint64 unattributed = 0;
        qint64 optOuts = 0;
        QJsonObject toJson() const;  // {"date", "replies", "unattributed", "opt_outs"}
    };
    // The `days` days up to the one `now` falls on, oldest first, every day present.
    QList<Day> days(int days, const QDateTime& now);

private:
    struct Effects;
    // Inside the transaction: whether `sms` is a copy of a message stored already (and the
    // latest copy remembered).
    bool isRedelivery(const InboundSms& sms, const QString& now);
    void store(const InboundSms& sms, const QString& from, const QString& text, const QString& now,
               Effects& effects);
    void publish(const Effects& effects);

    Database& m_db;
    Clock& m_clock;
    RealtimeHub& m_hub;
    OptOuts& m_optOuts;
    ReplyQuarantine m_quarantine;
};
