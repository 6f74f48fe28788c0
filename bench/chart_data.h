#pragma once

// The same 30 days of figures for every chart the benchmarks draw.
#include <QDate>
#include <QList>

namespace benchdata {

struct Month {
    QList<QDate> days;
    QList<qint64> sent;
    QList<qint64> delivered;
    QList<qint64> failed;
};

inline Month month() {
    Month m;
    for (int i = 0; i < 30; ++i) {
        m.days.append(QDate(2026, 3, 1).addDays(i));
        const qint64 sent = (i * 37 % 23) * 40 + (i % 7 == 0 ? 0 : 120);
        m.sent.append(sent);
        m.delivered.append(sent * 9 / 10);
        m.failed.append(sent / 20);
    }
    return m;
}

}  // namespace benchdata
