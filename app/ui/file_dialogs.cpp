/*
 * Open and save questions both record what they asked, then either take the next preset answer
 * from a shared queue or build a QFileDialog rooted in the documents folder and await it through
 * ask. The queue and the record are function-local statics shared by every call until reset clears
 * both, so answers must be queued with setNextAnswer before the dialog they answer is triggered.
 */
#include "ui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>

#include "ui/dialogs.h"

namespace {

QList<std::optional<QString>>& presetAnswers() {
    static QList<std::optional<QString>> answers;
    return answers;
}

QList<FileDialogs::Question>& askedQuestions() {
    static QList<FileDialogs::Question> asked;
    return asked;
}

QCoro::Task<std::optional<QString>> ask(QFileDialog* dialog) {
    // The dialog may be destroyed while it is awaited; the guard turns that into no answer instead
    // of a read through a dangling pointer.
    QPointer<QFileDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    // Rejected, destroyed, or accepted with no selection all answer nullopt; otherwise the first
    // selected path is the answer.
    if (answer != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return guard->selectedFiles().constFirst();
}

}  // namespace

QCoro::Task<std::optional<QString>> FileDialogs::openFile(QWidget* parent, QString title,
                                                          QString filter) {
    // Recorded before the preset check, so asked() also lists the dialogs that a preset answer
    // replaced.
    askedQuestions().append({false, title, QString()});
    // Preset answers are consumed first in, first out, and the dialog is then never built.
    if (!presetAnswers().isEmpty()) co_return presetAnswers().takeFirst();
    auto* dialog = new QFileDialog(
        parent, title, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), filter);
    dialog->setObjectName(QStringLiteral("OpenFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    co_return co_await ask(dialog);
}

QCoro::Task<std::optional<QString>> FileDialogs::saveFile(QWidget* parent, QString title,
                                                          QString suggestedName, QString filter) {
    askedQuestions().append({true, title, suggestedName});
    if (!presetAnswers().isEmpty()) co_return presetAnswers().takeFirst();
    const QDir documents(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    // Starting at documents/suggestedName pre-fills the proposed file name in the dialog.
    auto* dialog = new QFileDialog(parent, title, documents.filePath(suggestedName), filter);
    dialog->setObjectName(QStringLiteral("SaveFileDialog"));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // A name typed without an extension gets the suggested name's suffix, e.g. "export.csv" gives
    // "csv"; no suffix is added when suggestedName has none.
    dialog->setDefaultSuffix(QFileInfo(suggestedName).suffix());
    co_return co_await ask(dialog);
}

void FileDialogs::setNextAnswer(std::optional<QString> path) {
    presetAnswers().append(std::move(path));
}

const QList<FileDialogs::Question>& FileDialogs::asked() {
    return askedQuestions();
}

void FileDialogs::reset() {
    presetAnswers().clear();
    askedQuestions().clear();
}
