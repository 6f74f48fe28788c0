/*
 * Shows a row of checkable buttons, each keyed by a string, with at most one selected. A
 * QButtonGroup keeps them exclusive, and the widget keeps the selected key in m_current. chosen is
 * emitted only for a click that changes the key. The first segment added becomes selected. restyle
 * redraws every segment after each change, because a segment's corners, border and icon depend on
 * its position and on whether it is selected.
 */
#include "ui/segmented_switch.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>

#include "ui/icons.h"
#include "ui/theme.h"

SegmentedSwitch::SegmentedSwitch(const QString& objectName, QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this)) {
    setObjectName(objectName);
    // Exclusive: checking one segment unchecks the one checked before.
    m_group->setExclusive(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // A click on the segment already selected changes nothing (a page's search stays).
    connect(m_group, &QButtonGroup::buttonClicked, this, [this](QAbstractButton* button) {
        const QString key = button->property("key").toString();
        if (key == m_current) return;
        m_current = key;
        restyle();
        Q_EMIT chosen(key);
    });
}

void SegmentedSwitch::addSegment(const QString& key, const QString& label, const QString& icon) {
    auto* button = new QPushButton(label, this);
    button->setObjectName(QStringLiteral("segment_") + key);
    // The key and icon are stored as dynamic properties so the click handler and restyle can read
    // them back from the button.
    button->setProperty("key", key);
    button->setProperty("icon", icon);
    button->setCheckable(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    button->setMinimumHeight(38);
    // Expanding, so the segments share the row's width.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_group->addButton(button);
    // The first segment is selected automatically, so m_current holds a key as soon as any segment
    // exists.
    if (m_segments.isEmpty()) {
        button->setChecked(true);
        m_current = key;
    }
    m_segments.append(button);
    // The layout is the QHBoxLayout installed by the constructor, so this cast holds.
    static_cast<QHBoxLayout*>(layout())->addWidget(button);
    restyle();
}

void SegmentedSwitch::setCurrent(const QString& key) {
    // An unknown key leaves the selection and m_current as they were. chosen is not emitted either
    // way, because only clicks emit it.
    if (QPushButton* button = segment(key)) {
        button->setChecked(true);
        m_current = key;
    }
    restyle();
}

QString SegmentedSwitch::current() const {
    return m_current;
}

QPushButton* SegmentedSwitch::segment(const QString& key) const {
    // A linear search; with duplicate keys, the first segment added wins.
    for (QPushButton* button : m_segments)
        if (button->property("key").toString() == key) return button;
    return nullptr;
}

void SegmentedSwitch::restyle() {
    for (int i = 0; i < m_segments.size(); ++i) {
        QPushButton* button = m_segments[i];
        const bool checked = button->isChecked();
        const bool first = i == 0;
        const bool last = i == m_segments.size() - 1;
        const QColor foreground = checked ? Theme::brandDark : Theme::secondaryText;
        // The selected segment shows a check mark in place of its own icon.
        button->setIcon(
            themedIcon(checked ? QStringLiteral("check") : button->property("icon").toString(),
                       foreground, 18));
        // Only the last segment keeps a right border, so neighbours share a single 1-pixel line.
        // Only the outer corners are rounded, at 19 pixels, and a lone segment gets all four.
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; font-weight: %3;"
                           " border: 1px solid %4; %5 padding: 6px 14px;"
                           " border-top-left-radius: %6px; border-bottom-left-radius: %6px;"
                           " border-top-right-radius: %7px; border-bottom-right-radius: %7px; }"
                           "QPushButton:hover, QPushButton:focus { background: %8; }")
                .arg(Theme::css(checked ? Theme::primaryContainer : Theme::white),
                     Theme::css(foreground), checked ? "600" : "400", Theme::css(Theme::border),
                     last ? QString() : QStringLiteral("border-right: none;"))
                .arg(first ? 19 : 0)
                .arg(last ? 19 : 0)
                .arg(Theme::css(checked ? Theme::primaryContainer : Theme::brandTint)));
        // Screen readers announce "sélectionné" for the selected segment only.
        button->setAccessibleDescription(checked ? QStringLiteral("sélectionné") : QString());
    }
}
