#include "ui/logo_box.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>

#include "ui/drawings.h"
#include "ui/theme.h"

QPixmap logoPixmap(int size) {
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    const int pixels = qRound(size * ratio);
    if (pixels <= 0) return QPixmap();
    const QString key = QStringLiteral("vantiro-logo-%1").arg(pixels);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    // Drawn from its vector form at the size shown: an image reader would first load every
    // image-format plugin installed to ask whether it reads PNG, before the first paint.
    pixmap = QPixmap::fromImage(drawnImage(QStringLiteral(":/assets/images/logo.svg"), pixels));
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

namespace {

// The logo as an icon drawn at the size asked, when asked (the window system may never ask).
class LogoIconEngine : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->drawPixmap(rect, logoPixmap(qMin(rect.width(), rect.height())));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return logoPixmap(qMin(size.width(), size.height()));
    }
    QIconEngine* clone() const override { return new LogoIconEngine; }
};

}  // namespace

QIcon logoIcon() {
    return QIcon(new LogoIconEngine);
}

LogoBox::LogoBox(int logoSize, int margin, int radius, QWidget* parent)
    : QWidget(parent), m_logoSize(logoSize), m_margin(margin), m_radius(radius) {
    setObjectName(QStringLiteral("logo"));
    setAccessibleName(QStringLiteral("Vantiro"));
    setFixedSize(logoSize + 2 * margin, logoSize + 2 * margin);
}

void LogoBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::splashBox);
    painter.drawRoundedRect(rect(), m_radius, m_radius);
    // Drawn at the size it was made for, so copied as it is.
    painter.drawPixmap(QPoint(m_margin, m_margin), logoPixmap(m_logoSize));
}
