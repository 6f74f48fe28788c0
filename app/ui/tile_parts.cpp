/*
 * Factory functions for the small widgets of list-page cards: plain-text labels, chips, round icon
 * buttons and filled decision buttons. Each widget is created with the given parent and styled
 * inline from Theme colours. Clicks are connected with that parent as context. plainToolTip
 * escapes text that a tooltip would otherwise read as markup.
 */
#include "ui/tile_parts.h"

#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>

#include "ui/icons.h"
#include "ui/theme.h"

QLabel* tileLabel(const QString& text, const QString& objectName, const QString& style,
                  QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(objectName);
    l->setTextFormat(Qt::PlainText);
    // " border: none;" is appended straight after the caller's style, so that style must end with
    // a complete declaration and its semicolon.
    l->setStyleSheet(style + QStringLiteral(" border: none;"));
    return l;
}

QToolButton* tileIconButton(const QString& objectName, const QString& icon, const QColor& colour,
                            const QString& tooltip, std::function<void()> onClick,
                            QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setIcon(themedIcon(icon, colour, 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 18px; padding: 6px; }"
                       "QToolButton:hover, QToolButton:focus { background: %1; }")
            .arg(Theme::css(Theme::pageBackground)));
    // No connection is made when onClick is empty. Using the parent as context ties the
    // connection's lifetime to the parent, not to the button alone.
    if (onClick) QObject::connect(button, &QToolButton::clicked, parent, std::move(onClick));
    return button;
}

QPushButton* decisionButton(const QString& objectName, const QString& icon, const QString& text,
                            const QColor& colour, std::function<void()> onClick, QWidget* parent) {
    // The icon is always white, to stand out on the coloured fill.
    auto* button = new QPushButton(themedIcon(icon, Theme::white, 18), text, parent);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius:"
                       " 10px; padding: 8px 14px; font-weight: 600; }"
                       "QPushButton:focus { border: 2px solid %2; }")
            .arg(Theme::css(colour), Theme::css(Theme::text)));
    // The connection is made without checking onClick, unlike tileIconButton.
    QObject::connect(button, &QPushButton::clicked, parent, std::move(onClick));
    return button;
}

QLabel* tileChip(const QString& text, const QString& objectName, const QColor& foreground,
                 const QColor& background, QWidget* parent) {
    auto* l = tileLabel(text, objectName,
                        QStringLiteral("color: %1; background: %2; border-radius: 9px;"
                                       " padding: 2px 9px; font-size: 8.5pt; font-weight: 600;")
                            .arg(Theme::css(foreground), Theme::css(background)),
                        parent);
    // Maximum horizontal policy keeps the chip no wider than its text inside a row.
    l->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return l;
}

QString plainToolTip(const QString& text) {
    // Text that Qt judges might be rich text is escaped and returned as a paragraph with normal
    // wrapping. For example, "<b>x</b>" is then shown with its tags, while "hello" is returned
    // unchanged.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
