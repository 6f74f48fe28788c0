#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QLabel;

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
