#pragma once

#include <QCoroTask>
#include <QDate>
#include <QDialog>

class ApiClient;
class QDateEdit;
class QLabel;
class QPushButton;
class QStackedWidget;

// The history to a CSV file, from the history page: a period of Madagascar days (the last 30 by
// default), then the file in the platform's save dialog, then the messages created in that
// period, newest first, fetched 500 at a time and written as they come (the file appears only
// once complete). Stopping writes nothing. A failure leaves the dialog open with its text; it
// closes itself once the file is written.
class HistoryExportDialog : public QDialog {
    Q_OBJECT
public:
    enum class Stage { period, exporting, failed, done };
    static constexpr int pageSize = 500;

    HistoryExportDialog(ApiClient& api, QWidget* parent);

    Stage stage() const { return m_stage; }
    qint64 exported() const { return m_exported; }
    QString errorText() const;
    // The period, first and last day included.
    void setPeriod(const QDate& from, const QDate& to);
    QCoro::Task<> _export();

    void reject() override;

Q_SIGNALS:
    void stageChanged(HistoryExportDialog::Stage stage);

private:
    void _setStage(Stage stage);

    ApiClient& m_api;
    Stage m_stage = Stage::period;
    qint64 m_exported = 0;
    bool m_stop = false;
    QStackedWidget* m_pages;
    QDateEdit* m_from;
    QDateEdit* m_to;
    QLabel* m_periodError;
    QLabel* m_progress;
    QPushButton* m_stopButton;
    QLabel* m_error;
};
