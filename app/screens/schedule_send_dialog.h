#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <optional>

#include "ui/form_dialog.h"

class QDateEdit;
class QLabel;
class QTimeEdit;

// "Programmer l’envoi": a date and a time in Madagascar time (today, the next quarter-hour, by
// default), the summary of the send (recipients, SMS, credits) and its confirmation. A time the
// server would refuse (less than a minute ahead, more than 90 days) is refused here, and the
// dialog stays open.
class ScheduleSendDialog : public FormDialog {
    Q_OBJECT
public:
    struct Summary {
        qint64 recipients = 0;
        qint64 segments = 0;  // SMS, and as many credits
        QString text;
    };
    // `nowUtc`: the time the dialog opens at (tests give theirs).
    ScheduleSendDialog(const Summary& summary, const QDateTime& nowUtc, QWidget* parent);

    static constexpr int offsetSeconds = 3 * 3600;  // Madagascar: UTC+3, no summer time
    // The next quarter-hour at least two minutes after `nowUtc`, in Madagascar time.
    static QDateTime defaultTime(const QDateTime& nowUtc);
    // Why `chosenUtc` cannot be taken at `nowUtc`, if it cannot.
    static std::optional<QString> refusal(const QDateTime& chosenUtc, const QDateTime& nowUtc);

    // The date and time chosen, as an instant.
    QDateTime chosen() const;
    QDateEdit* dateField() const { return m_date; }
    QTimeEdit* timeField() const { return m_time; }

private:
    QDateTime m_openedAt;
    QElapsedTimer m_sinceOpened;
    QDateEdit* m_date;
    QTimeEdit* m_time;
    QLabel* m_error;
};
