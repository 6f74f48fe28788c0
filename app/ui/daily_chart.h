#pragma once

#include <QColor>
#include <QDate>
#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

// A chart of figures per day, painted (no chart library: it costs nothing at start-up). Each
// series is a line (the first one with a light area under it) or bars; a value axis with round
// steps on the left, the days under it (as many as fit), a legend on top, a tooltip per day
// (hovering highlights the day) and, when every figure is zero, the empty state's text over
// the axes.
class DailyChart : public QWidget {
    Q_OBJECT
public:
    enum class Style { line, bars };
    struct Series {
        QString label;  // "Envoyés": the legend and the tooltip
        QColor colour;
        Style style = Style::line;
        QList<qint64> values;  // one per day
    };

    DailyChart(const QString& objectName, const QString& emptyText, QWidget* parent);

    // The days, oldest first, and the series (as many values each as days).
    void setData(const QList<QDate>& days, const QList<Series>& series);
    const QList<QDate>& days() const { return m_days; }
    const QList<Series>& series() const { return m_series; }
    // No day, or every figure zero: the empty state shows.
    bool isEmpty() const;

    // The day under a point of the widget, or -1.
    int dayAt(const QPoint& point) const;
    // "05/03/2025" then one line per series ("Envoyés : 12").
    QString toolTipText(int day) const;
    // The value axis: a round step (1, 2 or 5 × 10^k), and its top, the first multiple of the
    // step at or above every figure (four steps at most; 4 when every figure is zero).
    qint64 axisStep() const;
    qint64 axisTop() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QRectF plotArea() const;
    double slotWidth() const;
    void updateDescription();

    QString m_emptyText;
    QList<QDate> m_days;
    QList<Series> m_series;
    int m_hovered = -1;
};

// A white card holding a chart under its title ("Activité des 30 derniers jours").
QFrame* chartCard(const QString& objectName, const QString& title, QWidget* chart, QWidget* parent);
