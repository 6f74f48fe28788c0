/*
 * Builds the pieces a list page switches between: a progress ring, an error label, an empty state
 * with a picture and text, a frameless scroll area and a centred, width-limited column. Each
 * factory creates its widgets as children of the given parent. Except for centredColumn, which
 * installs its row as content's layout, each leaves placing the result in a layout to the caller.
 */
#include "ui/page_states.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/icons.h"
#include "ui/progress_ring.h"
#include "ui/theme.h"

QWidget* progressState(QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(QStringLiteral("progressState"));
    auto* column = new QVBoxLayout(page);
    // Centre alignment keeps the ring at its fixed size in the middle of the page.
    column->addWidget(new ProgressRing(36, 3.5, Theme::brand, page), 0, Qt::AlignCenter);
    return page;
}

QLabel* errorState(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Plain text, so an error message that contains markup is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("color: %1; padding: 24px;").arg(Theme::css(Theme::failure)));
    return label;
}

QWidget* emptyState(const QString& objectName, const QString& icon, const QColor& iconColour,
                    const QString& title, const QString& subtitle, bool boldTitle,
                    QWidget* parent) {
    auto* page = new QWidget(parent);
    page->setObjectName(objectName);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(32, 24, 32, 24);
    // Equal stretches above and below keep the picture and text vertically centred.
    outer->addStretch(1);
    auto* picture = new QLabel(page);
    // The picture is drawn at 72 pixels in the colour given.
    picture->setPixmap(iconPixmap(icon, iconColour, 72));
    picture->setAlignment(Qt::AlignCenter);
    outer->addWidget(picture);
    outer->addSpacing(12);
    auto* heading = new QLabel(title, page);
    heading->setTextFormat(Qt::PlainText);
    // Child names derive from objectName: "empty" gives "emptyTitle" and "emptySubtitle".
    heading->setObjectName(objectName + QStringLiteral("Title"));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    // A bold title uses the text colour at weight 700; otherwise it uses the muted colour at 400.
    heading->setStyleSheet(QStringLiteral("color: %1; font-size: 13pt; font-weight: %2;")
                               .arg(Theme::css(boldTitle ? Theme::text : Theme::muted),
                                    boldTitle ? QStringLiteral("700") : QStringLiteral("400")));
    outer->addWidget(heading);
    // An empty subtitle adds neither a label nor the spacing above it.
    if (!subtitle.isEmpty()) {
        auto* sub = new QLabel(subtitle, page);
        sub->setTextFormat(Qt::PlainText);
        sub->setObjectName(objectName + QStringLiteral("Subtitle"));
        sub->setAlignment(Qt::AlignCenter);
        sub->setWordWrap(true);
        // Capped at 460 pixels so a long subtitle wraps into a narrow block.
        sub->setMaximumWidth(460);
        sub->setStyleSheet(
            QStringLiteral("color: %1; font-size: 9.5pt;").arg(Theme::css(Theme::muted)));
        outer->addSpacing(4);
        // Centred by a row rather than by the column's alignment: an aligned item gets the height
        // of its text at the column's width but only its preferred width, so its last line is
        // cut off; the row gives it the height of its text at the width it gets.
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        row->addWidget(sub);
        row->addStretch(1);
        outer->addLayout(row);
    }
    outer->addStretch(1);
    return page;
}

QScrollArea* listArea(const QString& objectName, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setObjectName(objectName);
    // Resizable, so the content widget follows the viewport's width and only scrolls vertically.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // With no viewport fill and a transparent background, the page's own background shows through.
    area->viewport()->setAutoFillBackground(false);
    return area;
}

// Installs the row as content's layout, so content must have no layout yet. The caller fills the
// returned column.
QVBoxLayout* centredColumn(QWidget* content, int bottom) {
    auto* outer = new QHBoxLayout(content);
    // The bottom margin comes from the caller instead of the page padding.
    outer->setContentsMargins(Theme::pagePadding, Theme::pagePadding, Theme::pagePadding, bottom);
    auto* box = new QWidget(content);
    box->setMaximumWidth(Theme::contentMaxWidth);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    // The box takes (nearly) all the width up to its maximum; the margins share what is left.
    outer->addStretch(1);
    outer->addWidget(box, 100);
    outer->addStretch(1);
    return column;
}
