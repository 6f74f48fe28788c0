#pragma once

#include <QColor>
#include <QFrame>

// One counter of a dashboard: a strip along the top fading from the card's colour, the icon,
// the value in large bold type and the label in small grey type under it.
class StatCard : public QFrame {
    Q_OBJECT
public:
    StatCard(const QString& objectName, const QString& icon, const QString& caption,
             const QString& value, const QColor& colour, QWidget* parent);
    StatCard(const QString& objectName, const QString& icon, const QString& caption, qint64 value,
             const QColor& colour, QWidget* parent)
        : StatCard(objectName, icon, caption, QString::number(value), colour, parent) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
};
