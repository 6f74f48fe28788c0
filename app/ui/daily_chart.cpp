/*
 * Draws per-day series over a shared row of days, each as bars or as a line, in a fixed-height
 * widget. setData pads every series to the day count; axisStep and axisTop derive a round value
 * scale from the highest value, and plotArea reserves room for the legend, the value labels and
 * the day labels. dayAt maps the mouse to a day slot, which drives both the hover band and the
 * tooltip. paintEvent draws the legend, hover band, grid and day labels, then either the empty
 * text or the bars with the lines over them.
 */
#include "ui/daily_chart.h"

#include <QHelpEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>
#include <cmath>

#include "ui/theme.h"

namespace {

// axisTop rounds up to whole steps of roundStep(highest / 4), so the axis has four steps at most.
constexpr int kTicks = 4;  // steps of the value axis, at most
constexpr double kSidePadding = 8;

QString number(qint64 value) {
    static const QLocale french(QLocale::French, QLocale::France);
    return french.toString(value);
}

// The smallest of 1, 2, 5 × 10^k at or above `value`.
qint64 roundStep(double value) {
    // Values up to 1, including an all-zero chart, step by 1.
    if (value <= 1) return 1;
    // For 37.5 the magnitude is 10; 10 and 20 fall short and 50 is the first at or above it.
    const double magnitude = std::pow(10.0, std::floor(std::log10(value)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * magnitude >= value) return qint64(factor * magnitude);
    return qint64(10 * magnitude);
}

}  // namespace

DailyChart::DailyChart(const QString& objectName, const QString& emptyText, QWidget* parent)
    : QWidget(parent), m_emptyText(emptyText) {
    setObjectName(objectName);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(240);
    updateDescription();
}

void DailyChart::setData(const QList<QDate>& days, const QList<Series>& series) {
    m_days = days;
    m_series = series;
    // resize pads missing days with 0 and drops values past the last day, so values[day] is in
    // range for every day.
    for (Series& s : m_series) s.values.resize(m_days.size(), 0);
    // The old hovered index may not exist in the new days.
    m_hovered = -1;
    updateDescription();
    update();
}

bool DailyChart::isEmpty() const {
    for (const Series& s : m_series)
        for (qint64 value : s.values)
            if (value != 0) return false;
    return true;
}

qint64 DailyChart::axisStep() const {
    qint64 highest = 0;
    for (const Series& s : m_series)
        for (qint64 value : s.values) highest = std::max(highest, value);
    // A highest value of 150 gives 150 / 4 = 37.5, so a step of 50.
    return roundStep(double(highest) / kTicks);
}

qint64 DailyChart::axisTop() const {
    qint64 highest = 0;
    for (const Series& s : m_series)
        for (qint64 value : s.values) highest = std::max(highest, value);
    // With nothing above zero the axis runs from 0 to 4 in steps of 1.
    if (highest <= 0) return kTicks;
    const qint64 step = axisStep();
    // Rounds the highest value up to a whole step: 160 with a step of 50 gives 200.
    return step * ((highest + step - 1) / step);
}

QSize DailyChart::sizeHint() const {
    return {640, 240};
}

QSize DailyChart::minimumSizeHint() const {
    return {280, 240};
}

QRectF DailyChart::plotArea() const {
    const QFontMetricsF metrics(font());
    // The strip above the plot holds the legend.
    const double legend = metrics.height() + 14;
    // At least the width of "00 000", so that charts under one another share their days' places.
    const double left = std::max(metrics.horizontalAdvance(number(axisTop())),
                                 metrics.horizontalAdvance(number(10000))) +
                        12;
    // The strip under the plot holds the day labels.
    const double bottom = metrics.height() + 10;
    return QRectF(QPointF(left, legend), QPointF(width() - kSidePadding, height() - bottom));
}

double DailyChart::slotWidth() const {
    // Days share the plot width equally; with no days the width is 0 and nothing is laid out.
    return m_days.isEmpty() ? 0 : plotArea().width() / double(m_days.size());
}

int DailyChart::dayAt(const QPoint& point) const {
    const QRectF plot = plotArea();
    // Allows 4 px above and below the plot; the right edge belongs to no day.
    if (m_days.isEmpty() || point.x() < plot.left() || point.x() >= plot.right() ||
        point.y() < plot.top() - 4 || point.y() > plot.bottom() + 4)
        return -1;
    // With the plot starting at 60 and 20 px slots, x = 105 is day 2.
    const int day = int((point.x() - plot.left()) / slotWidth());
    return day >= 0 && day < m_days.size() ? day : -1;
}

QString DailyChart::toolTipText(int day) const {
    if (day < 0 || day >= m_days.size()) return {};
    // value(day) gives 0 if a series is shorter than the days.
    QStringList lines{m_days[day].toString(QStringLiteral("dd/MM/yyyy"))};
    for (const Series& s : m_series)
        lines.append(QStringLiteral("%1 : %2").arg(s.label, number(s.values.value(day))));
    return lines.join(u'\n');
}

void DailyChart::updateDescription() {
    QStringList totals;
    for (const Series& s : m_series) {
        qint64 total = 0;
        for (qint64 value : s.values) total += value;
        totals.append(QStringLiteral("%1 %2").arg(s.label, number(total)));
    }
    // Without any non-zero value the empty text is the description instead of the totals.
    setAccessibleDescription(isEmpty() ? m_emptyText
                                       : QStringLiteral("%1 jours ; au total : %2")
                                             .arg(m_days.size())
                                             .arg(totals.join(QStringLiteral(", "))));
}

bool DailyChart::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const int day = dayAt(help->pos());
        if (day >= 0)
            QToolTip::showText(help->globalPos(), toolTipText(day), this);
        else
            QToolTip::hideText();
        // The event is consumed in both cases, so the widget's own tooltip is never shown.
        return true;
    }
    return QWidget::event(event);
}

void DailyChart::mouseMoveEvent(QMouseEvent* event) {
    const int day = dayAt(event->position().toPoint());
    // Repaints only when the hovered day changes, not on every move.
    if (day != m_hovered) {
        m_hovered = day;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void DailyChart::leaveEvent(QEvent* event) {
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void DailyChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(font());
    const QRectF plot = plotArea();
    const qint64 top = axisTop();
    const int count = int(m_days.size());
    const double slot = slotWidth();
    const auto yOf = [&](qint64 value) {
        // top is at least 1, so the division is sound; 0 maps to the plot's bottom and top to its
        // top.
        return plot.bottom() - double(value) / double(top) * plot.height();
    };
    // Each day's point sits at the centre of its slot.
    const auto xOf = [&](int day) { return plot.left() + slot * (day + 0.5); };

    // The legend.
    double x = plot.left();
    const double legendY = metrics.height() / 2 + 2;
    for (const Series& s : m_series) {
        p.setPen(Qt::NoPen);
        p.setBrush(s.colour);
        if (s.style == Style::bars)
            p.drawRoundedRect(QRectF(x, legendY - 5, 10, 10), 2, 2);
        else
            p.drawRoundedRect(QRectF(x, legendY - 1.5, 14, 3), 1.5, 1.5);
        // A bar series shows a 10 px square, a line series a 14 × 3 stroke, then 6 px before the
        // label and 18 px before the next entry.
        x += (s.style == Style::bars ? 10 : 14) + 6;
        p.setPen(Theme::secondaryText);
        const QRectF text(x, 0, metrics.horizontalAdvance(s.label) + 2, legendY * 2);
        p.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, s.label);
        x = text.right() + 18;
    }

    // The hovered day, under everything.
    if (m_hovered >= 0 && !isEmpty())
        p.fillRect(QRectF(plot.left() + slot * m_hovered, plot.top(), slot, plot.height()),
                   Theme::pageBackground);

    // The value axis: round steps, a light line each.
    p.setFont(font());
    const qint64 step = axisStep();
    // Draws one line per step from 0 to top: top 200 with a step of 50 gives five lines.
    for (qint64 value = 0; value <= top; value += step) {
        const double y = yOf(value);
        // The zero line is drawn in a darker colour than the others.
        p.setPen(QPen(value == 0 ? Theme::lightMuted : Theme::border, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(Theme::muted);
        p.drawText(QRectF(0, y - metrics.height() / 2, plot.left() - 8, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, number(value));
    }

    // The days: as many labels as fit, today's always.
    if (count > 0) {
        const double labelWidth = metrics.horizontalAdvance(QStringLiteral("00/00")) + 12;
        // Labels every nth day counting back from the last one, so the latest day is always
        // labelled: 44 px labels on 20 px slots give n = 3.
        const int every = std::max(1, int(std::ceil(labelWidth / slot)));
        p.setPen(Theme::muted);
        for (int day = count - 1; day >= 0; day -= every) {
            QRectF label(xOf(day) - labelWidth / 2, plot.bottom() + 4, labelWidth,
                         metrics.height());
            // Shifted left so the last label does not run past the widget's edge.
            if (label.right() > width()) label.moveRight(width());  // today's stays whole
            p.drawText(label, Qt::AlignCenter, m_days[day].toString(QStringLiteral("dd/MM")));
        }
    }

    if (isEmpty()) {
        p.setPen(Theme::muted);
        // The grid and the day labels stay visible under the empty text.
        p.drawText(plot, Qt::AlignCenter, m_emptyText);
        return;
    }

    // Bars first, lines over them.
    int bars = 0;
    for (const Series& s : m_series) bars += s.style == Style::bars ? 1 : 0;
    int bar = 0;
    for (const Series& s : m_series) {
        if (s.style != Style::bars) continue;
        // Bar series share 60 % of a slot, with a 1 px minimum: a 20 px slot and two series give 6
        // px each.
        const double width = std::max(1.0, slot * 0.6 / bars);
        p.setPen(Qt::NoPen);
        p.setBrush(s.colour);
        for (int day = 0; day < count; ++day) {
            // Zero or negative values draw no bar.
            if (s.values[day] <= 0) continue;
            // The group of bars starts 0.3 slot left of the day's centre, and the k-th bar series
            // sits k widths further right.
            const double left = xOf(day) - slot * 0.3 + width * bar;
            const QRectF rect(QPointF(left, yOf(s.values[day])),
                              QPointF(left + width, plot.bottom()));
            // Corners are rounded by 3 px at most and never more than half the width.
            p.drawRoundedRect(rect, std::min(3.0, width / 2), std::min(3.0, width / 2));
        }
        ++bar;
    }
    bool first = true;
    for (const Series& s : m_series) {
        if (s.style != Style::line) continue;
        QPainterPath line;
        for (int day = 0; day < count; ++day) {
            const QPointF point(xOf(day), yOf(s.values[day]));
            if (day == 0)
                line.moveTo(point);
            else
                line.lineTo(point);
        }
        // Only the first line series gets the 10 % fill beneath it, and only with at least two
        // points.
        if (first && count > 1) {
            QPainterPath area = line;
            area.lineTo(xOf(count - 1), plot.bottom());
            area.lineTo(xOf(0), plot.bottom());
            area.closeSubpath();
            QColor fill = s.colour;
            fill.setAlphaF(0.10);
            p.fillPath(area, fill);
        }
        first = false;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(s.colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(line);
        // A single day gets a dot at all times, since a one-point path has no visible line;
        // otherwise dots appear on the hovered day only.
        if (count == 1 || m_hovered >= 0) {
            const int day = count == 1 ? 0 : m_hovered;
            p.setPen(QPen(Theme::white, 1.5));
            p.setBrush(s.colour);
            p.drawEllipse(QPointF(xOf(day), yOf(s.values[day])), 4, 4);
        }
    }
}

// Wraps a chart in a titled card: the chart is reparented into it and takes the title as its
// accessible name.
QFrame* chartCard(const QString& objectName, const QString& title, QWidget* chart,
                  QWidget* parent) {
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setProperty("card", true);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(18, 16, 18, 12);
    column->setSpacing(10);
    auto* heading = new QLabel(title, card);
    // Plain text, so a title is never read as markup.
    heading->setTextFormat(Qt::PlainText);
    heading->setObjectName(QStringLiteral("chartTitle"));
    QFont bold = heading->font();
    bold.setBold(true);
    // The title is bold and 10 % larger than the label's font.
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    heading->setFont(bold);
    heading->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::text)));
    chart->setParent(card);
    chart->setAccessibleName(title);
    column->addWidget(heading);
    column->addWidget(chart);
    return card;
}
