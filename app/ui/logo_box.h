#pragma once

#include <QIcon>
#include <QPixmap>
#include <QWidget>

// The application logo decoded at `size` device-independent pixels (cached per size).
QPixmap logoPixmap(int size);
// The logo as the window icon: decoded only at the sizes the window system asks for.
QIcon logoIcon();

// The application logo on its dark rounded box.
class LogoBox : public QWidget {
    Q_OBJECT
public:
    LogoBox(int logoSize, int margin, int radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_logoSize;
    int m_margin;
    int m_radius;
};
