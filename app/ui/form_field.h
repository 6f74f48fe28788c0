#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QLabel;

// Limits `field` to `max` characters as the server counts them (code points, utils/text_limit):
// of an edit, typed, pasted or set, only the whole characters that fit are kept. Use it instead
// of QLineEdit::setMaxLength, which counts UTF-16 units and may cut an emoji in half. Listeners
// of textChanged that run after it may see the longer text first: read `field->text()`.
void limitLength(QLineEdit* field, int max);
// The same with its "n/max" counter under the field: a small grey right-aligned line.
QLabel* limitLengthWithCounter(QLineEdit* field, int max, const QString& counterName,
                               QWidget* parent);

// A labelled text field with a leading icon and an error line under it (shown only when an
// error is set).
class FormField : public QWidget {
    Q_OBJECT
public:
    FormField(const QString& objectName, const QString& label, const QString& icon,
              QWidget* parent = nullptr);

    QLineEdit* edit() const { return m_edit; }
    QString text() const { return m_edit->text(); }
    void setText(const QString& text) { m_edit->setText(text); }
    void setError(const QString& message);  // "" hides it
    QString error() const;

private:
    QLineEdit* m_edit;
    QLabel* m_error;
};
