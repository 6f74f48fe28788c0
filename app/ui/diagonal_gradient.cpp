#include "ui/diagonal_gradient.h"

#include <QLinearGradient>
#include <QPainter>
#include <QtMath>

// From (W, 0) to (0, H), the gradient's position at pixel (x, y) is (W·(W − x) + H·y) / (W² + H²):
// row y is row 0 moved right by y·H/W pixels. The strip holds row 0 with what lies left of it
// (moved in by the last row), painted by the raster engine; each row is copied from part of it,
// moved by a whole number of pixels (at most half a pixel off, like the sampling itself). The
// rows go straight to the painter's device: a window-sized image of them would cost more to
// allocate and touch than to copy.
DiagonalGradient::DiagonalGradient(const QSize& size, const QGradientStops& stops) : m_size(size) {
    if (size.isEmpty()) return;
    const double width = size.width();
    const double height = size.height();
    m_shiftPerRow = height / width;
    m_extra = qCeil(m_shiftPerRow * (height - 1));
    m_strip = QImage(size.width() + m_extra, 1, QImage::Format_RGB32);
    if (m_strip.isNull()) return;
    // Strip pixel i stands for row 0's x = i − extra.
    const double start = width + m_extra;
    const double length = (width * width + height * height) / width;
    QLinearGradient gradient(QPointF(start, 0), QPointF(start - length, 0));
    gradient.setStops(stops);
    QPainter painter(&m_strip);
    painter.fillRect(m_strip.rect(), gradient);
}

void DiagonalGradient::paint(QPainter& painter, const QRect& area) const {
    if (m_strip.isNull()) return;
    const QRect rows = area & QRect(QPoint(0, 0), m_size);
    for (int y = rows.top(); y <= rows.bottom(); ++y) {
        const int shift = qRound(m_shiftPerRow * y);
        painter.drawImage(QPoint(rows.left(), y), m_strip,
                          QRect(m_extra - shift + rows.left(), 0, rows.width(), 1));
    }
}
