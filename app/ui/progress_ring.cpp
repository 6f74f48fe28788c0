/*
 * Paints a round-capped arc that a looping animation rotates from 0 to 360 degrees each second.
 * The animation runs only between show and hide events, so a hidden ring schedules no repaints.
 */
#include "ui/progress_ring.h"

#include <QPainter>
#include <QVariantAnimation>

ProgressRing::ProgressRing(int diameter, qreal stroke, const QColor& colour, QWidget* parent)
    : QWidget(parent),
      m_diameter(diameter),
      m_stroke(stroke),
      m_colour(colour),
      m_animation(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("progressRing"));
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Chargement"));
    m_animation->setStartValue(0);
    m_animation->setEndValue(360);
    m_animation->setDuration(1000);
    // A loop count of -1 repeats until stop is called.
    m_animation->setLoopCount(-1);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_angle = value.toInt();
        update();
    });
}

void ProgressRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_colour, m_stroke, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    // An inset of half the stroke plus half a pixel keeps the thick, antialiased pen inside the
    // widget. Angles are in sixteenths of a degree, and at angle 0 the arc starts at twelve
    // o'clock.
    const qreal inset = m_stroke / 2 + 0.5;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // A 270° arc turning clockwise.
    painter.drawArc(box, (90 - m_angle) * 16, -270 * 16);
}

void ProgressRing::showEvent(QShowEvent* event) {
    // Starting on show means a ring created hidden stays still until it appears.
    m_animation->start();
    QWidget::showEvent(event);
}

void ProgressRing::hideEvent(QHideEvent* event) {
    m_animation->stop();
    QWidget::hideEvent(event);
}
