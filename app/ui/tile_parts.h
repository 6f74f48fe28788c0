#pragma once

#include <QColor>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

// Parts of the cards of the list pages.
// A plain-text line of a card with its style (no border).
QLabel* tileLabel(const QString& text, const QString& objectName, const QString& style,
                  QWidget* parent);
// A tooltip that shows `text` as it is: a text that looks like markup, which a tooltip would
// read as markup, is escaped.
QString plainToolTip(const QString& text);
// A small pill: a semi-bold label on a rounded background.
QLabel* tileChip(const QString& text, const QString& objectName, const QColor& foreground,
                 const QColor& background, QWidget* parent);
// A round icon button with its tooltip (also its accessible name); `onClick` may be empty (a
// button that opens a menu).
QToolButton* tileIconButton(const QString& objectName, const QString& icon, const QColor& colour,
                            const QString& tooltip, std::function<void()> onClick, QWidget* parent);
// A filled decision button ("Approuver" green, "Rejeter" red) with a white icon.
QPushButton* decisionButton(const QString& objectName, const QString& icon, const QString& text,
                            const QColor& colour, std::function<void()> onClick, QWidget* parent);
