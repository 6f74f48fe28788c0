#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QDialogButtonBox>
#include <QList>
#include <QString>

class QLabel;
class QProgressBar;
class QStackedWidget;

// Opens `dialog` window-modal and waits for it to close, without a nested event loop.
// Escape, the window's close button and reject() are "dismissed": the answer is
// QDialog::Rejected. The dialog is deleted later once it has answered.
QCoro::Task<int> showDialog(QDialog* dialog);

// Adds a button to a dialog's button box in one of the theme's kinds ("filled", "danger",
// "positive", "outlined"). The kind is given before the style first sees the button, so it
// takes effect.
QPushButton* addDialogButton(QDialogButtonBox* box, const QString& text,
                             QDialogButtonBox::ButtonRole role, const QString& objectName,
                             const char* kind);

// A dialog's title: its font a third larger and bold.
QLabel* dialogTitle(const QString& text, QWidget* parent);
// A line of text in a dialog: plain and wrapped, with a style sheet when given.
QLabel* dialogTextLine(const QString& objectName, QWidget* parent, const QString& style = {});
// The theme's thin progress bar.
QProgressBar* dialogProgressBar(const QString& objectName, QWidget* parent);
// Adds to a dialog's `pages` a page of one of its stages (reading, working, the end): `lines`
// from the top, then one button at the bottom that rejects `dialog` (closes it, or stops its
// work). Answers the button.
QPushButton* addStagePage(QStackedWidget* pages, QDialog* dialog, const QList<QWidget*>& lines,
                          const QString& buttonText, const QString& buttonName, const char* kind);

// The button Enter presses on a stage page: it is the dialog's default button while its page
// is shown (only a shown default button answers Enter, and a dialog has one default at a time).
void setStagePrimary(QPushButton* button);
// Makes the primary button of each of `pages` the default while its page is shown.
void followStageDefaults(QStackedWidget* pages);

// A yes / no question; dismissing it (Escape, the window's close button) answers no. A
// destructive question shows its "yes" as a red filled button.
QCoro::Task<bool> confirm(QWidget* parent, const QString& title, const QString& text,
                          const QString& yes = QStringLiteral("Oui"),
                          const QString& no = QStringLiteral("Annuler"), bool destructive = false);

// The look of a question's "yes": the brand's orange, red for a loss, green for an approval.
enum class ButtonTone { primary, danger, positive };
// The style-sheet property of a button of that tone ("filled", "danger", "positive").
const char* toneProperty(ButtonTone tone);
QCoro::Task<bool> confirmWith(QWidget* parent, const QString& title, const QString& text,
                              const QString& yes, const QString& no, ButtonTone tone);

// Answers set in advance for the next questions (tests): confirm() then answers them in order
// without showing a dialog, and keeps what it was asked.
class Confirmation {
public:
    static void setNextAnswer(bool yes);
    struct Question {
        QString title;
        QString text;
    };
    static const QList<Question>& asked();
    static void reset();
};
