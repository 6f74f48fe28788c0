/*
 * Reads a contacts file (CSV or vCard) on the thread pool while the account's existing contacts
 * are fetched, shows a preview where the user picks the name and phone columns, and sends the
 * valid entries to POST /contacts/import in chunks. The constructor builds four pages on a stacked
 * widget and starts _read. _read leads to _showTable, the preview stage and _analyse. Any change
 * of column or header line goes through setColumns or setFirstLineIsHeader, which redraw the
 * preview and start a fresh background count. The import button runs _import, which ends in
 * accept() or the stopped stage. The flags and counters handed to background work are shared
 * pointers, so work still running after the dialog is deleted keeps valid copies of them.
 */
#include "screens/contact_import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <new>

#include "models/client_records.h"
#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "utils/background.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"

namespace {

// Caps only the rows drawn in the preview table; the counts and the import always come from the
// analysis of the whole file.
constexpr int kPreviewRows = 8;

// These values are used as page indexes, so they must follow the order in which the constructor
// adds the pages to m_pages: reading, preview, importing, end.
enum Page { readingPage, previewPage, importingPage, endPage };

// A count of the preview: the figure in bold over its word, on a light tint of its colour.
QLabel* countPill(const QString& objectName, const QColor& colour, QWidget* parent) {
    // The tint is the colour at 12% opacity, with the text in the full colour: a colour of (46,
    // 125, 50) gives a background of rgba(46, 125, 50, 0.12). Plain text keeps counts from being
    // read as markup.
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 0.12); color: %4;"
                                        " border-radius: 10px; padding: 8px 12px;"
                                        " font-weight: 600;")
                             .arg(colour.red())
                             .arg(colour.green())
                             .arg(colour.blue())
                             .arg(Theme::css(colour)));
    return label;
}

// A tab is spelled out because it cannot be seen; any other separator is quoted, so ';' shows as «
// ; ».
QString separatorName(QChar separator) {
    if (separator == u'\t') return QStringLiteral("tabulation");
    return QStringLiteral("« %1 »").arg(separator);
}

// The body of one POST /contacts/import.
OrderedJsonObject importBody(const QList<contactfile::Entry>& entries, qsizetype from,
                             qsizetype count) {
    // Takes entries [from, from + count), and the caller keeps that range inside the list: from
    // 200 with count 100 sends entries 200 to 299. Each entry carries only its name and phone.
    QList<OrderedJsonObject> list;
    list.reserve(count);
    for (qsizetype i = from; i < from + count; ++i) {
        OrderedJsonObject entry;
        entry.add(QStringLiteral("name"), entries[i].name)
            .add(QStringLiteral("phone"), entries[i].phone);
        list.append(std::move(entry));
    }
    OrderedJsonObject body;
    body.add(QStringLiteral("contacts"), list);
    return body;
}

// What a read on the thread pool answers.
struct ReadResult {
    std::optional<contactfile::Table> table;
    std::optional<contactfile::Analysis> analysis;
    QString error;
    bool stopped = false;
};

}  // namespace

// m_total starts at 1, not 0, so the progress ratio has a divisor before the reader's first
// report.
ContactImportDialog::ContactImportDialog(ApiClient& api, const QString& path, QWidget* parent)
    : QDialog(parent),
      m_api(api),
      m_path(path),
      m_stopWork(std::make_shared<std::atomic<bool>>(false)),
      m_done(std::make_shared<std::atomic<qint64>>(0)),
      m_total(std::make_shared<std::atomic<qint64>>(1)),
      m_pages(new QStackedWidget(this)),
      m_readTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("ContactImportDialog"));
    setWindowTitle(QStringLiteral("Importer des contacts"));
    setMinimumWidth(640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto* title = dialogTitle(QStringLiteral("Importer des contacts"), this);
    auto* file = dialogTextLine(QStringLiteral("importFileName"), this,
                                QStringLiteral("color: %1;").arg(Theme::css(Theme::secondaryText)));
    file->setText(QFileInfo(path).fileName());
    column->addWidget(title);
    column->addWidget(file);
    column->addWidget(m_pages, 1);
    const QString muted =
        QStringLiteral("color: %1; font-size: 9.5pt;").arg(Theme::css(Theme::muted));

    // Reading.
    auto* readingText = dialogTextLine(QStringLiteral("readingText"), m_pages);
    readingText->setText(QStringLiteral("Lecture du fichier…"));
    m_readBar = dialogProgressBar(QStringLiteral("readProgress"), m_pages);
    m_readBar->setRange(0, 1000);
    addStagePage(m_pages, this, {readingText, m_readBar}, QStringLiteral("Annuler"),
                 QStringLiteral("readCancel"), "outlined");
    // Polls the counters that the reader writes from another thread and shows progress in
    // thousandths: done 250 of total 1000 gives 250. The min keeps the bar at or below 1000 if
    // done runs past total, and the max guards a total of 0.
    connect(m_readTimer, &QTimer::timeout, this, [this] {
        const qint64 total = std::max<qint64>(*m_total, 1);
        m_readBar->setValue(int(std::min<qint64>(*m_done, total) * 1000 / total));
    });
    m_readTimer->setInterval(50);

    // The preview.
    auto* preview = new QWidget(m_pages);
    auto* previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(10);
    m_format = dialogTextLine(QStringLiteral("importFormat"), preview, muted);
    m_encodingNote =
        dialogTextLine(QStringLiteral("importEncodingNote"), preview,
                       QStringLiteral("color: %1;").arg(Theme::css(Theme::onPrimaryContainer)));
    m_headerBox = new QCheckBox(
        QStringLiteral("La première ligne contient les titres des colonnes"), preview);
    m_headerBox->setObjectName(QStringLiteral("headerLineBox"));
    // The toggle re-splits the table, which _showTable blocks while it sets the box itself.
    connect(m_headerBox, &QCheckBox::toggled, this, [this](bool on) { setFirstLineIsHeader(on); });
    auto* choices = new QGridLayout;
    choices->setHorizontalSpacing(12);
    auto* nameCaption = new QLabel(QStringLiteral("Colonne du nom"), preview);
    nameCaption->setTextFormat(Qt::PlainText);
    auto* phoneCaption = new QLabel(QStringLiteral("Colonnes des numéros"), preview);
    phoneCaption->setTextFormat(Qt::PlainText);
    for (QLabel* caption : {nameCaption, phoneCaption})
        caption->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
    m_nameColumn = new QComboBox(preview);
    m_nameColumn->setObjectName(QStringLiteral("nameColumn"));
    m_nameColumn->setAccessibleName(QStringLiteral("Colonne du nom"));
    m_phoneColumns = new QListWidget(preview);
    m_phoneColumns->setObjectName(QStringLiteral("phoneColumns"));
    m_phoneColumns->setAccessibleName(QStringLiteral("Colonnes des numéros"));
    m_phoneColumns->setToolTip(
        QStringLiteral("Cochez les colonnes où lire les numéros (Espace coche ou décoche)"));
    m_phoneColumns->setMaximumHeight(96);
    nameCaption->setBuddy(m_nameColumn);
    phoneCaption->setBuddy(m_phoneColumns);
    choices->addWidget(nameCaption, 0, 0);
    choices->addWidget(phoneCaption, 0, 1);
    choices->addWidget(m_nameColumn, 1, 0, Qt::AlignTop);
    choices->addWidget(m_phoneColumns, 1, 1);
    choices->setColumnStretch(0, 1);
    choices->setColumnStretch(1, 1);
    // activated is emitted only on a user's choice, so the setCurrentIndex in _showTable does not
    // loop back here.
    connect(m_nameColumn, &QComboBox::activated, this, [this] { setColumns(_chosenColumns()); });
    // itemChanged is also emitted by programmatic setCheckState, which is why _showTable blocks
    // this list's signals while it refills it.
    connect(m_phoneColumns, &QListWidget::itemChanged, this,
            [this] { setColumns(_chosenColumns()); });
    m_preview = new QTableWidget(preview);
    m_preview->setObjectName(QStringLiteral("importPreview"));
    m_preview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_preview->setSelectionMode(QAbstractItemView::NoSelection);
    m_preview->setFocusPolicy(Qt::NoFocus);
    m_preview->verticalHeader()->setVisible(false);
    m_preview->horizontalHeader()->setStretchLastSection(true);
    m_preview->setMinimumHeight(180);
    auto* counts = new QHBoxLayout;
    counts->setSpacing(8);
    m_validCount = countPill(QStringLiteral("validCount"), Theme::success, preview);
    m_invalidCount = countPill(QStringLiteral("invalidCount"), Theme::failure, preview);
    m_presentCount = countPill(QStringLiteral("presentCount"), Theme::statusPending, preview);
    counts->addWidget(m_validCount, 1);
    counts->addWidget(m_invalidCount, 1);
    counts->addWidget(m_presentCount, 1);
    m_problems =
        dialogTextLine(QStringLiteral("importProblems"), preview,
                       QStringLiteral("color: %1;").arg(Theme::css(Theme::onErrorContainer)));
    auto* previewButtons = new QDialogButtonBox(preview);
    addDialogButton(previewButtons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole,
                    QStringLiteral("importCancel"), "outlined");
    // Left without text here; _showAnalysis gives it its label and enabled state.
    m_importButton = addDialogButton(previewButtons, QString(), QDialogButtonBox::AcceptRole,
                                     QStringLiteral("importConfirm"), "filled");
    setStagePrimary(m_importButton);
    connect(previewButtons, &QDialogButtonBox::rejected, this, &ContactImportDialog::reject);
    connect(previewButtons, &QDialogButtonBox::accepted, this, [this] { _import(); });
    previewColumn->addWidget(m_format);
    previewColumn->addWidget(m_encodingNote);
    previewColumn->addWidget(m_headerBox);
    previewColumn->addLayout(choices);
    previewColumn->addWidget(m_preview, 1);
    previewColumn->addLayout(counts);
    previewColumn->addWidget(m_problems);
    previewColumn->addWidget(previewButtons);
    m_pages->addWidget(preview);

    // The import under way.
    m_importText = dialogTextLine(QStringLiteral("importText"), m_pages);
    m_importBar = dialogProgressBar(QStringLiteral("importProgress"), m_pages);
    // Kept as a member so that reject() can disable and relabel it while the current chunk
    // finishes.
    m_stopButton =
        addStagePage(m_pages, this, {m_importText, m_importBar}, QStringLiteral("Arrêter"),
                     QStringLiteral("importStop"), "outlined");

    // The end when it went wrong: why, and what was done.
    m_errorBox =
        dialogTextLine(QStringLiteral("importError"), m_pages, Theme::errorBoxStyleSheet());
    m_resultLine = dialogTextLine(QStringLiteral("importResult"), m_pages);
    setStagePrimary(addStagePage(m_pages, this, {m_errorBox, m_resultLine},
                                 QStringLiteral("Fermer"), QStringLiteral("importClose"),
                                 "filled"));
    followStageDefaults(m_pages);

    // The stage is set first so the read timer is running before the read begins; _read runs until
    // its first co_await and is not awaited here.
    _setStage(Stage::reading);
    _read();
}

// Background jobs hold their own copy of the shared flag, so setting it here still reaches them
// after the dialog is gone.
ContactImportDialog::~ContactImportDialog() {
    *m_stopWork = true;  // work still running on the thread pool ends early
}

QString ContactImportDialog::resultText(qint64 created, qint64 ignored) {
    return QStringLiteral("%1 contact(s) importé(s), %2 ignoré(s)").arg(created).arg(ignored);
}

QString ContactImportDialog::errorText() const {
    return m_error;
}

// Cancel, Escape and window closing all arrive here. During an import nothing is cut: _import
// checks m_stopImport after the request in flight answers, then breaks and accepts. In any other
// stage the stop flag ends reading or counting early, and the dialog closes at once.
void ContactImportDialog::reject() {
    if (m_stage == Stage::importing) {
        // The chunk on its way ends first; the dialog closes then.
        m_stopImport = true;
        m_stopButton->setEnabled(false);
        m_stopButton->setText(QStringLiteral("Arrêt…"));
        return;
    }
    *m_stopWork = true;
    QDialog::reject();
}

// The read timer runs only in the reading stage. Both end stages show m_error, and they show the
// result line only when an import had started.
void ContactImportDialog::_setStage(Stage stage) {
    m_stage = stage;
    switch (stage) {
        case Stage::reading:
            m_pages->setCurrentIndex(readingPage);
            m_readTimer->start();
            break;
        case Stage::preview:
            m_readTimer->stop();
            m_pages->setCurrentIndex(previewPage);
            break;
        case Stage::importing:
            m_pages->setCurrentIndex(importingPage);
            break;
        case Stage::stopped:
        case Stage::failed:
            m_readTimer->stop();
            m_errorBox->setText(m_error);
            m_resultLine->setVisible(m_outcome.started);
            m_resultLine->setText(resultText(m_outcome.created, m_outcome.ignored));
            m_pages->setCurrentIndex(endPage);
            break;
    }
    Q_EMIT stageChanged(stage);
}

// The contacts request is sent before the file is read, so the network and the disk work overlap.
// Every co_await is followed by a check of self, because the dialog can be deleted while
// suspended.
QCoro::Task<> ContactImportDialog::_read() {
    QPointer<ContactImportDialog> self(this);
    // The account's numbers, asked while the file is read.
    auto contacts = m_api.get(QStringLiteral("/contacts"));
    std::function<ReadResult()> work = [path = m_path, stop = m_stopWork, done = m_done,
                                        total = m_total] {
        ReadResult result;
        try {
            // The callback publishes progress to the timer and returns false once the stop flag is
            // set; the reader then ends with contactfile::Stopped.
            result.table = contactfile::read(path, [&](qint64 d, qint64 t) {
                *done = d;
                *total = t;
                return !*stop;
            });
        } catch (const contactfile::Error& e) {
            result.error = e.message();
        } catch (const contactfile::Stopped&) {
            result.stopped = true;
        } catch (const std::bad_alloc&) {
            result.error = QStringLiteral("Fichier trop volumineux pour être lu.");
        }
        return result;
    };
    auto reading = inBackground(std::move(work));
    ++m_jobs;
    ReadResult read = co_await std::move(reading);
    if (!self) co_return;
    --m_jobs;
    if (read.stopped || *m_stopWork) co_return;  // closed meanwhile
    // With no table and no stop, error holds the reader's message, which the failed page shows.
    if (!read.table) {
        m_error = read.error;
        _setStage(Stage::failed);
        co_return;
    }
    try {
        // The request is awaited only after the file is read. If it fails, the whole dialog fails,
        // because already-present numbers could not be counted.
        const QJsonValue answer = co_await std::move(contacts);
        if (!self || *m_stopWork) co_return;
        // Existing numbers are stored normalized, so the analysis compares phones in one form
        // whatever their spacing or prefix.
        for (const Contact& contact : readList<Contact>(answer, QStringLiteral("contacts")))
            m_existing.insert(normalizePhoneForDedup(contact.phone));
    } catch (const ApiException& e) {
        if (!self) co_return;
        m_error = e.message;
        _setStage(Stage::failed);
        co_return;
    } catch (...) {
        if (!self) co_return;
        m_error = QStringLiteral("Erreur réseau : vos contacts n’ont pas pu être lus.");
        _setStage(Stage::failed);
        co_return;
    }
    // The preview appears before the counts are ready; _analyse shows "…" and keeps import
    // disabled until the counts arrive.
    m_table = std::move(read.table);
    _showTable();
    _setStage(Stage::preview);
    co_await _analyse();
}

namespace {

// The choice "the guess" in words: "Nom complet, sinon Prénom + Nom, sinon Société".
QString guessedNameText(const contactfile::Table& table) {
    // A column index below 0 means the guess does not use that source. A full-name column, two
    // part columns and an organisation column give "Nom complet, sinon Prénom + Nom, sinon
    // Société".
    const contactfile::Columns& guess = table.guessed;
    QStringList sources;
    if (guess.full >= 0) sources.append(table.header[guess.full]);
    QStringList parts;
    for (int c : guess.parts) parts.append(table.header[c]);
    if (!parts.isEmpty()) sources.append(parts.join(QStringLiteral(" + ")));
    if (guess.organisation >= 0) sources.append(table.header[guess.organisation]);
    return sources.join(QStringLiteral(", sinon "));
}

// The guess needs its own choice when it reads more than one column.
bool guessIsComposite(const contactfile::Columns& guess) {
    // Counts the sources the guess reads. A full name plus one part gives 2 and is composite; an
    // organisation alone gives 1, and that column is then offered only under its own name.
    return int(guess.full >= 0) + int(guess.parts.size()) + int(guess.organisation >= 0) > 1;
}

}  // namespace

// Rebuilds every preview control from m_table. The signal blockers keep setChecked, clear, addItem
// and setCheckState from reaching the handlers, which would call setColumns and redraw again.
void ContactImportDialog::_showTable() {
    const contactfile::Table& table = *m_table;
    const bool csv = table.format == contactfile::Table::Format::csv;
    m_format->setText(csv ? QStringLiteral("Fichier CSV — séparateur %1%2, %3 — %4 ligne(s)")
                                .arg(separatorName(table.separator),
                                     table.separatorGiven
                                         ? QStringLiteral(" (indiqué par le fichier)")
                                         : QString(),
                                     table.encoding, formatCount(table.rows.size()))
                          : QStringLiteral("Fichier vCard — %1 — %2 contact(s)")
                                .arg(table.encoding, formatCount(table.rows.size())));
    if (table.otherEncodingCount > 0) {
        QStringList lines;
        for (qint32 line : table.otherEncodingLines) lines.append(QString::number(line));
        // The table keeps the numbers of only some of the lines it decoded as Windows-1252; an
        // ellipsis marks that the count goes past the listed lines.
        if (table.otherEncodingCount > table.otherEncodingLines.size())
            lines.append(QStringLiteral("…"));
        m_encodingNote->setText(
            QStringLiteral("%1 ligne(s) ne sont pas en UTF-8 et ont été lues en Windows-1252 : "
                           "%2. Vérifiez leurs accents.")
                .arg(formatCount(table.otherEncodingCount), lines.join(QStringLiteral(", "))));
    }
    m_encodingNote->setVisible(table.otherEncodingCount > 0);
    m_headerBox->setVisible(csv);
    {
        const QSignalBlocker blocker(m_headerBox);
        m_headerBox->setChecked(table.hasHeader);
    }
    {
        const QSignalBlocker blocker(m_nameColumn);
        m_nameColumn->clear();
        // Each entry's data is noName, guessedName or a column index; _chosenColumns turns that
        // data back into columns.
        m_nameColumn->addItem(QStringLiteral("Aucune (le numéro sert de nom)"), noName);
        if (guessIsComposite(table.guessed))
            m_nameColumn->addItem(guessedNameText(table), guessedName);
        for (int c = 0; c < table.columnCount(); ++c) m_nameColumn->addItem(table.header[c], c);
        const contactfile::Columns& chosen = table.columns;
        int current = noName;
        // The guessed entry is picked only when the current columns equal a composite guess.
        // Otherwise the first present source among full name, a single part and organisation is
        // picked. Several parts that do not match the guess find no entry, and findData's -1 falls
        // back to index 0, "Aucune".
        if (chosen.full == table.guessed.full && chosen.parts == table.guessed.parts &&
            chosen.organisation == table.guessed.organisation && guessIsComposite(table.guessed))
            current = guessedName;
        else if (chosen.full >= 0)
            current = chosen.full;
        else if (chosen.parts.size() == 1)
            current = chosen.parts.first();
        else if (chosen.organisation >= 0)
            current = chosen.organisation;
        m_nameColumn->setCurrentIndex(std::max(0, m_nameColumn->findData(current)));
    }
    {
        const QSignalBlocker blocker(m_phoneColumns);
        m_phoneColumns->clear();
        // Only the columns the reader found to hold possible numbers are listed, each item
        // carrying its column index under Qt::UserRole.
        for (int c : table.phoneCandidates) {
            auto* item = new QListWidgetItem(table.header[c], m_phoneColumns);
            item->setData(Qt::UserRole, c);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(table.columns.phones.contains(c) ? Qt::Checked : Qt::Unchecked);
        }
        if (m_phoneColumns->count() > 0) m_phoneColumns->setCurrentRow(0);
    }
    _showPreviewRows();
}

// Column 0 shows the name the import would keep: nameOf's result, or else the first number across
// the chosen phone columns, as the "Aucune" choice says. row.value() gives an empty string for
// rows shorter than the header.
void ContactImportDialog::_showPreviewRows() {
    const contactfile::Table& table = *m_table;
    const contactfile::Columns& columns = table.columns;
    const int rows = int(std::min<qsizetype>(table.rows.size(), kPreviewRows));
    m_preview->clear();
    // The name each row gives first, then the file's columns.
    m_preview->setColumnCount(table.columnCount() + 1);
    m_preview->setRowCount(rows);
    m_preview->setHorizontalHeaderLabels(QStringList{QStringLiteral("Nom retenu")} + table.header);
    QList<int> nameColumns = columns.parts;
    if (columns.full >= 0) nameColumns.append(columns.full);
    if (columns.organisation >= 0) nameColumns.append(columns.organisation);
    for (int r = 0; r < rows; ++r) {
        const QStringList& row = table.rows[r];
        QString name = contactfile::nameOf(row, columns);
        if (name.isEmpty()) {
            QStringList numbers;
            for (int c : columns.phones) numbers += contactfile::splitNumbers(row.value(c));
            name = numbers.value(0);
        }
        auto* used = new QTableWidgetItem(name);
        QFont bold = used->font();
        bold.setBold(true);
        used->setFont(bold);
        m_preview->setItem(r, 0, used);
        for (int c = 0; c < table.columnCount(); ++c) {
            auto* item = new QTableWidgetItem(row.value(c).simplified());
            if (nameColumns.contains(c)) item->setBackground(Theme::brandTint);
            // Set after the name tint, so a column used for both name and phone shows the phone
            // colour.
            if (columns.phones.contains(c)) item->setBackground(Theme::infoPill);
            m_preview->setItem(r, c + 1, item);
        }
    }
    m_preview->resizeColumnsToContents();
}

// Without a table, the default columns are returned. The guessed entry copies the whole guess,
// including its phones; the phones are then always rebuilt from the checked items. A plain column
// index becomes the full-name column, and noName leaves every name source unset.
contactfile::Columns ContactImportDialog::_chosenColumns() const {
    contactfile::Columns columns;
    if (!m_table) return columns;
    const int name = m_nameColumn->currentData().toInt();
    if (name == guessedName) {
        columns = m_table->guessed;
    } else if (name >= 0) {
        columns.full = name;
    }
    columns.phones.clear();
    for (int i = 0; i < m_phoneColumns->count(); ++i) {
        const QListWidgetItem* item = m_phoneColumns->item(i);
        if (item->checkState() == Qt::Checked)
            columns.phones.append(item->data(Qt::UserRole).toInt());
    }
    return columns;
}

// The count is started without being awaited; its generation number settles which of several
// overlapping counts is shown.
void ContactImportDialog::setColumns(const contactfile::Columns& columns) {
    if (!m_table) return;
    m_table->columns = columns;
    _showTable();
    _analyse();
}

// Does nothing when the box already matches the table, so a repeated toggle does not start another
// count.
void ContactImportDialog::setFirstLineIsHeader(bool header) {
    if (!m_table || m_table->hasHeader == header) return;
    contactfile::setHeader(*m_table, header);
    _showTable();
    _analyse();
}

// Each call takes a new generation number and clears the shown counts. The lambda copies the table
// and the existing numbers, so later edits on the UI thread cannot change what the pool thread
// reads. If two choices start counts 1 and 2, count 1 finishing last still finds generation 2
// current and is dropped.
QCoro::Task<> ContactImportDialog::_analyse() {
    QPointer<ContactImportDialog> self(this);
    const int generation = ++m_analysisGeneration;
    m_analysis.reset();
    _showAnalysis();
    std::function<std::optional<contactfile::Analysis>()> work =
        [table = *m_table, existing = m_existing,
         stop = m_stopWork]() -> std::optional<contactfile::Analysis> {
        try {
            return contactfile::analyse(table, table.columns, existing,
                                        [&](qint64, qint64) { return !*stop; });
        } catch (const contactfile::Stopped&) {
            return std::nullopt;
        }
    };
    auto counting = inBackground(std::move(work));
    ++m_jobs;
    std::optional<contactfile::Analysis> analysis = co_await std::move(counting);
    if (!self) co_return;
    --m_jobs;
    // A later choice of columns started another count: that one shows.
    if (generation != m_analysisGeneration || !analysis) co_return;
    m_analysis = std::move(analysis);
    _showAnalysis();
}

// With no analysis, the counts show "…" and import is disabled, so an import can never start on
// counts from older columns.
void ContactImportDialog::_showAnalysis() {
    if (!m_analysis) {
        m_validCount->setText(QStringLiteral("…"));
        m_invalidCount->setText(QStringLiteral("…"));
        m_presentCount->setText(QStringLiteral("…"));
        m_problems->clear();
        m_problems->hide();
        m_importButton->setText(QStringLiteral("Importer"));
        m_importButton->setEnabled(false);
        return;
    }
    const contactfile::Analysis& a = *m_analysis;
    m_validCount->setText(QStringLiteral("%1 valide(s)").arg(a.valid()));
    m_invalidCount->setText(QStringLiteral("%1 invalide(s)").arg(a.invalid));
    m_presentCount->setText(QStringLiteral("%1 déjà présent(s)").arg(a.alreadyPresent));
    QStringList lines;
    for (const contactfile::Problem& problem : a.problems)
        lines.append(problem.value.isEmpty()
                         ? QStringLiteral("Ligne %1 : %2").arg(problem.line).arg(problem.reason)
                         : QStringLiteral("Ligne %1 : « %2 » — %3")
                               .arg(problem.line)
                               .arg(problem.value, problem.reason));
    // The analysis lists fewer problems than invalid rows when there are many, and the ellipsis
    // says the list is cut.
    if (a.invalid > a.problems.size()) lines.append(QStringLiteral("…"));
    m_problems->setText(lines.join(u'\n'));
    m_problems->setVisible(!lines.isEmpty());
    m_importButton->setText(a.valid() > 0 ? QStringLiteral("Importer %1 contact(s)").arg(a.valid())
                                          : QStringLiteral("Rien à importer"));
    m_importButton->setEnabled(a.valid() > 0);
}

void ContactImportDialog::_showProgress() {
    // The bar's value is the number of entries sent, and the total is the number of valid entries.
    const qint64 total = m_analysis ? m_analysis->valid() : 0;
    const qint64 sent = m_importBar->value();
    m_importText->setText(QStringLiteral("Import en cours… %1 / %2").arg(sent).arg(total));
}

QCoro::Task<> ContactImportDialog::_import() {
    QPointer<ContactImportDialog> self(this);
    // Guards against a second trigger: only the preview stage with something valid can start an
    // import. The entries are copied so that the loop keeps its own list.
    if (m_stage != Stage::preview || !m_analysis || m_analysis->valid() == 0) co_return;
    const QList<contactfile::Entry> entries = m_analysis->entries;
    const qint64 total = entries.size();
    m_outcome = Outcome{};
    m_outcome.started = true;
    // Invalid and already-present rows count as ignored from the start; each chunk then adds the
    // entries the server did not create.
    m_outcome.ignored = m_analysis->invalid + m_analysis->alreadyPresent;
    m_stopImport = false;
    m_importBar->setRange(0, int(total));
    m_importBar->setValue(0);
    _showProgress();
    _setStage(Stage::importing);
    qint64 sent = 0;
    while (sent < total) {
        // Sends at most chunkSize entries per request: with 250 entries and a chunk size of 100,
        // the requests carry 100, 100 and 50.
        const qsizetype count = std::min<qsizetype>(chunkSize, total - sent);
        try {
            auto request =
                m_api.post(QStringLiteral("/contacts/import"), importBody(entries, sent, count));
            const QJsonValue answer = co_await std::move(request);
            if (!self) co_return;
            const QJsonObject result = answer.toObject();
            // A missing "created" reads as 0, so the whole chunk counts as ignored; a chunk of 100
            // that created 97 adds 3 to ignored.
            const qint64 created = result.value(QStringLiteral("created")).toInteger();
            m_outcome.created += created;
            m_outcome.ignored += count - created;
        } catch (const ApiException& e) {
            if (!self) co_return;
            m_outcome.stoppedBy = e.message;
        } catch (...) {
            if (!self) co_return;
            m_outcome.stoppedBy = QStringLiteral("Erreur réseau : l’import s’est interrompu.");
        }
        // A failed chunk ends the import on the stopped page, which shows the error and what was
        // created so far; the chunks already sent stay sent.
        if (m_outcome.stoppedBy) {
            m_error = *m_outcome.stoppedBy;
            _setStage(Stage::stopped);
            co_return;
        }
        sent += count;
        m_importBar->setValue(int(sent));
        _showProgress();
        Q_EMIT imported(sent, total);
        // A stop asked through reject() takes effect only here, after the chunk in flight has been
        // counted.
        if (m_stopImport) break;
    }
    // completed is false after a user stop, but the dialog still accepts, leaving the caller to
    // read the outcome.
    m_outcome.completed = sent == total;
    accept();
}
