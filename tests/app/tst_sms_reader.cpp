/*
 * Tests SmsReader's three asynchronous calls (permission check, permission request, inbox read),
 * first with nothing answering on its channel and then with a ScriptedChannel registered under
 * SmsReader's channel name. A ScriptedChannel answers each method name as scripted in answers and
 * records the calls it receives in calls. Platform errors read as no access (false or an empty
 * inbox), and an unanswered permission request ends as a refusal once permissionTimeout passes. An
 * inbox element of the wrong shape, or a permission answer that is not a boolean, raises
 * FormatError.
 */
#include <QtTest>

#include "scripted_channel.h"
#include "services/errors.h"
#include "services/sms_reader.h"
#include "wait.h"

using namespace std::chrono_literals;

// The SMS-inbox reader on a computer (no platform side) and against a scripted platform side.
class TestSmsReader : public QObject {
    Q_OBJECT

    static QString channel() { return QLatin1String(SmsReader::channelName); }

private Q_SLOTS:
    // No ScriptedChannel exists here, so nothing answers on the channel, and each call gives the
    // no-access value instead of throwing.
    void aComputerHasNoInbox() {
        QCOMPARE(test::wait(SmsReader::hasPermission()), false);
        QCOMPARE(test::wait(SmsReader::requestPermission()), false);
        QVERIFY(test::wait(SmsReader::readInbox()).isEmpty());
    }

    // All three methods are scripted to fail; calls shows each was still sent exactly once, in
    // this order.
    void platformErrorsReadAsNoAccess() {
        ScriptedChannel platform(channel());
        for (const char* method : {"hasSmsPermission", "requestSmsPermission", "readInboxSms"})
            platform.answers[QLatin1String(method)] = ScriptedChannel::error();
        QCOMPARE(test::wait(SmsReader::hasPermission()), false);
        QCOMPARE(test::wait(SmsReader::requestPermission()), false);
        QVERIFY(test::wait(SmsReader::readInbox()).isEmpty());
        QCOMPARE(platform.calls,
                 (QStringList{"hasSmsPermission", "requestSmsPermission", "readInboxSms"}));
    }

    // The timeout is shortened so the never-answered request gives up quickly, then restored
    // before the second request, which gets a real answer.
    void anUnansweredPermissionRequestIsARefusal() {
        ScriptedChannel platform(channel());
        platform.answers[QStringLiteral("requestSmsPermission")] = ScriptedChannel::never();
        const auto saved = SmsReader::permissionTimeout;
        SmsReader::permissionTimeout = 200ms;
        QCOMPARE(test::wait(SmsReader::requestPermission()), false);
        SmsReader::permissionTimeout = saved;
        platform.answers[QStringLiteral("requestSmsPermission")] = ScriptedChannel::value(true);
        QCOMPARE(test::wait(SmsReader::requestPermission()), true);
    }

    // Each row is one inbox element and either the message expected from it or refused when it
    // must raise FormatError. Missing or null fields give empty text and date 0, and a fractional
    // date is truncated, so 1765000000999.75 gives 1765000000999. A date given as text, an address
    // given as a number, or an element that is not a map are refused.
    void messages_data() {
        QTest::addColumn<QVariant>("element");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("body");
        QTest::addColumn<qint64>("date");
        QTest::newRow("whole") << QVariant(QVariantMap{{"address", "OrangeMoney"},
                                                       {"body", "Trans Id"},
                                                       {"date", 1765000000123LL}})
                               << false << "OrangeMoney"
                               << "Trans Id" << 1765000000123LL;
        QTest::newRow("no date") << QVariant(QVariantMap{{"address", "A"}, {"body", "B"}}) << false
                                 << "A"
                                 << "B" << 0LL;
        QTest::newRow("nulls") << QVariant(QVariantMap{{"address", QVariant()},
                                                       {"body", QVariant()},
                                                       {"date", QVariant()}})
                               << false << ""
                               << "" << 0LL;
        QTest::newRow("a fraction")
            << QVariant(QVariantMap{{"date", 1765000000999.75}}) << false << ""
            << "" << 1765000000999LL;
        QTest::newRow("a date as text")
            << QVariant(QVariantMap{{"date", "1765000000"}}) << true << ""
            << "" << 0LL;
        QTest::newRow("an address as number")
            << QVariant(QVariantMap{{"address", 261}}) << true << ""
            << "" << 0LL;
        QTest::newRow("not a map") << QVariant(QStringLiteral("OrangeMoney")) << true << ""
                                   << "" << 0LL;
    }
    void messages() {
        QFETCH(QVariant, element);
        QFETCH(bool, refused);
        QFETCH(QString, address);
        QFETCH(QString, body);
        QFETCH(qint64, date);
        ScriptedChannel platform(channel());
        platform.answers[QStringLiteral("readInboxSms")] =
            ScriptedChannel::value(QVariantList{element});
        // A FormatError may come only from a refused row, and any other row must yield exactly
        // that one message.
        try {
            const QList<SmsMessageLite> inbox = test::wait(SmsReader::readInbox());
            QVERIFY(!refused);
            QCOMPARE(inbox, (QList<SmsMessageLite>{{address, body, date}}));
        } catch (const FormatError&) {
            QVERIFY(refused);
        }
    }

    // grantInbox scripts a granted permission and the listed messages; the reader keeps the
    // platform's order rather than sorting by date. A null inbox answer is an empty inbox, but a
    // number where a permission boolean is expected throws instead of reading as no access.
    void inboxOrderIsThePlatformsAndAbsentIsEmpty() {
        ScriptedChannel platform(channel());
        platform.grantInbox({{"B", "second", 2}, {"A", "first", 1}});
        QCOMPARE(test::wait(SmsReader::hasPermission()), true);
        const auto inbox = test::wait(SmsReader::readInbox());
        QCOMPARE(inbox.size(), 2);
        QCOMPARE(inbox[0].body, QStringLiteral("second"));
        platform.answers[QStringLiteral("readInboxSms")] = ScriptedChannel::value(QVariant());
        QVERIFY(test::wait(SmsReader::readInbox()).isEmpty());
        platform.answers[QStringLiteral("hasSmsPermission")] = ScriptedChannel::value(42);
        QVERIFY_THROWS_EXCEPTION(FormatError, test::wait(SmsReader::hasPermission()));
    }
};

QTEST_GUILESS_MAIN(TestSmsReader)
#include "tst_sms_reader.moc"
