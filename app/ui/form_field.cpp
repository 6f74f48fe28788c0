/*
 * limitLength keeps a field within max code points by comparing each new text with the last kept
 * one, stored in the field's textBeforeEdit property, and letting fitEdit choose what survives;
 * limitLengthWithCounter adds a label that recounts on every change. FormField stacks a caption,
 * an icon-led line edit and a hidden error label, and setError toggles the error line together
 * with the edit's invalid property for style sheets.
 */
#include "ui/form_field.h"

#include <QAction>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/theme.h"
#include "utils/text_limit.h"

void limitLength(QLineEdit* field, int max) {
    // Any earlier setMaxLength is undone, so that only fitEdit decides what is kept.
    field->setMaxLength(32767);  // QLineEdit's own default, in UTF-16 units
    // The text before the last edit, kept on the field itself.
    const auto fit = [field, max](const QString& now) {
        const QString before = field->property("textBeforeEdit").toString();
        const FittedEdit fitted = fitEdit(before, now, max);
        field->setProperty("textBeforeEdit", fitted.text);
        // setText below emits textChanged again and re-enters this lambda with the fitted text;
        // that nested call returns here when fitEdit keeps the text as it is.
        if (fitted.text == now) return;
        field->setText(fitted.text);
        // The caret goes where fitEdit places it, instead of at the end where setText leaves it.
        field->setCursorPosition(int(fitted.caret));
    };
    QObject::connect(field, &QLineEdit::textChanged, field, fit);
    // Starting from an empty text, the call below treats the whole initial text as one edit and
    // trims it when it is too long.
    field->setProperty("textBeforeEdit", QString());
    fit(field->text());
}

QLabel* limitLengthWithCounter(QLineEdit* field, int max, const QString& counterName,
                               QWidget* parent) {
    limitLength(field, max);
    auto* counter = new QLabel(parent);
    counter->setTextFormat(Qt::PlainText);
    counter->setObjectName(counterName);
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(
        QStringLiteral("color: %1; font-size: 8.5pt;").arg(Theme::css(Theme::muted)));
    const auto count = [field, counter, max] {
        counter->setText(lengthCounter(field->text(), max));
    };
    // Reads field->text() rather than the signal's argument, so the counter shows the fitted text
    // even for the emission that carried the too-long one.
    QObject::connect(field, &QLineEdit::textChanged, counter, count);
    count();
    return counter;
}

FormField::FormField(const QString& objectName, const QString& label, const QString& icon,
                     QWidget* parent)
    : QWidget(parent), m_edit(new QLineEdit(this)), m_error(new QLabel(this)) {
    setObjectName(objectName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(label, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setObjectName(objectName + QStringLiteral("Label"));
    caption->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
    caption->setBuddy(m_edit);
    m_edit->setObjectName(objectName + QStringLiteral("Edit"));
    m_edit->setAccessibleName(label);
    m_edit->setMinimumHeight(44);
    m_edit->addAction(themedIcon(icon, Theme::muted, 20), QLineEdit::LeadingPosition);
    m_error->setObjectName(objectName + QStringLiteral("Error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setProperty("role", QStringLiteral("error"));
    m_error->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::error)));
    m_error->setWordWrap(true);
    m_error->hide();
    column->addWidget(caption);
    column->addWidget(m_edit);
    column->addWidget(m_error);
}

void FormField::setError(const QString& message) {
    m_error->setText(message);
    m_error->setVisible(!message.isEmpty());
    m_edit->setProperty("invalid", !message.isEmpty());
    // Re-polishing makes style sheet rules that match the invalid property take its new value.
    m_edit->style()->unpolish(m_edit);
    m_edit->style()->polish(m_edit);
}

QString FormField::error() const {
    // isVisibleTo(this) ignores whether the field itself is shown, so the error reads back while
    // the form is hidden.
    return m_error->isVisibleTo(this) ? m_error->text() : QString();
}
