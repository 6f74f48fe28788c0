#pragma once

#include <QCoroTask>
#include <QDialog>
#include <atomic>
#include <memory>
#include <optional>

#include "utils/contact_file.h"

class ApiClient;
class QCheckBox;
class QComboBox;
class QListWidget;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

// The import of a contacts file, from the contacts page: the file is read and parsed off the
// UI thread with a progress bar (the account's contacts are fetched meanwhile), then a preview
// shows its first rows with the name each gives, the column of the name and the columns of the
// numbers (guessed, changeable: every column of numbers can be ticked), the lines read in
// another encoding, how many numbers are valid, invalid (the first ones with why) and already
// present. "Importer" sends the
// valid new ones to POST /contacts/import in chunks, with a progress bar; stopping ends it after
// the chunk on its way. A refusal (409: the account is full) or a failure ends the import with
// its text, the dialog staying open; otherwise it closes itself once the import ends.
class ContactImportDialog : public QDialog {
    Q_OBJECT
public:
    enum class Stage { reading, preview, importing, stopped, failed };
    // Entries per request (the server takes 10 000 at most).
    static constexpr int chunkSize = 5000;

    ContactImportDialog(ApiClient& api, const QString& path, QWidget* parent);
    ~ContactImportDialog() override;

    Stage stage() const { return m_stage; }
    // Work runs on the thread pool (the file read, the counts).
    bool busy() const { return m_jobs > 0; }
    const std::optional<contactfile::Table>& table() const { return m_table; }
    const std::optional<contactfile::Analysis>& analysis() const { return m_analysis; }
    // The text shown when reading failed or the import stopped.
    QString errorText() const;

    struct Outcome {
        bool started = false;    // some entries were sent
        bool completed = false;  // every chunk was sent
        qint64 created = 0;
        qint64 ignored = 0;  // refused in the preview and skipped by the server
        std::optional<QString> stoppedBy;
    };
    const Outcome& outcome() const { return m_outcome; }
    // "n contact(s) importé(s), m ignoré(s)"
    static QString resultText(qint64 created, qint64 ignored);

    // The columns read; the preview and the counts follow.
    void setColumns(const contactfile::Columns& columns);
    // The name's column: the guess (its full name, parts and company), none (the number is the
    // name), or one column.
    static constexpr int guessedName = -2;
    static constexpr int noName = -1;
    void setFirstLineIsHeader(bool header);
    QCoro::Task<> _import();

    // Stopping while reading or importing (Escape, the window's close button or "Annuler")
    // stops the work first.
    void reject() override;

Q_SIGNALS:
    void stageChanged(ContactImportDialog::Stage stage);
    // Entries sent so far, of `total` (after each chunk).
    void imported(qint64 sent, qint64 total);

private:
    QCoro::Task<> _read();
    QCoro::Task<> _analyse();
    void _setStage(Stage stage);
    void _showTable();
    void _showPreviewRows();
    contactfile::Columns _chosenColumns() const;
    void _showAnalysis();
    void _showProgress();

    ApiClient& m_api;
    QString m_path;
    Stage m_stage = Stage::reading;
    std::optional<contactfile::Table> m_table;
    std::optional<contactfile::Analysis> m_analysis;
    QSet<QString> m_existing;
    int m_analysisGeneration = 0;
    int m_jobs = 0;
    Outcome m_outcome;
    QString m_error;
    bool m_stopImport = false;
    // Shared with the work running on the thread pool.
    std::shared_ptr<std::atomic<bool>> m_stopWork;
    std::shared_ptr<std::atomic<qint64>> m_done;
    std::shared_ptr<std::atomic<qint64>> m_total;

    QStackedWidget* m_pages;
    QProgressBar* m_readBar;
    QTimer* m_readTimer;
    QLabel* m_format;
    QCheckBox* m_headerBox;
    QComboBox* m_nameColumn;
    QListWidget* m_phoneColumns;
    QLabel* m_encodingNote;
    QTableWidget* m_preview;
    QLabel* m_validCount;
    QLabel* m_invalidCount;
    QLabel* m_presentCount;
    QLabel* m_problems;
    QPushButton* m_importButton;
    QProgressBar* m_importBar;
    QLabel* m_importText;
    QPushButton* m_stopButton;
    QLabel* m_errorBox;
    QLabel* m_resultLine;
};
