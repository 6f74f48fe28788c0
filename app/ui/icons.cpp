/*
 * Renders each icon through drawnImage at its device pixel size and keeps the result per name,
 * colour, size and ratio in a process-wide hash.
 */
#include "ui/icons.h"

#include <QGuiApplication>
#include <QHash>

#include "ui/drawings.h"

QPixmap iconPixmap(const QString& name, const QColor& colour, int size) {
    static QHash<QString, QPixmap> cache;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString key =
        QStringLiteral("%1|%2|%3|%4")
            .arg(name, colour.name(QColor::HexArgb), QString::number(size), QString::number(ratio));
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    QPixmap pixmap = QPixmap::fromImage(drawnImage(
        QStringLiteral(":/assets/icons/%1.svg").arg(name), qRound(size * ratio), colour));
    pixmap.setDevicePixelRatio(ratio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon themedIcon(const QString& name, const QColor& colour, int size) {
    return QIcon(iconPixmap(name, colour, size));
}
