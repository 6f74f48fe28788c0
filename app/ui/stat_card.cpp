/*
 * Draws a dashboard counter as a card frame: icon, large value and caption stacked in a column.
 * After the frame draws itself, a 3-pixel strip is painted along the top, fading from the card's
 * colour to transparent.
 */
#include "ui/stat_card.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/theme.h"

StatCard::StatCard(const QString& objectName, const QString& icon, const QString& caption,
                   const QString& value, const QColor& colour, QWidget* parent)
    : QFrame(parent), m_colour(colour) {
    setObjectName(objectName);
    // This dynamic property makes the application style sheet's QFrame[card="true"] rule supply
    // the background, border, radius and focus border.
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 16);
    column->setSpacing(6);
    auto* iconLabel = new QLabel(this);
    iconLabel->setPixmap(iconPixmap(icon, colour, 26));
    auto* number = new QLabel(value, this);
    number->setTextFormat(Qt::PlainText);
    number->setObjectName(QStringLiteral("statValue"));
    QFont big = number->font();
    big.setPointSizeF(Theme::smallHeadlinePointSize);
    big.setBold(true);
    number->setFont(big);
    number->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::text)));
    auto* text = new QLabel(caption, this);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("statLabel"));
    text->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt; border: none;").arg(Theme::css(Theme::muted)));
    column->addWidget(iconLabel);
    column->addWidget(number);
    column->addWidget(text);
    // Screen readers get caption and value together, for example "Envoyés : 42".
    setAccessibleName(caption + QStringLiteral(" : ") + value);
}

void StatCard::paintEvent(QPaintEvent* event) {
    // The frame is painted first so the strip lies on top of its background and border.
    QFrame::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A horizontal gradient from the full colour at x = 0 to the same colour at alpha 0 at the
    // right edge.
    QLinearGradient strip(0, 0, width(), 0);
    strip.setColorAt(0, m_colour);
    QColor clear = m_colour;
    clear.setAlpha(0);
    strip.setColorAt(1, clear);
    QPainterPath top;
    // Clipping to the card's rounded outline, inset by half a pixel, makes the strip follow the
    // rounded top corners instead of spilling past them.
    top.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), Theme::cardRadius,
                       Theme::cardRadius);
    p.setClipPath(top);
    p.fillRect(QRect(0, 0, width(), 3), strip);
}
