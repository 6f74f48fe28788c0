#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

class QWidget;

// Files chosen by the user in the platform's file dialog, awaited (window-modal, no nested event
// loop). Answers the chosen path, or nothing when the dialog was dismissed.
class FileDialogs {
public:
    // An existing file to read; `filter` as QFileDialog takes it ("Contacts (*.csv *.vcf)").
    static QCoro::Task<std::optional<QString>> openFile(QWidget* parent, QString title,
                                                        QString filter);
    // Where to write a new file, proposed as `suggestedName` in the documents folder.
    static QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, QString title,
                                                        QString suggestedName, QString filter);

    // Answers set in advance for the next dialogs (tests): each next dialog, open or save, takes
    // the next answer without being shown (nothing = dismissed), and what it asked is kept.
    static void setNextAnswer(std::optional<QString> path);
    struct Question {
        bool save = false;
        QString title;
        QString suggestedName;
    };
    static const QList<Question>& asked();
    static void reset();
};
