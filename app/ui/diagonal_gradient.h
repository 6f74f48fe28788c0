#pragma once

#include <QGradientStops>
#include <QImage>

class QPainter;

// A linear gradient from the top-right corner (stop 0) to the bottom-left corner (stop 1) of an
// area of `size` pixels, as QPainter fills a rectangle with that QLinearGradient, at a fraction
// of the cost for a window-sized area: one row is painted once and every row is copied from it.
class DiagonalGradient {
public:
    DiagonalGradient(const QSize& size, const QGradientStops& stops);

    QSize size() const { return m_size; }

    // Paints the part `area` (in pixels of the device, from its top-left corner) with `painter`,
    // whose transform must map one unit to one pixel.
    void paint(QPainter& painter, const QRect& area) const;

private:
    QSize m_size;
    double m_shiftPerRow = 0;
    int m_extra = 0;
    QImage m_strip;
};
