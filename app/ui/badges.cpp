/*
 * Two round, fixed-size badge widgets. IconBadge fills a disc with its colour at a reduced alpha
 * and centres an icon drawn in the full colour. InitialBadge fills a disc and writes the name's
 * upper-case first character, which it also uses as the accessible name.
 */
#include "ui/badges.h"

#include <QPainter>

#include "ui/icons.h"

IconBadge::IconBadge(const QString& icon, const QColor& colour, int diameter, qreal tint,
                     QWidget* parent)
    : QWidget(parent), m_icon(icon), m_colour(colour), m_diameter(diameter), m_tint(tint) {
    setObjectName(QStringLiteral("iconBadge"));
    // The widget is square, so the ellipse drawn over rect() is a circle.
    setFixedSize(diameter, diameter);
}

void IconBadge::set(const QString& icon, const QColor& colour) {
    m_icon = icon;
    m_colour = colour;
    update();
}

void IconBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = m_colour;
    // The alpha applies to the disc only; the icon keeps the full colour, so 0.15 gives a pale
    // disc behind a strong icon.
    fill.setAlphaF(m_tint);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(rect());
    // The icon takes 11/20 of the diameter, with integer division: 42 gives 23 px.
    const int size = m_diameter * 11 / 20;
    p.drawPixmap((width() - size) / 2, (height() - size) / 2, iconPixmap(m_icon, m_colour, size));
}

InitialBadge::InitialBadge(const QString& name, const QColor& background, const QColor& foreground,
                           int diameter, QWidget* parent)
    : QWidget(parent), m_text(initialOf(name)), m_background(background), m_foreground(foreground) {
    setObjectName(QStringLiteral("initialBadge"));
    setFixedSize(diameter, diameter);
    setAccessibleName(m_text);
}

QString InitialBadge::initialOf(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("?");
    // The first character as the user perceives it (a surrogate pair stays whole).
    const qsizetype length = name.at(0).isHighSurrogate() && name.size() > 1 ? 2 : 1;
    return name.left(length).toUpper();
}

void InitialBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_background);
    p.drawEllipse(rect());
    QFont font = this->font();
    font.setBold(true);
    // The letter is 2/5 of the height: a 42 px badge gives 16 px.
    font.setPixelSize(height() * 2 / 5);
    p.setFont(font);
    p.setPen(m_foreground);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}
