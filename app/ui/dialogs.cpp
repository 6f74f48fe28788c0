/*
 * Builds the app's dialogs and waits on them as coroutines. showDialog is the waiting point that
 * questions and pickers use. The helpers build titles, text lines, progress bars and stage pages
 * with themed buttons, and followStageDefaults keeps Enter on the shown page's primary button.
 * confirm and confirmWith ask yes/no questions; tests can queue answers through Confirmation so no
 * window opens, and every question asked is recorded until reset.
 */
#include "ui/dialogs.h"

#include <QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/theme.h"

QCoro::Task<int> showDialog(QDialog* dialog) {
    QPointer<QDialog> guard(dialog);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    // The coroutine resumes with the finished signal's result. The guard matters because the
    // dialog may already have been deleted elsewhere while waiting, and then no deleteLater is
    // attempted.
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (guard) guard->deleteLater();
    co_return result;
}

QPushButton* addDialogButton(QDialogButtonBox* box, const QString& text,
                             QDialogButtonBox::ButtonRole role, const QString& objectName,
                             const char* kind) {
    auto* button = new QPushButton(text, box);
    button->setObjectName(objectName);
    // The kind becomes a boolean dynamic property named after it, e.g. "danger" set to true, for
    // the theme's style sheet to match.
    button->setProperty(kind, true);
    // Only the default button answers Enter.
    button->setAutoDefault(false);
    box->addButton(button, role);
    return button;
}

QLabel* dialogTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("dialogTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.3);
    font.setBold(true);
    title->setFont(font);
    return title;
}

QLabel* dialogTextLine(const QString& objectName, QWidget* parent, const QString& style) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (!style.isEmpty()) label->setStyleSheet(style);
    return label;
}

QProgressBar* dialogProgressBar(const QString& objectName, QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setTextVisible(false);
    bar->setFixedHeight(8);
    bar->setStyleSheet(
        QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 4px; }"
                       "QProgressBar::chunk { background: %2; border-radius: 4px; }")
            .arg(Theme::css(Theme::border), Theme::css(Theme::brand)));
    return bar;
}

QPushButton* addStagePage(QStackedWidget* pages, QDialog* dialog, const QList<QWidget*>& lines,
                          const QString& buttonText, const QString& buttonName, const char* kind) {
    auto* page = new QWidget(pages);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 8, 0, 0);
    for (QWidget* line : lines) column->addWidget(line);
    column->addStretch(1);
    auto* buttons = new QDialogButtonBox(page);
    // The button takes the reject role, so pressing it emits the box's rejected signal, which
    // rejects the whole dialog just as Escape does.
    QPushButton* button =
        addDialogButton(buttons, buttonText, QDialogButtonBox::RejectRole, buttonName, kind);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    pages->addWidget(page);
    return button;
}

void setStagePrimary(QPushButton* button) {
    button->setProperty("stagePrimary", true);
}

void followStageDefaults(QStackedWidget* pages) {
    // Walks every page. Primary buttons off the current page lose their default, and the current
    // page's primary is made default only after the loop. So a switch from page 0 to page 1 clears
    // page 0's primary and sets page 1's, whatever the page order. A page without a primary leaves
    // no primary as default.
    const auto apply = [pages](int current) {
        QPushButton* primary = nullptr;
        for (int i = 0; i < pages->count(); ++i)
            for (QPushButton* button : pages->widget(i)->findChildren<QPushButton*>())
                if (button->property("stagePrimary").toBool()) {
                    if (i == current)
                        primary = button;
                    else
                        button->setDefault(false);
                }
        if (primary) primary->setDefault(true);
    };
    QObject::connect(pages, &QStackedWidget::currentChanged, pages, apply);
    // Applied once now for the page already shown, since currentChanged fires only on later
    // switches.
    apply(pages->currentIndex());
}

namespace {
// Function-local statics, shared by every question in the process until Confirmation::reset clears
// them.
QList<bool>& presetAnswers() {
    static QList<bool> answers;
    return answers;
}
QList<Confirmation::Question>& askedQuestions() {
    static QList<Confirmation::Question> asked;
    return asked;
}
}  // namespace

void Confirmation::setNextAnswer(bool yes) {
    presetAnswers().append(yes);
}

const QList<Confirmation::Question>& Confirmation::asked() {
    return askedQuestions();
}

void Confirmation::reset() {
    presetAnswers().clear();
    askedQuestions().clear();
}

QCoro::Task<bool> confirm(QWidget* parent, const QString& title, const QString& text,
                          const QString& yes, const QString& no, bool destructive) {
    // A destructive question gets the red tone and any other gets the brand's tone; the green tone
    // is reachable only through confirmWith.
    return confirmWith(parent, title, text, yes, no,
                       destructive ? ButtonTone::danger : ButtonTone::primary);
}

const char* toneProperty(ButtonTone tone) {
    switch (tone) {
        case ButtonTone::danger:
            return "danger";
        case ButtonTone::positive:
            return "positive";
        default:
            return "filled";
    }
}

QCoro::Task<bool> confirmWith(QWidget* parent, const QString& title, const QString& text,
                              const QString& yes, const QString& no, ButtonTone tone) {
    // The question is recorded before any preset answer is used, so tests see it either way.
    // Answers are taken first in, first out: after setNextAnswer(true) and then
    // setNextAnswer(false), the next two questions answer yes and then no, and the third shows a
    // dialog.
    askedQuestions().append({title, text});
    if (!presetAnswers().isEmpty()) co_return presetAnswers().takeFirst();
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("ConfirmDialog"));
    dialog->setWindowTitle(title);
    dialog->setMinimumWidth(400);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("confirmTitle"));
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.25);
    heading->setFont(bold);
    auto* body = new QLabel(text, dialog);
    body->setTextFormat(Qt::PlainText);
    body->setObjectName(QStringLiteral("confirmText"));
    body->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(dialog);
    addDialogButton(buttons, no, QDialogButtonBox::RejectRole, QStringLiteral("confirmNo"),
                    "outlined");
    QPushButton* yesButton = addDialogButton(buttons, yes, QDialogButtonBox::AcceptRole,
                                             QStringLiteral("confirmYes"), toneProperty(tone));
    // Yes is the default, so Enter accepts. Both buttons have autoDefault off, so moving focus to
    // "no" does not move Enter to it.
    yesButton->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(heading);
    layout->addWidget(body);
    layout->addWidget(buttons);
    // Only an accept answers true; Escape, the close button and "no" all give Rejected.
    co_return co_await showDialog(dialog) == QDialog::Accepted;
}
