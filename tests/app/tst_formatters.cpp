/*
 * Checks the display helpers: date-time text shown as day/month/year wall-clock time, whole
 * amounts in ariary grouped the French way, and phone numbers reduced to one form for spotting
 * duplicates. The process zone is set through TZ before the first test and restored after each row
 * that changes it, because formatDateTime reads that zone for times given without an offset.
 */
#include <QtTest>
#include <ctime>

#include "utils/formatters.h"

namespace {
// Sets TZ and then calls tzset, so the C library's local-time conversions reread the zone at once.
void useZone(const char* zone) {
    qputenv("TZ", zone);
    tzset();
}
}  // namespace

class TestFormatters : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { useZone("Europe/Paris"); }

    // Every expected time comes out at UTC+3 whatever TZ holds. The server's space-separated text
    // is read as UTC: 22:30 on 31 December plus three hours is 01:30 in the next year. An explicit
    // offset is honoured: 10:00+01:00 is 09:00 UTC, shown as 12:00. A fraction of a second is
    // dropped rather than rounded, so 10:00:00.999Z shows 13:00:00.
    void formatDateTime_data() {
        QTest::addColumn<std::optional<QString>>("value");
        QTest::addColumn<QString>("shown");
        using T = std::optional<QString>;
        // An absent value and an empty string both show the dash placeholder.
        QTest::newRow("absent") << T() << "—";
        QTest::newRow("empty") << T(QString()) << "—";
        QTest::newRow("server text crosses the year")
            << T("2025-12-31 22:30:00") << "01/01/2026 01:30:00";
        QTest::newRow("server text") << T("2025-03-05 10:00:00") << "05/03/2025 13:00:00";
        QTest::newRow("UTC instant") << T("2025-03-05T10:00:00Z") << "05/03/2025 13:00:00";
        QTest::newRow("with an offset") << T("2025-03-05T10:00:00+01:00") << "05/03/2025 12:00:00";
        QTest::newRow("fraction") << T("2025-03-05T10:00:00.999Z") << "05/03/2025 13:00:00";
        // Text that is not a full date-time comes back unchanged, neither parsed nor trimmed, even
        // a date with a trailing space.
        QTest::newRow("a date alone") << T("2025-03-05") << "2025-03-05";
        QTest::newRow("a word") << T("hier") << "hier";
        QTest::newRow("a date with a space only") << T("2025-03-05 ") << "2025-03-05 ";
    }
    void formatDateTime() {
        QFETCH(std::optional<QString>, value);
        QFETCH(QString, shown);
        QCOMPARE(::formatDateTime(value), shown);
    }

    // Text without an offset is read in the process zone and then shown at UTC+3. New York 10:00
    // is 15:00 UTC, shown as 18:00; Paris 10:00 is 09:00 UTC, shown as 12:00.
    void localWallClockMovesWithTheZone_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("shown");
        // 10:00 local in winter: Paris is UTC+1, Antananarivo UTC+3, New York UTC−5.
        QTest::newRow("Paris") << QByteArray("Europe/Paris") << "05/03/2025 12:00:00";
        QTest::newRow("Antananarivo") << QByteArray("Indian/Antananarivo") << "05/03/2025 10:00:00";
        QTest::newRow("New York") << QByteArray("America/New_York") << "05/03/2025 18:00:00";
    }
    void localWallClockMovesWithTheZone() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, shown);
        useZone(zone.constData());
        QCOMPARE(::formatDateTime(QStringLiteral("2025-03-05T10:00:00")), shown);
        useZone("Europe/Paris");
    }

    // The separator comes from the French locale and is checked non-empty, so the comparison
    // really tests grouping. 1500000 gives 1, separator, 500, separator, 000 and " Ar"; 999 needs
    // no separator.
    void formatAr() {
        const QString group = QLocale(QLocale::French, QLocale::France).groupSeparator();
        QVERIFY(!group.isEmpty());
        QCOMPARE(::formatAr(1500000), QStringLiteral("1") + group + QStringLiteral("500") + group +
                                          QStringLiteral("000 Ar"));
        QCOMPARE(::formatAr(0), QStringLiteral("0 Ar"));
        QCOMPARE(::formatAr(999), QStringLiteral("999 Ar"));
        // A negative amount is compared with the locale's own negative sign, not a literal hyphen.
        const QString minus = QLocale(QLocale::French, QLocale::France).negativeSign();
        QCOMPARE(::formatAr(-2500), minus + QStringLiteral("2") + group + QStringLiteral("500 Ar"));
    }

    // National numbers become +261 followed by nine digits. Ten digits with a leading 0 lose the
    // 0, nine bare digits gain the prefix, and 261 or 00261 gain or replace the plus. Spaces,
    // tabs, no-break spaces, dots, dashes, brackets and a direction mark are all dropped.
    void normalizePhoneForDedup_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("spaced national") << "032 12 345 67"
                                         << "+261321234567";
        QTest::newRow("national") << "0321234567"
                                  << "+261321234567";
        QTest::newRow("without plus") << "261321234567"
                                      << "+261321234567";
        QTest::newRow("international spaced") << "+261 32 12 345 67"
                                              << "+261321234567";
        QTest::newRow("dashes, dots, brackets") << "(032).12-345-67"
                                                << "+261321234567";
        QTest::newRow("tab and no-break space") << "032\t12\u00A0345 67"
                                                << "+261321234567";
        QTest::newRow("international with 00") << "00261 32 12 345 67"
                                               << "+261321234567";
        QTest::newRow("nine national digits") << "32 12 345 67"
                                              << "+261321234567";
        // Other shapes keep only their digits and any plus. Eight digits stay eight, eleven digits
        // from 0 gain no prefix, and a comma survives so two numbers do not merge.
        QTest::newRow("eight digits stay") << "32 12 345 6"
                                           << "32123456";
        QTest::newRow("a direction mark in a foreign number")
            << QStringLiteral("\u200E+33 6 12 34 56 78") << "+33612345678";
        QTest::newRow("two numbers with a comma stay one") << "0321234567, 0331234567"
                                                           << "0321234567,0331234567";
        QTest::newRow("foreign") << "+33 6 12 34 56 78"
                                 << "+33612345678";
        QTest::newRow("eleven digits from 0") << "03212345678"
                                              << "03212345678";
        QTest::newRow("empty") << ""
                               << "";
    }
    void normalizePhoneForDedup() {
        QFETCH(QString, typed);
        QFETCH(QString, canonical);
        QCOMPARE(::normalizePhoneForDedup(typed), canonical);
    }
};

QTEST_GUILESS_MAIN(TestFormatters)
#include "tst_formatters.moc"
