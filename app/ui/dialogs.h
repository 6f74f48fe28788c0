#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QString>

// Opens `dialog` window-modal and waits for it to close, without a nested event loop.
// Escape, the window's close button and reject() are "dismissed": the answer is
// QDialog::Rejected. The dialog is deleted later once it has answered.
QCoro::Task<int> showDialog(QDialog* dialog);

// A yes / no question; dismissing it answers no.
QCoro::Task<bool> confirm(QWidget* parent, const QString& title, const QString& text,
                          const QString& yes = QStringLiteral("Oui"),
                          const QString& no = QStringLiteral("Annuler"));
