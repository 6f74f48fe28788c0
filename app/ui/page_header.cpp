/*
 * Builds a page's title bar as one horizontal row. The title label stretches to take the free
 * width. Action buttons are appended after it in call order, and a back button is inserted at the
 * front. Each button is a child of the header and runs its callback on click. The header keeps no
 * list of the buttons and returns each one so the caller can adjust it.
 */
#include "ui/page_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "ui/icons.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"

PageHeader::PageHeader(const QString& title, QWidget* parent)
    : QWidget(parent), m_row(new QHBoxLayout(this)) {
    setObjectName(QStringLiteral("pageHeader"));
    // Needed for the style sheet's background and bottom border to paint on a plain QWidget.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(
        QStringLiteral("QWidget#pageHeader { background: %1; border-bottom: 1px solid %2; }")
            .arg(Theme::css(Theme::white), Theme::css(Theme::border)));
    setFixedHeight(Theme::headerHeight);
    // The right margin is eight pixels less than the left, which brings the last button closer to
    // the edge.
    m_row->setContentsMargins(Theme::pagePadding, 0, Theme::pagePadding - 8, 0);
    m_row->setSpacing(6);
    m_title = new QLabel(title, this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    QFont font = m_title->font();
    font.setPointSizeF(Theme::topBarTitlePointSize);
    font.setBold(true);
    m_title->setFont(font);
    m_title->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::text)));
    // An ignored horizontal policy with no minimum width lets a long title be cut instead of
    // pushing the buttons out of the row.
    m_title->setMinimumWidth(0);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Stretch 1 gives the title all the spare width, which keeps the buttons at the right end.
    m_row->addWidget(m_title, 1);
}

void PageHeader::setTitle(const QString& title) {
    m_title->setText(title);
}

QString PageHeader::title() const {
    return m_title->text();
}

QToolButton* PageHeader::addAction(const QString& objectName, const QString& icon,
                                   const QString& tooltip, std::function<void()> onClick) {
    auto* button =
        tileIconButton(objectName, icon, Theme::secondaryText, tooltip, std::move(onClick), this);
    m_row->addWidget(button);
    return button;
}

QPushButton* PageHeader::addTextAction(const QString& objectName, const QString& icon,
                                       const QString& text, const QString& tooltip,
                                       std::function<void()> onClick) {
    // The icon is 18 pixels, in the same colour as the icon-only actions.
    auto* button = new QPushButton(themedIcon(icon, Theme::secondaryText, 18), text, this);
    button->setObjectName(objectName);
    button->setProperty("outlined", true);
    button->setToolTip(tooltip);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    // Off so that, in a dialog, pressing Enter while this button has focus does not press it.
    button->setAutoDefault(false);
    // Connected with the header as context, so the callback is dropped when the header is
    // destroyed.
    connect(button, &QPushButton::clicked, this, std::move(onClick));
    m_row->addWidget(button);
    return button;
}

void PageHeader::addWidget(QWidget* widget) {
    // Reparenting makes the header own the widget, and it is deleted with the header.
    widget->setParent(this);
    m_row->addWidget(widget);
}

QToolButton* PageHeader::addBackButton(std::function<void()> onClick) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("backButton"));
    button->setIcon(themedIcon(QStringLiteral("arrow_back"), Theme::text, 22));
    button->setIconSize(QSize(22, 22));
    button->setToolTip(QStringLiteral("Retour"));
    button->setAccessibleName(QStringLiteral("Retour"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Alt+Left also triggers it, as a keyboard way back.
    button->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 18px; padding: 7px; }"
                       "QToolButton:hover, QToolButton:focus { background: %1; }")
            .arg(Theme::css(Theme::pageBackground)));
    connect(button, &QToolButton::clicked, this, std::move(onClick));
    // Inserted at index 0, so the arrow comes before the title whatever was added earlier.
    m_row->insertWidget(0, button);
    return button;
}
