/*
 * Watches a scroll area for pulls past its top and runs an asynchronous refresh action, showing a
 * small ring while it runs. Viewport events feed two gestures. One is a left-button drag that
 * begins at the top and is released at least pullDistance lower. The other is upward wheel travel
 * at the top, summed until it reaches wheelDistance. Both gestures and F5 call refresh, which
 * ignores calls while a refresh is running. Events on the area itself only keep the ring centred
 * when it resizes.
 */
#include "ui/pull_to_refresh.h"

#include <QAbstractScrollArea>
#include <QDateTime>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QShortcut>
#include <QWheelEvent>

#include "ui/progress_ring.h"
#include "ui/theme.h"

PullToRefresh::PullToRefresh(QAbstractScrollArea* area, QWidget* page,
                             std::function<QCoro::Task<>()> action)
    : QObject(area),
      m_area(area),
      m_action(std::move(action)),
      m_indicator(new ProgressRing(22, 2.5, Theme::brand, area)) {
    setObjectName(QStringLiteral("pullToRefresh"));
    m_indicator->setObjectName(QStringLiteral("refreshIndicator"));
    m_indicator->hide();
    area->viewport()->installEventFilter(this);
    area->installEventFilter(this);
    auto* f5 = new QShortcut(QKeySequence(Qt::Key_F5), page);
    f5->setContext(Qt::WindowShortcut);  // active only while the page is on show
    connect(f5, &QShortcut::activated, this, [this] { refresh(); });
}

QCoro::Task<> PullToRefresh::refresh() {
    if (m_refreshing || !m_action) co_return;
    // The object may be destroyed while the action is awaited. After resuming, members are used
    // only if it still exists.
    QPointer<PullToRefresh> self(this);
    m_refreshing = true;
    placeIndicator();
    m_indicator->show();
    m_indicator->raise();
    co_await m_action();
    if (!self) co_return;
    m_refreshing = false;
    m_indicator->hide();
}

bool PullToRefresh::atTop() const {
    return m_area->verticalScrollBar()->value() == m_area->verticalScrollBar()->minimum();
}

void PullToRefresh::placeIndicator() {
    m_indicator->move((m_area->width() - m_indicator->width()) / 2, 10);
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area) {
        if (event->type() == QEvent::Resize) placeIndicator();
        // Returning false lets the area handle its own resize as well.
        return false;
    }
    switch (event->type()) {
        case QEvent::Wheel: {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            // angleDelta is used when it is set, and pixelDelta otherwise.
            const int up =
                wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y();
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            // Two 120-unit notches within 600 ms of each other reach 240 and refresh. A longer
            // pause restarts the count.
            if (now - m_lastWheelMs > 600) m_wheel = 0;  // a pause ends a pull
            m_lastWheelMs = now;
            if (up > 0 && atTop()) {
                m_wheel += up;
                if (m_wheel >= wheelDistance) {
                    m_wheel = 0;
                    refresh();
                }
                // Consumed while pulling, so the area does not receive it.
                return true;
            }
            // A downward scroll, or any scroll away from the top, resets the count and passes
            // through.
            m_wheel = 0;
            return false;
        }
        case QEvent::MouseButtonPress: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // -1 marks a press that cannot start a pull: a button other than the left one, or the
            // list not at the top.
            m_pressY =
                mouse->button() == Qt::LeftButton && atTop() ? int(mouse->position().y()) : -1;
            return false;
        }
        case QEvent::MouseButtonRelease: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // A press at y=20 and a release at y=100 travel 80 and refresh; a release at 99 does
            // not. Only the two end points count.
            const bool pulled = m_pressY >= 0 && mouse->position().y() - m_pressY >= pullDistance;
            m_pressY = -1;
            if (pulled) refresh();
            return false;
        }
        default:
            return false;
    }
}
