/*
 * Table-driven checks of parseDateTime. Text with a Z or a numeric offset must give a UTC
 * QDateTime at the same instant, text with no zone must give local time, and malformed or
 * out-of-range text must give an empty optional. TZ is set once in initTestCase so the local
 * expectations don't depend on the machine's zone.
 */
#include <QtTest>

#include "utils/date_time.h"

class TestDateTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Set before any test row runs, so every local-time expectation is built against this one
    // zone.
    void initTestCase() { qputenv("TZ", "Indian/Antananarivo"); }

    void zoned_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        // Builds the expected UTC values; seconds and milliseconds default to zero.
        auto utc = [](int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
        };
        QTest::newRow("Z") << "2026-12-15T08:30:00Z" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("lower z, t") << "2026-12-15t08:30:00z" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("space before Z") << "2026-12-15 08:30:00 Z" << utc(2026, 12, 15, 8, 30);
        // The offset is subtracted: 11:30+03:00, 05:30-03 and 14:00+05:30 all come to 08:30 UTC.
        QTest::newRow("+HH:MM") << "2026-12-15T11:30:00+03:00" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("+HHMM") << "2026-12-15T11:30+0300" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("-HH") << "2026-12-15T05:30-03" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("half-hour offset") << "2026-12-15T14:00+05:30" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("basic forms") << "20261215T083000Z" << utc(2026, 12, 15, 8, 30);
        QTest::newRow("hour only") << "2026-12-15T08Z" << utc(2026, 12, 15, 8, 0);
        // Digits past the milliseconds are dropped (.123456 gives 123 ms), and a comma fraction
        // ",5" gives 500 ms.
        QTest::newRow("fraction dot")
            << "2026-12-15T08:30:00.123456Z" << utc(2026, 12, 15, 8, 30, 0, 123);
        QTest::newRow("fraction comma")
            << "2026-12-15T08:30:00,5Z" << utc(2026, 12, 15, 8, 30, 0, 500);
        // 01:00+03:00 on 1 January is 22:00 UTC on 31 December of the year before.
        QTest::newRow("offset crosses midnight")
            << "2026-01-01T01:00:00+03:00" << utc(2025, 12, 31, 22, 0);
        QTest::newRow("six-digit signed year")
            << "+012026-12-15T08:30:00Z" << utc(12026, 12, 15, 8, 30);
        QTest::newRow("negative year") << "-0044-03-15T12:00:00Z" << utc(-44, 3, 15, 12, 0);
    }
    void zoned() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = parseDateTime(text);
        QVERIFY2(parsed.has_value(), qPrintable(text));
        // QDateTime equality compares instants, so the timeSpec check is what catches a result
        // with the right instant but in local time.
        QCOMPARE(parsed->timeSpec(), Qt::UTC);
        QCOMPARE(*parsed, expected);
    }

    void local_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        const QDate day(2026, 12, 15);
        // Date-only forms give local midnight.
        QTest::newRow("date only") << "2026-12-15" << QDateTime(day, QTime(0, 0), Qt::LocalTime);
        QTest::newRow("date basic") << "20261215" << QDateTime(day, QTime(0, 0), Qt::LocalTime);
        QTest::newRow("space separator")
            << "2026-12-15 08:30:00" << QDateTime(day, QTime(8, 30), Qt::LocalTime);
        QTest::newRow("T, no zone")
            << "2026-12-15T08:30" << QDateTime(day, QTime(8, 30), Qt::LocalTime);
        QTest::newRow("time without colons")
            << "2026-12-15T083015" << QDateTime(day, QTime(8, 30, 15), Qt::LocalTime);
    }
    void local() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const auto parsed = parseDateTime(text);
        QVERIFY(parsed.has_value());
        QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        QCOMPARE(*parsed, expected);
    }

    void refused_data() {
        QTest::addColumn<QString>("text");
        // Each entry must be refused: incomplete dates, other separators, a one-digit hour,
        // out-of-range fields, a zone with no time, a one-digit offset, surrounding spaces, mixed
        // basic and extended forms, a seven-digit year, an empty fraction, an offset of 24:00 and
        // a doubled Z. A single space before Z is accepted above, but a space before an offset
        // with a trailing space is not.
        for (const char* text : {"",
                                 "hier",
                                 "2026-12",
                                 "2026/12/15",
                                 "15/12/2026",
                                 "2026-12-15T",
                                 "2026-12-15T8:30",
                                 "2026-13-01",
                                 "2026-02-30",
                                 "2026-12-15T24:00:00",
                                 "2026-12-15T08:60",
                                 "2026-12-15Z",
                                 "2026-12-15+03:00",
                                 "2026-12-15T08:30:00+3",
                                 "2026-12-15T08:30:00 +03:00 ",
                                 " 2026-12-15",
                                 "2026-1215",
                                 "1234567-01-01",
                                 "2026-12-15T08:30:00.Z",
                                 "2026-12-15T08:30:00+24:00",
                                 "2026-12-15T08:30:00ZZ"}) {
            // The text itself serves as the row name.
            QTest::newRow(text) << QString::fromLatin1(text);
        }
    }
    void refused() {
        QFETCH(QString, text);
        QVERIFY(!parseDateTime(text).has_value());
    }
};

QTEST_GUILESS_MAIN(TestDateTime)
#include "tst_date_time.moc"
