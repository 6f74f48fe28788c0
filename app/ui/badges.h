#pragma once

#include <QColor>
#include <QWidget>

// A round badge: an icon in a colour over the same colour faded (15 % by default).
class IconBadge : public QWidget {
    Q_OBJECT
public:
    IconBadge(const QString& icon, const QColor& colour, int diameter = 42, qreal tint = 0.15,
              QWidget* parent = nullptr);
    void set(const QString& icon, const QColor& colour);
    QString icon() const { return m_icon; }
    QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_icon;
    QColor m_colour;
    int m_diameter;
    qreal m_tint;
};

// A round badge with the first character of a name in upper case, "?" for an empty name.
class InitialBadge : public QWidget {
    Q_OBJECT
public:
    InitialBadge(const QString& name, const QColor& background, const QColor& foreground,
                 int diameter = 42, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    static QString initialOf(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    QColor m_background;
    QColor m_foreground;
};
