#include "ui/first_paint.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* watched, QObject* context, std::function<void()> action)
        : QObject(context), m_watched(watched), m_action(std::move(action)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_watched && event->type() == QEvent::Paint) {
            m_watched->removeEventFilter(this);
            // Queued: the rest of the paint (children, flush) ends first.
            QTimer::singleShot(0, parent(), std::move(m_action));
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> m_watched;
    std::function<void()> m_action;
};

}  // namespace

void afterFirstPaint(QWidget* watched, QObject* context, std::function<void()> action) {
    new FirstPaintWatch(watched, context, std::move(action));
}
