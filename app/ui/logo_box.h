#pragma once

#include <QPixmap>
#include <QWidget>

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
    QPixmap m_logo;
};
