#pragma once

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

#include "ui/dialogs.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// A dialog of a title, lines of text and labelled fields, with "Annuler" and one confirming
// button. Enter confirms, Escape cancels. The confirming button closes the dialog only when
// `onConfirm` (if set) answers true, so a dialog can refuse and stay open.
class FormDialog : public QDialog {
    Q_OBJECT
public:
    FormDialog(const QString& objectName, const QString& title, QWidget* parent);

    QVBoxLayout* content() const { return m_content; }
    // A line of text (plain); "muted" small grey, "strong" bold.
    enum class LineStyle { muted, strong, normal };
    QLabel* addLine(const QString& objectName, const QString& text, LineStyle style);
    // A labelled one-line field; `maxLength` > 0 limits it and shows a "n/max" counter.
    QLineEdit* addField(const QString& objectName, const QString& label, const QString& hint,
                        const QString& text = QString(), int maxLength = 0);
    // The confirming button, named "dialogConfirm" ("dialogCancel" for the other).
    QPushButton* setConfirm(const QString& label, ButtonTone tone = ButtonTone::primary);
    std::function<bool()> onConfirm;

private:
    QVBoxLayout* m_content;
    QVBoxLayout* m_column;
};

// The rejection question of a moderation page: "Le client sera notifié du rejet et du motif." and
// "Motif du rejet" (200 characters at most, `hint` as its hint); the answer is the reason
// trimmed (possibly empty), or nothing when cancelled.
QCoro::Task<std::optional<QString>> askRejectReason(QWidget* parent, QString title, QString hint);
