#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QList>
#include <QString>

// Opens `dialog` window-modal and waits for it to close, without a nested event loop.
// Escape, the window's close button and reject() are "dismissed": the answer is
// QDialog::Rejected. The dialog is deleted later once it has answered.
QCoro::Task<int> showDialog(QDialog* dialog);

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
