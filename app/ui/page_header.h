#pragma once

#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

// The title bar of a page: its title on the left, its action buttons on the right.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    explicit PageHeader(const QString& title, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    QString title() const;
    // An icon button with its tooltip (also its accessible name).
    QToolButton* addAction(const QString& objectName, const QString& icon, const QString& tooltip,
                           std::function<void()> onClick);
    // An outlined button with an icon and a text ("Importer…"); the tooltip tells its shortcut
    // when it has one.
    QPushButton* addTextAction(const QString& objectName, const QString& icon, const QString& text,
                               const QString& tooltip, std::function<void()> onClick);
    // A widget at the right end (a text button, a chip).
    void addWidget(QWidget* widget);
    // A "back" arrow before the title, for screens pushed above the shell.
    QToolButton* addBackButton(std::function<void()> onClick);

private:
    QHBoxLayout* m_row;
    QLabel* m_title;
};
