/*
 * Lets the user pick a period of Madagascar days and writes the messages sent in it to a CSV file
 * chosen in a save dialog. A stacked widget holds one page per stage: the two date fields, a
 * progress line with a stop button, and a failure text with a close button. _export drives the
 * whole run. It checks the period, asks for a path, then pages through the history API newest
 * first, filters each message by its local day and writes matching lines into a QSaveFile that is
 * committed only at the end. reject and _export share m_stop, so a stop request takes effect
 * between pages.
 */
#include "screens/history_export_dialog.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "models/client_records.h"
#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/theme.h"
#include "utils/csv_export.h"
#include "utils/date_time.h"

namespace {

// The order follows the order in which the constructor adds pages to m_pages, so each value serves
// as that page's index in _setStage.
enum Page { periodPage, exportingPage, failedPage };

// The day in Madagascar (UTC+3) of a server date-time; invalid when it is none.
QDate madagascarDay(const QString& text) {
    const auto instant = parseDateTime(text);
    // Shifting the UTC instant by three hours before taking the date gives the local day: 22:30
    // UTC becomes 01:30 and counts for the next day. An unreadable text gives an invalid QDate,
    // which _export treats as inside any period.
    return instant ? instant->toUTC().addSecs(3 * 3600).date() : QDate();
}

QDate madagascarToday() {
    // The same three-hour shift as madagascarDay, so the default period and the message days use
    // one calendar.
    return QDateTime::currentDateTimeUtc().addSecs(3 * 3600).date();
}

QDateEdit* dateField(const QString& objectName, const QString& name, QWidget* parent) {
    auto* field = new QDateEdit(parent);
    field->setObjectName(objectName);
    field->setAccessibleName(name);
    field->setCalendarPopup(true);
    field->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    field->setMinimumHeight(40);
    return field;
}

}  // namespace

HistoryExportDialog::HistoryExportDialog(ApiClient& api, QWidget* parent)
    : QDialog(parent), m_api(api), m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("HistoryExportDialog"));
    setWindowTitle(QStringLiteral("Exporter l’historique"));
    setMinimumWidth(460);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = dialogTitle(QStringLiteral("Exporter l’historique"), this);
    column->addWidget(title);
    column->addWidget(m_pages);

    // The period.
    auto* period = new QWidget(m_pages);
    auto* periodColumn = new QVBoxLayout(period);
    periodColumn->setContentsMargins(0, 0, 0, 0);
    periodColumn->setSpacing(10);
    auto* explanation = dialogTextLine(QStringLiteral("periodExplanation"), period);
    explanation->setText(QStringLiteral(
        "Les messages envoyés pendant la période (heure de Madagascar), au format CSV."));
    explanation->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::secondaryText)));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    m_from = dateField(QStringLiteral("exportFrom"), QStringLiteral("Du"), period);
    m_to = dateField(QStringLiteral("exportTo"), QStringLiteral("Au"), period);
    auto* fromCaption = new QLabel(QStringLiteral("Du"), period);
    fromCaption->setTextFormat(Qt::PlainText);
    auto* toCaption = new QLabel(QStringLiteral("Au"), period);
    toCaption->setTextFormat(Qt::PlainText);
    for (QLabel* caption : {fromCaption, toCaption})
        caption->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
    fromCaption->setBuddy(m_from);
    toCaption->setBuddy(m_to);
    grid->addWidget(fromCaption, 0, 0);
    grid->addWidget(toCaption, 0, 1);
    grid->addWidget(m_from, 1, 0);
    grid->addWidget(m_to, 1, 1);
    m_periodError =
        dialogTextLine(QStringLiteral("periodError"), period, Theme::errorBoxStyleSheet());
    m_periodError->hide();
    auto* periodButtons = new QDialogButtonBox(period);
    addDialogButton(periodButtons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole,
                    QStringLiteral("exportCancel"), "outlined");
    QPushButton* start =
        addDialogButton(periodButtons, QStringLiteral("Exporter…"), QDialogButtonBox::AcceptRole,
                        QStringLiteral("exportConfirm"), "filled");
    setStagePrimary(start);
    connect(periodButtons, &QDialogButtonBox::rejected, this, &HistoryExportDialog::reject);
    // Accept does not close the dialog here; it starts the export, which closes the dialog itself
    // with accept once the file is committed.
    connect(periodButtons, &QDialogButtonBox::accepted, this, [this] { _export(); });
    periodColumn->addWidget(explanation);
    periodColumn->addLayout(grid);
    periodColumn->addWidget(m_periodError);
    periodColumn->addWidget(periodButtons);
    m_pages->addWidget(period);

    // The export under way.
    m_progress = dialogTextLine(QStringLiteral("exportProgress"), m_pages);
    QProgressBar* bar = dialogProgressBar(QStringLiteral("exportBar"), m_pages);
    bar->setRange(0, 0);  // the number of messages is known only at the end
    // m_stopButton is kept so reject can disable and relabel it while a stop is pending.
    m_stopButton = addStagePage(m_pages, this, {m_progress, bar}, QStringLiteral("Arrêter"),
                                QStringLiteral("exportStop"), "outlined");

    // A failure.
    m_error = dialogTextLine(QStringLiteral("exportError"), m_pages, Theme::errorBoxStyleSheet());
    setStagePrimary(addStagePage(m_pages, this, {m_error}, QStringLiteral("Fermer"),
                                 QStringLiteral("exportClose"), "filled"));
    followStageDefaults(m_pages);

    const QDate today = madagascarToday();
    // 29 days back plus today makes 30 days, both ends included.
    setPeriod(today.addDays(-29), today);
}

QString HistoryExportDialog::errorText() const {
    return m_error->text();
}

void HistoryExportDialog::setPeriod(const QDate& from, const QDate& to) {
    m_from->setDate(from);
    m_to->setDate(to);
}

void HistoryExportDialog::reject() {
    // Only the flag is set here. The loop in _export reads it once the awaited page returns, and
    // that is where the QSaveFile is cancelled.
    if (m_stage == Stage::exporting) {
        // The page on its way ends first; the dialog closes then, without a file.
        m_stop = true;
        m_stopButton->setEnabled(false);
        m_stopButton->setText(QStringLiteral("Arrêt…"));
        return;
    }
    QDialog::reject();
}

// Stage::done has no page, so it would leave the current page unchanged; _export sets done
// directly instead.
void HistoryExportDialog::_setStage(Stage stage) {
    m_stage = stage;
    if (stage == Stage::period) m_pages->setCurrentIndex(periodPage);
    if (stage == Stage::exporting) m_pages->setCurrentIndex(exportingPage);
    if (stage == Stage::failed) m_pages->setCurrentIndex(failedPage);
    Q_EMIT stageChanged(stage);
}

QCoro::Task<> HistoryExportDialog::_export() {
    // Every resume point checks this guard, because the dialog may have been destroyed while the
    // coroutine was suspended.
    QPointer<HistoryExportDialog> self(this);
    // Ignores a second start while an export runs or after a failure.
    if (m_stage != Stage::period) co_return;
    const QDate from = m_from->date();
    const QDate to = m_to->date();
    // Equal dates are accepted and export a single day.
    if (from > to) {
        m_periodError->setText(QStringLiteral("La date de début doit précéder la date de fin."));
        m_periodError->show();
        co_return;
    }
    m_periodError->hide();
    const QString suggested = QStringLiteral("historique-%1-au-%2.csv")
                                  .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate));
    auto choose = FileDialogs::saveFile(this, QStringLiteral("Exporter l’historique"), suggested,
                                        QStringLiteral("CSV (*.csv)"));
    const std::optional<QString> path = co_await std::move(choose);
    // A null path means the save dialog was cancelled; the dialog then stays on its period page.
    if (!self || !path) co_return;

    QSaveFile file(*path);
    // Every failure discards the partial file so nothing new appears at the path, then shows the
    // text on the failure page.
    const auto failWith = [&](const QString& text) {
        file.cancelWriting();
        m_error->setText(text);
        _setStage(Stage::failed);
    };
    if (!file.open(QIODevice::WriteOnly)) {
        failWith(QStringLiteral("Impossible d’écrire le fichier."));
        co_return;
    }
    // The header goes out before the first request, so even a period with no messages gives a file
    // with its header row.
    file.write(csvexport::byteOrderMark() + csvexport::historyHeader());
    m_stop = false;
    m_exported = 0;
    m_progress->setText(QStringLiteral("Lecture de l’historique…"));
    _setStage(Stage::exporting);
    // Absent on the first request. Afterwards it holds the id of the previous page's last message,
    // so each request asks for older messages.
    std::optional<qint64> before;
    for (;;) {
        QString page = QStringLiteral("/sms/history?limit=%1").arg(pageSize);
        if (before) page += QStringLiteral("&before=%1").arg(*before);
        QList<Message> messages;
        try {
            auto request = m_api.get(page);
            const QJsonValue answer = co_await std::move(request);
            // The dialog may be gone by the time the answer arrives, and nothing of it is touched
            // then.
            if (!self) co_return;
            messages = readList<Message>(answer, QStringLiteral("messages"));
        } catch (const ApiException& e) {
            if (!self) co_return;
            failWith(e.message);
            co_return;
        } catch (...) {
            if (!self) co_return;
            failWith(QStringLiteral("Erreur réseau : l’export s’est interrompu."));
            co_return;
        }
        // A stop requested during the request is honoured before the page is written.
        // QDialog::reject is called directly because the override would only set the flag again.
        if (m_stop) {
            file.cancelWriting();
            QDialog::reject();
            co_return;
        }
        // Newest first: past the period's first day, nothing older belongs to it.
        bool older = false;
        for (const Message& message : messages) {
            const QDate day = madagascarDay(message.createdAt);
            // Messages after the last day are skipped. A message whose date cannot be read is
            // written, since neither test applies to an invalid day.
            if (day.isValid() && day > to) continue;
            // Pages come newest first, so once one message falls before the period, every later
            // one does too.
            if (day.isValid() && day < from) {
                older = true;
                break;
            }
            file.write(csvexport::historyLine(message));
            ++m_exported;
        }
        m_progress->setText(QStringLiteral("%1 message(s) exporté(s)…").arg(m_exported));
        // A page shorter than pageSize is the last one: with 500 per page, a page of 480 means
        // nothing older remains.
        if (older || messages.size() < pageSize) break;
        before = messages.last().id;
    }
    // Until commit succeeds, the chosen path holds nothing new; commit puts the finished file in
    // place.
    if (!file.commit()) {
        failWith(QStringLiteral("Impossible d’écrire le fichier."));
        co_return;
    }
    // done has no page, so it is set without _setStage. The signal still fires before accept
    // closes the dialog, which lets the caller read the count.
    m_stage = Stage::done;
    Q_EMIT stageChanged(m_stage);
    accept();
}
