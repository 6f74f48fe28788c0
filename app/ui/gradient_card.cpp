/*
 * Paints its whole rectangle as a rounded shape filled with a linear gradient from m_from at the
 * top-left corner to m_to at the bottom-right.
 */
#include "ui/gradient_card.h"

#include <QLinearGradient>
#include <QPainter>

GradientCard::GradientCard(const QString& objectName, const QColor& from, const QColor& to,
                           int radius, QWidget* parent)
    : QFrame(parent), m_from(from), m_to(to), m_radius(radius) {
    setObjectName(objectName);
}

void GradientCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, m_from);
    gradient.setColorAt(1, m_to);
    // No pen, so the shape has no outline.
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(rect(), m_radius, m_radius);
}
