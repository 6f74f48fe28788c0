/*
 * Declares a fixed-size spinning ring whose diameter, stroke and colour are set once at
 * construction. The animation it owns starts and stops with its show and hide events.
 */
#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// An indeterminate circular progress indicator: a spinning arc of `stroke` width.
class ProgressRing : public QWidget {
    Q_OBJECT
public:
    ProgressRing(int diameter, qreal stroke, const QColor& colour, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    qreal stroke() const { return m_stroke; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_diameter;
    qreal m_stroke;
    QColor m_colour;
    // Rotation in degrees, 0 to 360, set by the animation.
    int m_angle = 0;
    QVariantAnimation* m_animation;
};
