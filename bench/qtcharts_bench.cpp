// The chart of the activity charts drawn with Qt Charts instead of painted, for the comparison
// vantiro_bench_charts makes (built only when Debian's qt6-charts-dev is installed): a window
// with the chart alone, then "ready" and the resident memory once it is painted.
#include <QApplication>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <cstdio>

#include "application/sms_app.h"
#include "chart_data.h"
#include "server_process.h"

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArrayLiteral("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    prepareApplication();
    const benchdata::Month month = benchdata::month();
    auto* chart = new QChart;
    auto* axisX = new QCategoryAxis;
    auto* axisY = new QValueAxis;
    chart->addAxis(axisX, Qt::AlignBottom);
    chart->addAxis(axisY, Qt::AlignLeft);
    qint64 highest = 0;
    for (const auto& [label, colour, values] :
         {std::tuple{"Envoyés", QColor(0xFF, 0x79, 0x00), month.sent},
          std::tuple{"Livrés", QColor(0x43, 0xA0, 0x47), month.delivered},
          std::tuple{"Échecs", QColor(0xE5, 0x39, 0x35), month.failed}}) {
        auto* series = new QLineSeries;
        series->setName(QString::fromUtf8(label));
        series->setColor(colour);
        for (int i = 0; i < values.size(); ++i) {
            series->append(i, double(values[i]));
            highest = std::max(highest, values[i]);
        }
        chart->addSeries(series);
        series->attachAxis(axisX);
        series->attachAxis(axisY);
    }
    for (int i = 0; i < month.days.size(); i += 5)
        axisX->append(month.days[i].toString(QStringLiteral("dd/MM")), i);
    axisX->setRange(0, double(month.days.size() - 1));
    axisY->setRange(0, double(highest));
    QChartView view(chart);
    view.setRenderHint(QPainter::Antialiasing);
    view.resize(900, 300);
    view.show();
    view.repaint();
    std::printf("ready %lld\n", bench::residentKiB());
    std::fflush(stdout);
    return 0;
}
