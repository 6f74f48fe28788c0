#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QSet>
#include <QTimer>
#include <functional>
#include <limits>

#include "gateway/sms_gateway.h"

// A gateway for queue tests, on one route ("double"): it takes what its window allows when woken,
// records every message it took, and answers as the test says, on the next turn of the event loop.
class GatewayDouble : public SmsGateway {
public:
    enum class Answer { none, accept, refuse, unknown };
    static constexpr const char* routeName = "double";

    // What each message gets; `none` leaves it unanswered until the test answers.
    Answer answer = Answer::accept;
    // When set, an accepted message is reported at once: delivered unless this says otherwise.
    std::function<bool(const OutboundSms&)> deliver;
    int window = std::numeric_limits<int>::max();
    // The route of a number; every number has the double's route unless this says otherwise.
    std::function<QString(const QString&)> routeOf;
    QList<OutboundSms> submissions;
    // When each submission came, in milliseconds since the double was made.
    QList<qint64> submittedAt;

    GatewayDouble() {
        m_age.start();
        m_pull.setSingleShot(true);
        m_pull.setInterval(0);
        QObject::connect(&m_pull, &QTimer::timeout, this, [this] { pull(); });
    }

    QString route(const QString& number) const override {
        return routeOf ? routeOf(number) : QString::fromLatin1(routeName);
    }
    QStringList routes() const override { return {QString::fromLatin1(routeName)}; }
    void wake(const QString& route) override {
        if (route == QLatin1String(routeName) && !m_pull.isActive()) m_pull.start();
    }

    static QByteArray referenceOf(const OutboundSms& sms) {
        return "REF-" + QByteArray::number(sms.messageId) + '-' + QByteArray::number(sms.token);
    }

    void respond(const OutboundSms& sms, Answer how) {
        answered(sms);
        const QString route = QString::fromLatin1(routeName);
        switch (how) {
            case Answer::accept:
                Q_EMIT partAccepted(
                    AcceptedPart{route, referenceOf(sms), sms.messageId, sms.token, 0, true});
                Q_EMIT submitted(SubmitOutcome{sms.messageId,
                                               sms.token,
                                               SubmitOutcome::Result::accepted,
                                               1,
                                               QString::fromLatin1(referenceOf(sms)),
                                               {}});
                if (deliver) report(sms, deliver(sms));
                break;
            case Answer::refuse:
                Q_EMIT submitted(SubmitOutcome{sms.messageId,
                                               sms.token,
                                               SubmitOutcome::Result::refused,
                                               0,
                                               {},
                                               QStringLiteral("Numéro inconnu")});
                break;
            default:
                Q_EMIT submitted(SubmitOutcome{
                    sms.messageId, sms.token, SubmitOutcome::Result::unknown, 0, {}, {}});
        }
        wake(route);  // a window slot is free again
    }
    // The receipt of an accepted message.
    void report(const OutboundSms& sms, bool delivered) {
        PartReceipt receipt;
        receipt.route = QString::fromLatin1(routeName);
        receipt.operatorId = referenceOf(sms);
        receipt.outcome =
            delivered ? PartReceipt::Outcome::delivered : PartReceipt::Outcome::failed;
        receipt.stat = delivered ? QStringLiteral("DELIVRD") : QStringLiteral("UNDELIV");
        Q_EMIT received(receipt);
    }
    // Answers every submission still unanswered.
    void respondAll(Answer how) {
        for (const OutboundSms& sms : QList<OutboundSms>(submissions))
            if (m_waiting.contains(qMakePair(sms.messageId, sms.token))) respond(sms, how);
    }
    // The operator takes the message's parts under these ids, one after the other, then the
    // message; nothing else is said.
    void acceptParts(const OutboundSms& sms, const QList<QByteArray>& ids) {
        answered(sms);
        const QString route = QString::fromLatin1(routeName);
        for (int i = 0; i < ids.size(); ++i)
            Q_EMIT partAccepted(
                AcceptedPart{route, ids[i], sms.messageId, sms.token, i, i == ids.size() - 1});
        Q_EMIT submitted(SubmitOutcome{
            sms.messageId, sms.token, SubmitOutcome::Result::accepted, int(ids.size()), {}, {}});
    }
    // An outcome as the test writes it.
    void settle(const OutboundSms& sms, SubmitOutcome::Result result, int sentParts = 0,
                const QString& reason = {}) {
        answered(sms);
        Q_EMIT submitted(SubmitOutcome{sms.messageId, sms.token, result, sentParts, {}, reason});
        wake(QString::fromLatin1(routeName));
    }
    // A receipt naming a part by its operator's id; `ack` given back once it is stored.
    void receipt(const QByteArray& id, PartReceipt::Outcome outcome, const QString& stat,
                 quint64 ack = 0) {
        Q_EMIT received(PartReceipt{QString::fromLatin1(routeName), id, outcome, stat, ack});
    }
    // Acks given back, and what the test wants done when they come.
    QList<quint64> acks;
    std::function<void(const QList<quint64>&)> onAcknowledge;
    void acknowledge(const QList<quint64>& list) override {
        acks.append(list);
        if (onAcknowledge) onAcknowledge(list);
    }

    qsizetype submissionsOf(qint64 messageId) const {
        return std::count_if(
            submissions.begin(), submissions.end(),
            [messageId](const OutboundSms& s) { return s.messageId == messageId; });
    }

private:
    // A message taken and not answered yet leaves the window (an answer the test makes up for a
    // message it never took changes nothing).
    void answered(const OutboundSms& sms) {
        if (m_waiting.remove(qMakePair(sms.messageId, sms.token))) --m_inFlight;
    }
    void pull() {
        while (source() && m_inFlight < window) {
            const int want = int(std::min<qint64>(qint64(window) - m_inFlight, 1000));
            const QList<OutboundSms> taken = source()->take(QString::fromLatin1(routeName), want);
            for (const OutboundSms& sms : taken) {
                submissions.append(sms);
                submittedAt.append(m_age.elapsed());
                m_waiting.insert(qMakePair(sms.messageId, sms.token));
                ++m_inFlight;
                if (answer != Answer::none)
                    QTimer::singleShot(0, this, [this, sms, how = answer] { respond(sms, how); });
            }
            if (taken.size() < want) break;
        }
    }

    int m_inFlight = 0;
    QSet<QPair<qint64, qint64>> m_waiting;
    QElapsedTimer m_age;
    QTimer m_pull;
};
