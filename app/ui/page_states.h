#pragma once

#include <QString>

class QColor;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// The states a list page shows in place of its list: a centred progress ring, a centred error
// text in red, an empty state (an icon, a line and a smaller line under it).
QWidget* progressState(QWidget* parent);
QLabel* errorState(const QString& objectName, QWidget* parent);
// `title` bold when `boldTitle`; `subtitle` may be empty.
QWidget* emptyState(const QString& objectName, const QString& icon, const QColor& iconColour,
                    const QString& title, const QString& subtitle, bool boldTitle, QWidget* parent);
// A scroll area without a frame, on the page's background.
QScrollArea* listArea(const QString& objectName, QWidget* parent);
// The column of a list's content: centred in `content`, at most Theme::contentMaxWidth wide,
// with the page's padding and `bottom` pixels free under its last entry.
QVBoxLayout* centredColumn(QWidget* content, int bottom);
