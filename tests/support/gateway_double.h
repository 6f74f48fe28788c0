#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QTimer>
#include <functional>

#include "gateway/sms_gateway.h"

// A gateway for queue tests: it records every submission and answers as the test says, on the
// next turn of the event loop.
class GatewayDouble : public SmsGateway {
public:
    enum class Answer { none, accept, refuse, unknown };

    // What each submission gets; `none` leaves it unanswered until the test answers.
    Answer answer = Answer::accept;
    // When set, an accepted message is reported at once: delivered unless this says otherwise.
    std::function<bool(const OutboundSms&)> deliver;
    int window = std::numeric_limits<int>::max();
    QList<OutboundSms> submissions;
    // When each submission came, in milliseconds since the double was made.
    QList<qint64> submittedAt;

    GatewayDouble() { m_age.start(); }

    void submit(const OutboundSms& sms) override {
        submissions.append(sms);
        submittedAt.append(m_age.elapsed());
        ++m_inFlight;
        if (answer == Answer::none) return;
        QTimer::singleShot(0, this, [this, sms] { respond(sms, answer); });
    }
    int capacity() const override { return window - m_inFlight; }

    void respond(const OutboundSms& sms, Answer how) {
        --m_inFlight;
        const QString reference = QStringLiteral("REF-%1").arg(sms.messageId);
        switch (how) {
            case Answer::accept:
                Q_EMIT submitted(sms.messageId,
                                 SubmitOutcome{SubmitOutcome::Result::accepted, reference, {}});
                if (deliver) {
                    const bool delivered = deliver(sms);
                    Q_EMIT reported(DeliveryReport{
                        reference, delivered,
                        delivered ? QStringLiteral("DELIVRD") : QStringLiteral("UNDELIV")});
                }
                break;
            case Answer::refuse:
                Q_EMIT submitted(sms.messageId, SubmitOutcome{SubmitOutcome::Result::refused,
                                                              {},
                                                              QStringLiteral("Numéro inconnu")});
                break;
            default:
                Q_EMIT submitted(sms.messageId,
                                 SubmitOutcome{SubmitOutcome::Result::unknown, {}, {}});
        }
        Q_EMIT capacityChanged();
    }
    // Answers every submission still unanswered.
    void respondAll(Answer how) {
        const auto pending = submissions.mid(submissions.size() - m_inFlight);
        for (const OutboundSms& sms : pending) respond(sms, how);
    }
    qsizetype submissionsOf(qint64 messageId) const {
        return std::count_if(
            submissions.begin(), submissions.end(),
            [messageId](const OutboundSms& s) { return s.messageId == messageId; });
    }

private:
    int m_inFlight = 0;
    QElapsedTimer m_age;
};
