/*
 * Lets the user pick a date and a time at UTC+3 for a scheduled send, and refuses a time that is
 * too soon or too far ahead without closing. defaultTime proposes the first quarter-hour with
 * enough lead, refusal is the check run at confirmation, and chosen turns the two fields back into
 * a UTC instant. The constructor records the opening instant and starts a timer, so the
 * confirmation check uses that instant plus the time elapsed rather than a fresh clock reading.
 */
#include "screens/schedule_send_dialog.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "ui/message_status.h"
#include "ui/theme.h"

namespace {

// kMinimumSeconds and kMaximumDays bound the lead time in refusal; kMaximumDays also bounds the
// date field's range.
constexpr int kMinimumSeconds = 60;
constexpr int kMaximumDays = 90;
constexpr int kDefaultLeadSeconds = 120;  // a default that a slow confirmation still makes

// Plain text, so a caption is never read as markup.
QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
    return label;
}

}  // namespace

// Rounds the local time up to the next quarter-hour, seconds ignored, then adds quarters until the
// lead is at least kDefaultLeadSeconds. E.g. 10:07 UTC is 13:07 local: 787 minutes, 787 / 15 + 1 =
// 53 quarters, 13:15, 480 s ahead, kept. At 10:14 UTC, 13:15 is only 60 s ahead, so 13:30 is
// returned.
QDateTime ScheduleSendDialog::defaultTime(const QDateTime& nowUtc) {
    const QDateTime local = nowUtc.toOffsetFromUtc(offsetSeconds);
    const int minutes = local.time().hour() * 60 + local.time().minute();
    // Counting from local midnight makes the day roll over by itself: at 23:50 local, 96 quarters
    // give 00:00 of the next day.
    QDateTime quarter(local.date(), QTime(0, 0), Qt::OffsetFromUTC, offsetSeconds);
    quarter = quarter.addSecs(qint64((minutes / 15 + 1) * 15) * 60);
    while (nowUtc.secsTo(quarter) < kDefaultLeadSeconds) quarter = quarter.addSecs(15 * 60);
    return quarter;
}

// Checked in this order: not later than now, then less than 60 seconds ahead, then strictly more
// than 90 days ahead. Exactly 60 seconds or exactly 90 days ahead is accepted.
std::optional<QString> ScheduleSendDialog::refusal(const QDateTime& chosenUtc,
                                                   const QDateTime& nowUtc) {
    if (chosenUtc <= nowUtc) return QStringLiteral("Cette heure est déjà passée.");
    if (nowUtc.secsTo(chosenUtc) < kMinimumSeconds)
        return QStringLiteral("Programmez l’envoi au moins une minute à l’avance.");
    if (chosenUtc > nowUtc.addDays(kMaximumDays))
        return QStringLiteral("Programmez l’envoi au plus 90 jours à l’avance.");
    return std::nullopt;
}

ScheduleSendDialog::ScheduleSendDialog(const Summary& summary, const QDateTime& nowUtc,
                                       QWidget* parent)
    : FormDialog(QStringLiteral("ScheduleSendDialog"), QStringLiteral("Programmer l’envoi"),
                 parent),
      m_openedAt(nowUtc.toUTC()) {
    m_sinceOpened.start();
    // The SMS and the credit figures both come from segments.
    QLabel* figures = addLine(QStringLiteral("scheduleSummary"),
                              QStringLiteral("%1 destinataire(s) · %2 SMS · %3 crédit(s)")
                                  .arg(summary.recipients)
                                  .arg(summary.segments)
                                  .arg(summary.segments),
                              LineStyle::strong);
    figures->setAccessibleName(QStringLiteral("Résumé de l’envoi"));
    // Whitespace runs are folded to single spaces before the text is cut to 90 characters.
    addLine(QStringLiteral("scheduleText"), cutText(summary.text.simplified(), 90),
            LineStyle::muted);
    addLine(QStringLiteral("scheduleCharge"),
            QStringLiteral("Les crédits sont débités maintenant et rendus si vous annulez "
                           "l’envoi avant son heure."),
            LineStyle::muted);

    const QDateTime start = defaultTime(m_openedAt);
    // Today's date at UTC+3, the first date the field accepts.
    const QDate today = m_openedAt.toOffsetFromUtc(offsetSeconds).date();
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* dateColumn = new QVBoxLayout;
    m_date = new QDateEdit(start.date(), this);
    m_date->setObjectName(QStringLiteral("scheduleDate"));
    m_date->setAccessibleName(QStringLiteral("Date"));
    m_date->setDisplayFormat(QStringLiteral("dddd dd/MM/yyyy"));
    m_date->setCalendarPopup(true);
    // The range counts whole local dates; on the last date a time later than the current one still
    // fails refusal's exact 90-day check at confirmation.
    m_date->setDateRange(today, today.addDays(kMaximumDays));
    m_date->setMinimumHeight(40);
    // A French locale so that "dddd" gives French day names.
    m_date->setLocale(QLocale(QLocale::French, QLocale::France));
    QLabel* dateCaption = caption(QStringLiteral("Date"), this);
    dateCaption->setBuddy(m_date);
    dateColumn->addWidget(dateCaption);
    dateColumn->addWidget(m_date);
    auto* timeColumn = new QVBoxLayout;
    m_time = new QTimeEdit(start.time(), this);
    m_time->setObjectName(QStringLiteral("scheduleTime"));
    m_time->setAccessibleName(QStringLiteral("Heure"));
    m_time->setDisplayFormat(QStringLiteral("HH:mm"));
    m_time->setMinimumHeight(40);
    QLabel* timeCaption = caption(QStringLiteral("Heure"), this);
    timeCaption->setBuddy(m_time);
    timeColumn->addWidget(timeCaption);
    timeColumn->addWidget(m_time);
    row->addLayout(dateColumn, 3);
    row->addLayout(timeColumn, 2);
    content()->addSpacing(4);
    content()->addLayout(row);
    addLine(QStringLiteral("scheduleZone"), QStringLiteral("Heure de Madagascar (UTC+3)"),
            LineStyle::muted);

    m_error = new QLabel(this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setObjectName(QStringLiteral("scheduleError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(Theme::errorBoxStyleSheet());
    m_error->setVisible(false);
    content()->addWidget(m_error);

    setConfirm(QStringLiteral("Programmer"));
    // Runs at each confirmation with the opening instant plus the timer's elapsed time, so a
    // default time that has passed while the dialog was open is refused. The reason is shown, and
    // false keeps the dialog open.
    onConfirm = [this] {
        const auto refused = refusal(chosen(), m_openedAt.addMSecs(m_sinceOpened.elapsed()));
        m_error->setText(refused.value_or(QString()));
        m_error->setVisible(refused.has_value());
        return !refused;
    };
    setTabOrder(m_date, m_time);
    m_date->setFocus();
}

// Seconds are dropped and the fields are read as UTC+3. E.g. 13:15 on a date gives 10:15 UTC on
// that date.
QDateTime ScheduleSendDialog::chosen() const {
    const QTime time = m_time->time();
    return QDateTime(m_date->date(), QTime(time.hour(), time.minute()), Qt::OffsetFromUTC,
                     offsetSeconds)
        .toUTC();
}
