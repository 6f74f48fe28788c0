/*
 * Queues transient notices for one window and shows them one at a time in a label near the
 * window's bottom edge. show enqueues a notice and calls showNext only when nothing is showing. A
 * single-shot timer hides the current notice and calls showNext, so the queue drains in order. The
 * host also filters its window's resize events to keep the notice placed.
 */
#include "ui/notices.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "ui/theme.h"

NoticeHost::NoticeHost(QWidget* window)
    : QWidget(window), m_label(new QLabel(this)), m_timer(new QTimer(this)) {
    setObjectName(QStringLiteral("NoticeHost"));
    // Clicks pass through to the widgets underneath, so a notice never blocks them.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setObjectName(QStringLiteral("noticeText"));
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_showing = false;
        hide();
        showNext();
    });
    // Filtering the window lets place run again whenever it is resized.
    window->installEventFilter(this);
    hide();
}

NoticeHost* NoticeHost::of(const QWidget* widget) {
    // A dialog has no host of its own: its notices show in the window it was opened from.
    for (const QWidget* window = widget ? widget->window() : nullptr; window;
         window = window->parentWidget() ? window->parentWidget()->window() : nullptr)
        if (auto* host = window->findChild<NoticeHost*>(QStringLiteral("NoticeHost"),
                                                        Qt::FindDirectChildrenOnly))
            return host;
    return nullptr;
}

void NoticeHost::show(const QString& text, std::chrono::milliseconds duration,
                      const QColor& background) {
    // An invalid colour, the default, falls back to Theme::text as the background.
    m_queue.enqueue({text, duration, background.isValid() ? background : Theme::text});
    Q_EMIT queued(text, duration.count());
    // While a notice shows, the new one waits; the timer's timeout will reach it through showNext.
    if (!m_showing) showNext();
}

QString NoticeHost::currentText() const {
    return m_showing ? m_label->text() : QString();
}

void NoticeHost::showNext() {
    // With an empty queue the host stays hidden and m_showing stays false.
    if (m_queue.isEmpty()) return;
    const Notice notice = m_queue.dequeue();
    m_showing = true;
    m_label->setText(notice.text);
    m_label->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: white; border-radius: %2px;"
                       " padding: 12px 16px; font-size: %3pt; }")
            .arg(Theme::css(notice.background))
            .arg(Theme::noticeRadius)
            .arg(Theme::noticePointSize));
    place();
    QWidget::show();
    raise();
    m_timer->start(notice.duration);
}

void NoticeHost::place() {
    const QWidget* window = parentWidget();
    // At most 560 and 32 pixels narrower than the window, but never below 120. A 400-pixel window
    // gives 368, and a 100-pixel one gives 120.
    const int width = std::min(560, window->width() - 32);
    m_label->setFixedWidth(std::max(width, 120));
    adjustSize();
    // Centred horizontally, with its bottom edge 24 pixels above the window's bottom.
    move((window->width() - this->width()) / 2, window->height() - height() - 24);
}

bool NoticeHost::eventFilter(QObject* watched, QEvent* event) {
    // Passes the event on, so the window still handles its own resize.
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_showing) place();
    return QWidget::eventFilter(watched, event);
}

void showNotice(const QWidget* context, const QString& text, std::chrono::milliseconds duration,
                const QColor& background) {
    if (NoticeHost* host = NoticeHost::of(context)) host->show(text, duration, background);
}
