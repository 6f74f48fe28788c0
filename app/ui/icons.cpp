#include "ui/icons.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

QPixmap iconPixmap(const QString& name, const QColor& colour, int size) {
    static QHash<QString, QPixmap> cache;
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const QString key =
        QStringLiteral("%1|%2|%3|%4")
            .arg(name, colour.name(QColor::HexArgb), QString::number(size), QString::number(ratio));
    if (const auto it = cache.constFind(key); it != cache.constEnd()) return *it;

    QFile file(QStringLiteral(":/assets/icons/%1.svg").arg(name));
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.fill(Qt::transparent);
    if (file.open(QIODevice::ReadOnly)) {
        // The black of the drawing takes the colour; white details stay white.
        QByteArray svg = file.readAll();
        svg.replace("#000", colour.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        QPainter painter(&pixmap);
        painter.setOpacity(colour.alphaF());
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon themedIcon(const QString& name, const QColor& colour, int size) {
    return QIcon(iconPixmap(name, colour, size));
}
