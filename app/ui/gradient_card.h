#pragma once

#include <QColor>
#include <QFrame>

// A card painted with a diagonal gradient (top left to bottom right) and rounded corners: the
// dashboards' balance and platform cards.
class GradientCard : public QFrame {
    Q_OBJECT
public:
    GradientCard(const QString& objectName, const QColor& from, const QColor& to, int radius,
                 QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_from;
    QColor m_to;
    int m_radius;
};
