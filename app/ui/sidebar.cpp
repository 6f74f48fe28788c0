/*
 * Builds the dark navigation column of the shell. Sidebar is a scroll area around one inner
 * widget, m_bar, whose vertical layout receives the brand block, dividers, page entries and links
 * in the order they are added. Each SidebarEntry is a custom-painted row that runs its tap
 * callback on a left click released inside it, or on Space, Return or Enter. Sidebar keeps only
 * the entries in m_entries, so select(index) counts entries alone and ignores the brand, dividers
 * and links. Links are ordinary push buttons wired straight to their callbacks and never take part
 * in selection.
 */
#include "ui/sidebar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/logo_box.h"
#include "ui/theme.h"

SidebarEntry::SidebarEntry(const QString& objectName, const QString& label, const QString& icon,
                           std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), m_icon(icon), m_onTap(std::move(onTap)) {
    // The object name is also the stem of the badge label's name ("<name>Badge"), so the badge can
    // be found from the entry's name.
    setObjectName(objectName);
    setCursor(Qt::PointingHandCursor);
    // Tab focus only: a click does not give the entry focus, but Tab does, and focus alone is
    // enough for paintEvent to draw the faint tint.
    setFocusPolicy(Qt::TabFocus);
    setFixedHeight(44);
    setToolTip(label);
    // This starts as the bare label; setBadge later rebuilds it from m_text's text, so the label
    // text must stay in m_text.
    setAccessibleName(label);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 12, 0);
    row->setSpacing(12);
    m_iconLabel = new QLabel(this);
    m_text = new QLabel(label, this);
    // Plain text so a label containing markup characters is shown literally instead of being read
    // as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_badge = new QLabel(this);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setObjectName(objectName + QStringLiteral("Badge"));
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setMinimumWidth(22);
    m_badge->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 10px;"
                                          " padding: 1px 7px; font-size: 8.5pt; font-weight: 700;")
                               .arg(Theme::css(Theme::brand)));
    // Hidden until setBadge receives a positive count.
    m_badge->hide();
    row->addWidget(m_iconLabel);
    // The stretch factor of 1 on the text pushes the badge to the right end of the row.
    row->addWidget(m_text, 1);
    row->addWidget(m_badge);
    // Sets the idle icon and colour; without this call the icon label would stay empty until the
    // entry was first selected or deselected.
    setSelected(false);
}

void SidebarEntry::setBadge(int count) {
    // Negative counts clamp to 0, which hides the badge. For example, 150 displays "99+", while
    // the accessible name below still carries the exact 150.
    m_badgeCount = std::max(0, count);
    m_badge->setText(m_badgeCount > 99 ? QStringLiteral("99+") : QString::number(m_badgeCount));
    m_badge->setVisible(m_badgeCount > 0);
    // A positive count is appended to the label for screen readers; at 0 the name falls back to
    // the bare label.
    setAccessibleName(m_text->text() + (m_badgeCount > 0
                                            ? QStringLiteral(" (%1 non lue(s))").arg(m_badgeCount)
                                            : QString()));
}

void SidebarEntry::setSelected(bool selected) {
    m_selected = selected;
    const QColor colour = selected ? Theme::brand : Theme::sidebarIdle;
    // When selected, the icon name with "_filled" appended is requested, in the brand colour
    // instead of the idle grey.
    m_iconLabel->setPixmap(
        iconPixmap(selected ? m_icon + QStringLiteral("_filled") : m_icon, colour, 22));
    m_text->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                              .arg(Theme::css(colour), selected ? "600" : "400"));
    setAccessibleDescription(selected ? QStringLiteral("sélectionné") : QString());
    // The background drawn by paintEvent depends on m_selected, so a repaint is scheduled here.
    update();
}

void SidebarEntry::paintEvent(QPaintEvent*) {
    // An idle entry that is neither hovered nor focused paints nothing, so the sidebar's dark
    // background shows through.
    if (!m_selected && !underMouse() && !hasFocus()) return;
    QPainter p(this);
    QColor tint = Theme::brand;
    // Brand tint at 12% opacity when selected and 6% when the entry is only hovered or focused.
    tint.setAlphaF(m_selected ? 0.12 : 0.06);
    p.fillRect(rect(), tint);
    // The 3-pixel brand bar on the left edge marks only the selected entry, never a hovered one.
    if (m_selected) p.fillRect(QRect(0, 0, 3, height()), Theme::brand);
}

void SidebarEntry::mouseReleaseEvent(QMouseEvent* event) {
    // The position is checked on release, so pressing and then dragging off the entry cancels the
    // tap.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_onTap();
}

void SidebarEntry::keyPressEvent(QKeyEvent* event) {
    // Any other key goes to QWidget, so normal keyboard handling, such as Tab navigation, still
    // works.
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
        event->key() == Qt::Key_Enter)
        m_onTap();
    else
        QWidget::keyPressEvent(event);
}

// m_bar is created without a parent; setWidget at the end of the constructor hands it to the
// scroll area, which then owns it.
Sidebar::Sidebar(QWidget* parent) : QScrollArea(parent), m_bar(new QWidget) {
    setObjectName(QStringLiteral("sidebarScroll"));
    setFixedWidth(250);
    setFrameShape(QFrame::NoFrame);
    // The width is fixed at 250, so only vertical scrolling is allowed.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets m_bar stretch to the viewport's size instead of keeping its size hint.
    setWidgetResizable(true);
    // The same colour is used for the scroll area, its scrollbar track and m_bar, so no seam shows
    // between them.
    const QString background = Theme::css(Theme::splashBox);
    // Every rule is scoped to #sidebarScroll so it does not reach scroll areas nested inside.
    // Zero-height add-line and sub-line hide the arrow buttons, leaving only a thin rounded
    // handle.
    setStyleSheet(
        QStringLiteral("QScrollArea#sidebarScroll { background: %1; }"
                       "QScrollArea#sidebarScroll QScrollBar:vertical { background: %1;"
                       " width: 8px; margin: 0; }"
                       "QScrollArea#sidebarScroll QScrollBar::handle:vertical {"
                       " background: rgba(255, 255, 255, 0.22); border-radius: 4px;"
                       " min-height: 24px; }"
                       "QScrollArea#sidebarScroll QScrollBar::add-line:vertical,"
                       " QScrollArea#sidebarScroll QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollArea#sidebarScroll QScrollBar::add-page:vertical,"
                       " QScrollArea#sidebarScroll QScrollBar::sub-page:vertical {"
                       " background: none; }")
            .arg(background));
    m_bar->setObjectName(QStringLiteral("sidebar"));
    // A plain QWidget paints its style sheet background only with this attribute set.
    m_bar->setAttribute(Qt::WA_StyledBackground);
    m_bar->setStyleSheet(QStringLiteral("QWidget#sidebar { background: %1; }").arg(background));
    m_column = new QVBoxLayout(m_bar);
    m_column->setContentsMargins(0, 20, 0, 16);
    m_column->setSpacing(2);
    setWidget(m_bar);
}

void Sidebar::addBrand() {
    m_column->addWidget(new LogoBox(120, 0, 0, m_bar), 0, Qt::AlignHCenter);
    auto* product = new QLabel(QStringLiteral("Vantiro"), m_bar);
    product->setTextFormat(Qt::PlainText);
    product->setObjectName(QStringLiteral("sidebarProduct"));
    product->setAlignment(Qt::AlignCenter);
    product->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 15pt;"));
    auto* tagline = new QLabel(QStringLiteral("Plateforme SMS"), m_bar);
    tagline->setTextFormat(Qt::PlainText);
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::sidebarIdle)));
    m_column->addWidget(product);
    m_column->addWidget(tagline);
}

void Sidebar::addDivider() {
    auto* line = new QFrame(m_bar);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.10);"));
    m_column->addWidget(line);
}

SidebarEntry* Sidebar::addEntry(const QString& objectName, const QString& label,
                                const QString& icon, std::function<void()> onTap) {
    // Entries are appended both to the list and to the layout. For example, after addBrand,
    // addDivider, addEntry(A) and addEntry(B), select(1) selects B, even though B is not the
    // second widget in the layout.
    auto* entry = new SidebarEntry(objectName, label, icon, std::move(onTap), m_bar);
    m_entries.append(entry);
    m_column->addWidget(entry);
    return entry;
}

QPushButton* Sidebar::addLink(const QString& objectName, const QString& icon, const QString& label,
                              std::function<void()> onTap, const QColor& colour) {
    auto* link = new QPushButton(label, m_bar);
    link->setObjectName(objectName);
    // The default, invalid QColor falls back to the idle grey. The colour tints only the icon; the
    // text always uses sidebarIdle.
    link->setIcon(themedIcon(icon, colour.isValid() ? colour : Theme::sidebarIdle, 20));
    link->setIconSize(QSize(20, 20));
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(label);
    link->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; text-align: left; border: none; padding: 10px 20px; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(255, 255, 255, 0.06); }")
            .arg(Theme::css(Theme::sidebarIdle)));
    // Using this as the context ends the connection when the sidebar is destroyed.
    connect(link, &QPushButton::clicked, this, std::move(onTap));
    m_column->addWidget(link);
    return link;
}

void Sidebar::select(int index) {
    // An index outside the list, such as -1, leaves every entry idle.
    for (int i = 0; i < m_entries.size(); ++i) m_entries[i]->setSelected(i == index);
}
