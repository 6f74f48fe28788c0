#include "ui/first_paint.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// Watches every paint of the application until one is of `watched` or a widget inside it: a
// widget covered by opaque children gets no paint event of its own.
class FirstPaintWatch : public QObject {
public:
    FirstPaintWatch(QWidget* watched, QObject* context, std::function<void()> action)
        : QObject(context), m_watched(watched), m_action(std::move(action)) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() != QEvent::Paint || !object->isWidgetType()) return false;
        if (!m_watched) {  // gone unpainted: nothing left to wait for
            QCoreApplication::instance()->removeEventFilter(this);
            deleteLater();
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        if (widget != m_watched && !m_watched->isAncestorOf(widget)) return false;
        QCoreApplication::instance()->removeEventFilter(this);
        // Queued: the rest of the paint (children, flush) ends first.
        QTimer::singleShot(0, parent(), std::move(m_action));
        deleteLater();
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

void mapWindowPixels(QWidget* window) {
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    QBackingStore* store = window->backingStore();
    if (!store) return;
    // Made at the size the first paint asks for, so that the paint keeps this memory.
    if (store->size() != window->size()) store->resize(window->size());
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return;
    const auto* image = static_cast<const QImage*>(device);
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const auto start = uintptr_t(image->constBits());
    const uintptr_t first = (start + page - 1) & ~(page - 1);
    const uintptr_t end = (start + uintptr_t(image->sizeInBytes())) & ~(page - 1);
    // A system without it (before Linux 5.14) refuses, and the paint takes its faults.
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(window);
#endif
}
