/*
 * Builds a page's floating action button: a 56-pixel circle when it has no label, else a
 * 52-pixel-high pill, in the brand colours with a drop shadow. It filters its parent page's
 * resize, layout and show events to move itself to the bottom-right corner, margin pixels in, and
 * raises itself above content added later. Ctrl+N in the page's window clicks it.
 */
#include "ui/floating_button.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QShortcut>

#include "ui/icons.h"
#include "ui/theme.h"

FloatingButton::FloatingButton(const QString& objectName, const QString& icon, const QString& label,
                               const QString& accessibleName, QWidget* page)
    : QPushButton(themedIcon(icon, Theme::white, 24), label, page) {
    setObjectName(objectName);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName + QStringLiteral(" (Ctrl+N)"));
    setCursor(Qt::PointingHandCursor);
    setIconSize(QSize(24, 24));
    // The radius is half the height so the round button is a full circle (28 of 56); the pill uses
    // 16.
    const bool round = label.isEmpty();
    if (round)
        setFixedSize(56, 56);
    else
        setFixedHeight(52);
    setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: "
                       "%2px; padding: %3; font-weight: 600; font-size: 11pt; }"
                       "QPushButton:hover, QPushButton:focus { background: %4; }")
            .arg(Theme::css(Theme::brand))
            .arg(round ? 28 : 16)
            .arg(round ? QStringLiteral("0") : QStringLiteral("0 22px 0 18px"))
            .arg(Theme::css(Theme::brandDark)));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    QColor shade = Theme::text;
    shade.setAlphaF(0.28);
    shadow->setColor(shade);
    setGraphicsEffect(shadow);
    // Active only while the page is on show.
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), page);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, &QPushButton::click);
    page->installEventFilter(this);
    // Sized before placing, because place() reads width() and height() to find the corner.
    adjustSize();
    place();
    raise();
}

bool FloatingButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
         event->type() == QEvent::Show))
        place();
    // The page's events are only observed: the base filter answers false, so the page still
    // receives each of them.
    return QPushButton::eventFilter(watched, event);
}

void FloatingButton::place() {
    const auto* page = parentWidget();
    if (!page) return;
    // E.g. an 800×600 page and a 56×56 button put it at (720, 520).
    move(page->width() - width() - margin, page->height() - height() - margin);
    raise();
}
