/*
 * Runs the server's simulated operator end to end: messages go in through the HTTP send endpoint
 * and come out as rows in the messages table. start builds a fixture with a given delivery delay
 * and failure share, then registers one client whose token send uses. messagesWith counts rows by
 * status, and optionally also by the operator status column. cleanup drops the fixture after each
 * test, so every test starts a new server.
 */
#include <QtTest>

#include "gateway/sms_gateway.h"
#include "server_fixture.h"

// The operator simulated in the server, end to end: the share of messages it reports failed, and
// its reports on messages it accepted before the server stopped.
class TestSimulatedGateway : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> fx;
    QString client;

    void start(int deliveryMs, double failureRate) {
        ServerSettings settings = ServerFixture::defaults();
        settings.simulatedDeliveryMs = deliveryMs;
        settings.simulatedFailureRate = failureRate;
        fx = std::make_unique<ServerFixture>(settings);
        client = fx->registerClient(QStringLiteral("client@vantiro.test"));
    }
    void send(int count) {
        QJsonArray to;
        for (int i = 0; i < count; ++i)
            to.append(QStringLiteral("+26134000%1").arg(i, 4, 10, QLatin1Char('0')));
        const auto reply = fx->probe->post(
            QStringLiteral("/api/sms/send"),
            QJsonDocument(QJsonObject{{"to", to}, {"text", "Bonjour"}}).toJson(), client);
        QCOMPARE(reply.status, 200);
    }
    qint64 messagesWith(const QString& status) {
        return fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = ?"),
                                {status});
    }
    qint64 messagesWith(const QString& status, const QString& operatorStatus) {
        return fx->db().integer(
            QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = ? AND orange_status = ?"),
            {status, operatorStatus});
    }

private Q_SLOTS:
    void cleanup() { fx.reset(); }

    void failureShareDecidesEachOutcome_data() {
        QTest::addColumn<double>("failureRate");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("operatorStatus");
        // Only the two ends are used, where every message's outcome is fixed rather than left to
        // chance.
        QTest::newRow("all fail") << 1.0 << "failed"
                                  << "DeliveryImpossible";
        QTest::newRow("none fails") << 0.0 << "delivered"
                                    << "DeliveredToTerminal";
    }
    void failureShareDecidesEachOutcome() {
        QFETCH(double, failureRate);
        QFETCH(QString, status);
        QFETCH(QString, operatorStatus);
        start(0, failureRate);
        send(10);
        // Polls for up to 10 seconds, since reports arrive asynchronously even with a delivery
        // delay of 0.
        QTRY_COMPARE_WITH_TIMEOUT(messagesWith(status), 10, 10000);
        QCOMPARE(messagesWith(status, operatorStatus), 10);
    }

    // Messages accepted before a stop are still reported after the restart on the same data,
    // each once, under the reference it was accepted with.
    void reportsOnMessagesAcceptedBeforeARestart() {
        // A delay of 3600000 ms (one hour) keeps every message in "sent" until the restart.
        start(3600000, 0);  // no report comes before the stop
        send(10);
        QTRY_COMPARE_WITH_TIMEOUT(messagesWith(QStringLiteral("sent")), 10, 10000);
        QStringList references;
        // The references under which the operator accepted each message; the reports after the
        // restart must carry the same ones.
        for (const Row& row : fx->db().all(QStringLiteral("SELECT gateway_ref FROM messages")))
            references.append(row.text(0));

        // The settings are reused so the restart keeps the same data; only the delay drops to 50
        // ms.
        ServerSettings settings = fx->settings();
        settings.simulatedDeliveryMs = 50;
        fx->restart(settings);
        QHash<QString, int> reports;
        // Used as the connection's context, so the connection ends when scope is destroyed, before
        // the reports hash the lambda captures.
        QObject scope;
        connect(&fx->server->context().gateway, &SmsGateway::received, &scope,
                [&reports](const PartReceipt& receipt) {
                    ++reports[QString::fromLatin1(receipt.operatorId)];
                });
        QTRY_COMPARE_WITH_TIMEOUT(
            messagesWith(QStringLiteral("delivered"), QStringLiteral("DeliveredToTerminal")), 10,
            10000);
        // Waiting 500 ms, ten times the 50 ms delay, gives a duplicate report time to arrive
        // before the counts are checked.
        QTest::qWait(500);  // ten times the delivery time: a second report would be in
        QStringList reported = reports.keys();
        reported.sort();
        references.sort();
        // Both lists are sorted, so the order of the reports does not matter; every reference must
        // be reported and no other.
        QCOMPARE(reported, references);
        for (auto it = reports.cbegin(); it != reports.cend(); ++it)
            QVERIFY2(it.value() == 1, qPrintable(it.key()));
    }
};

QTEST_GUILESS_MAIN(TestSimulatedGateway)
#include "tst_simulated_gateway.moc"
