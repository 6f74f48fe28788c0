#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

// The application's icons (assets/icons/NAME.svg, drawn in black), in any colour. Filled
// variants are named NAME_filled.
QPixmap iconPixmap(const QString& name, const QColor& colour, int size = 24);
QIcon themedIcon(const QString& name, const QColor& colour, int size = 24);
