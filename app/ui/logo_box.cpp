#include "ui/logo_box.h"

#include <QPainter>

#include "ui/theme.h"

LogoBox::LogoBox(int logoSize, int margin, int radius, QWidget* parent)
    : QWidget(parent),
      m_logoSize(logoSize),
      m_margin(margin),
      m_radius(radius),
      m_logo(QStringLiteral(":/assets/images/logo.png")) {
    setObjectName(QStringLiteral("logo"));
    setAccessibleName(QStringLiteral("Vantiro"));
    setFixedSize(logoSize + 2 * margin, logoSize + 2 * margin);
}

void LogoBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::splashBox);
    painter.drawRoundedRect(rect(), m_radius, m_radius);
    painter.drawPixmap(QRect(m_margin, m_margin, m_logoSize, m_logoSize), m_logo);
}
