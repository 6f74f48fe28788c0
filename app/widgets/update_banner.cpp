/*
 * Shows a banner that stays hidden and has no widgets until UpdateChecker::check, run once after
 * the first paint, returns update info. redraw then builds the widgets the first time they are
 * needed and keeps visibility, text and the download area in line with _info, _dismissed and
 * _opening. Download runs _openDownload, which swaps the button for a ring while the URL opener
 * works and shows a notice if opening fails. The close button only sets _dismissed.
 */
#include "widgets/update_banner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>

#include "services/url_opener.h"
#include "ui/first_paint.h"
#include "ui/icons.h"
#include "ui/notices.h"
#include "ui/progress_ring.h"
#include "ui/theme.h"

UpdateBanner::UpdateBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("UpdateBanner"));
    setAttribute(Qt::WA_StyledBackground);
    // Hidden from the start, so it takes no space in its layout until redraw shows it.
    setVisible(false);
    // The check (and the network stack it starts) waits for the screen's first paint; the
    // banner's own widgets wait for a newer version.
    afterFirstPaint(parent ? parent : this, this, [this] { _check(); });
}

void UpdateBanner::_buildContent() {
    m_text = new QLabel(this);
    m_download = new QStackedWidget(this);
    m_downloadButton = new QPushButton(QStringLiteral("Télécharger"), this);
    m_close = new QToolButton(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(12);

    auto* icon = new QLabel(this);
    icon->setPixmap(iconPixmap(QStringLiteral("update"), Theme::brandDark, 22));
    m_text->setObjectName(QStringLiteral("updateText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::brandDark)));
    m_text->setWordWrap(true);

    m_downloadButton->setObjectName(QStringLiteral("updateDownload"));
    m_downloadButton->setCursor(Qt::PointingHandCursor);
    m_downloadButton->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: white; font-weight: bold; border: none;"
            " border-radius: 8px; padding: 6px 14px; }")
            .arg(Theme::css(Theme::brand)));
    connect(m_downloadButton, &QPushButton::clicked, this, [this] { _openDownload(); });
    auto* opening = new QWidget(this);
    opening->setObjectName(QStringLiteral("updateOpening"));
    opening->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 8px;").arg(Theme::css(Theme::brand)));
    auto* openingRow = new QHBoxLayout(opening);
    openingRow->setContentsMargins(14, 6, 14, 6);
    openingRow->addWidget(new ProgressRing(16, 2, Theme::white, opening), 0, Qt::AlignCenter);
    // Page 0 is the button and page 1 the ring; redraw picks the page from _opening.
    m_download->addWidget(m_downloadButton);
    m_download->addWidget(opening);
    m_download->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_close->setObjectName(QStringLiteral("updateClose"));
    m_close->setToolTip(QStringLiteral("Plus tard"));
    m_close->setAccessibleName(QStringLiteral("Plus tard"));
    m_close->setIcon(themedIcon(QStringLiteral("close"), Theme::brandDark, 18));
    m_close->setAutoRaise(true);
    m_close->setCursor(Qt::PointingHandCursor);
    // Dismissal is kept only in this object's _dismissed.
    connect(m_close, &QToolButton::clicked, this, [this] {
        _dismissed = true;
        redraw();
    });

    row->addWidget(icon);
    row->addWidget(m_text, 1);
    row->addWidget(m_download);
    row->addWidget(m_close);
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Paints the tinted background over the whole rect.
    painter.fillRect(rect(), Theme::brandTint);
}

void UpdateBanner::redraw() {
    if (_info && !m_text) _buildContent();  // before it shows, so that its widgets show with it
    // Hidden when there is no info or after dismissal. A dismissed banner still gets its text
    // updated below while it is hidden.
    setVisible(_info.has_value() && !_dismissed);
    if (!_info) return;
    m_text->setText(QStringLiteral("Nouvelle version ") + _info->version +
                    QStringLiteral(" disponible — améliorez votre expérience !"));
    m_download->setCurrentIndex(_opening ? 1 : 0);
    m_downloadButton->setEnabled(!_opening);
}

QCoro::Task<> UpdateBanner::_check() {
    QPointer<UpdateBanner> self(this);
    auto info = co_await UpdateChecker::check();
    // The banner may be deleted while the check is pending; self is then null and nothing is
    // touched.
    if (!self) co_return;
    _info = std::move(info);
    redraw();
}

QCoro::Task<> UpdateBanner::_openDownload() {
    // A second click while a link is opening is ignored, so only one open runs at a time.
    if (!_info || _opening) co_return;
    QPointer<UpdateBanner> self(this);
    _opening = true;
    redraw();
    bool opened = false;
    try {
        opened = co_await UrlOpener::instance().open(QUrl(_info->url));
    } catch (...) {
        opened = false;
    }
    if (!self) co_return;
    if (!opened) showNotice(this, QStringLiteral("Impossible d’ouvrir le lien de téléchargement"));
    // Reset after the notice, so the button comes back enabled.
    _opening = false;
    redraw();
}
