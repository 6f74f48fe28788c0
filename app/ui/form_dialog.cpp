/*
 * A FormDialog stacks a word-wrapped heading and an inner content layout in one column; addLine
 * and addField append to the content, while setConfirm appends the button row to the column under
 * it. The confirming button runs onConfirm before accepting, which lets a caller read or validate
 * the fields. askRejectReason builds one such dialog, copies the trimmed reason out through
 * onConfirm and awaits the dialog's answer.
 */
#include "ui/form_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs.h"
#include "ui/form_field.h"
#include "ui/theme.h"

FormDialog::FormDialog(const QString& objectName, const QString& title, QWidget* parent)
    : QDialog(parent), m_content(new QVBoxLayout), m_column(new QVBoxLayout(this)) {
    setObjectName(objectName);
    setWindowTitle(title);
    setMinimumWidth(460);
    m_column->setContentsMargins(24, 20, 24, 16);
    m_column->setSpacing(10);
    QLabel* heading = dialogTitle(title, this);
    heading->setWordWrap(true);
    m_content->setSpacing(8);
    m_column->addWidget(heading);
    m_column->addLayout(m_content);
}

QLabel* FormDialog::addLine(const QString& objectName, const QString& text, LineStyle style) {
    auto* line = new QLabel(text, this);
    line->setObjectName(objectName);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    if (style == LineStyle::muted)
        line->setStyleSheet(
            QStringLiteral("color: %1; font-size: 9.5pt;").arg(Theme::css(Theme::muted)));
    else if (style == LineStyle::strong)
        line->setStyleSheet(QStringLiteral("font-weight: 700;"));
    m_content->addWidget(line);
    return line;
}

QLineEdit* FormDialog::addField(const QString& objectName, const QString& label,
                                const QString& hint, const QString& text, int maxLength) {
    auto* caption = new QLabel(label, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
    auto* field = new QLineEdit(text, this);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setPlaceholderText(hint);
    field->setMinimumHeight(40);
    caption->setBuddy(field);
    m_content->addSpacing(4);
    m_content->addWidget(caption);
    m_content->addWidget(field);
    // A maxLength of zero or less leaves the field unlimited and adds no counter.
    if (maxLength > 0)
        m_content->addWidget(
            limitLengthWithCounter(field, maxLength, objectName + QStringLiteral("Counter"), this));
    return field;
}

QPushButton* FormDialog::setConfirm(const QString& label, ButtonTone tone) {
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* cancel =
        addDialogButton(buttons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole,
                        QStringLiteral("dialogCancel"), "outlined");
    // Not auto-default, so Enter still goes to the default confirm button while Cancel has focus.
    cancel->setAutoDefault(false);
    // ActionRole rather than AcceptRole, so the button box never accepts on its own; only the
    // clicked handler below decides.
    QPushButton* confirm = addDialogButton(buttons, label, QDialogButtonBox::ActionRole,
                                           QStringLiteral("dialogConfirm"), toneProperty(tone));
    confirm->setDefault(true);
    connect(confirm, &QPushButton::clicked, this, [this] {
        // Without onConfirm the dialog accepts at once; a false answer leaves it open.
        if (!onConfirm || onConfirm()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    m_column->addSpacing(6);
    m_column->addWidget(buttons);
    return confirm;
}

QCoro::Task<std::optional<QString>> askRejectReason(QWidget* parent, QString title, QString hint) {
    auto* dialog = new FormDialog(QStringLiteral("RejectDialog"), title, parent);
    dialog->addLine(QStringLiteral("rejectHelp"),
                    QStringLiteral("Le client sera notifié du rejet et du motif."),
                    FormDialog::LineStyle::muted);
    QLineEdit* field = dialog->addField(QStringLiteral("rejectReason"),
                                        QStringLiteral("Motif du rejet"), hint, QString(), 200);
    dialog->setConfirm(QStringLiteral("Rejeter"), ButtonTone::danger);
    QString reason;
    // The field is read at confirm time, while the dialog still exists; reason lives in this
    // coroutine's frame, which is still suspended at the await below when the lambda runs.
    dialog->onConfirm = [field, &reason] {
        reason = field->text().trimmed();
        return true;
    };
    field->setFocus();
    const int answer = co_await showDialog(dialog);
    if (answer != QDialog::Accepted) co_return std::nullopt;
    // An accepted dialog answers the reason even when it is empty, e.g. "   " becomes an empty
    // string rather than nullopt.
    co_return std::optional<QString>(reason);
}
