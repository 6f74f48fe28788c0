#include <QtTest>

#include "gateway/smpp_receipts.h"

namespace {

smpp::ShortMessage receiptPdu(const QByteArray& text, QList<smpp::Tlv> tlvs = {}) {
    smpp::ShortMessage m;
    m.esmClass = smpp::esmReceipt;
    m.shortMessage = text;
    m.tlvs = std::move(tlvs);
    return m;
}

QString describe(const std::optional<DeliveryReport>& report) {
    if (!report) return QStringLiteral("-");
    return QStringLiteral("%1 %2 %3")
        .arg(report->reference, report->delivered ? "delivered" : "failed", report->operatorStatus);
}

}  // namespace

// Delivery receipts: what a deliver_sm says, and when the receipts of a message's parts settle
// it, before and after a restart.
class TestSmppReceipts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsReceipts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("withTlvs");
        QTest::addColumn<QByteArray>("id");  // empty: no receipt
        QTest::addColumn<QString>("stat");
        const QByteArray text =
            "id:ABC123 sub:001 dlvr:001 submit date:2412150900 done "
            "date:2412150901 stat:DELIVRD err:000 text:Bonjour";
        QTest::newRow("parameters and text") << text << true << QByteArray("T-1") << "DELIVRD";
        QTest::newRow("text only") << text << false << QByteArray("ABC123") << "DELIVRD";
        QTest::newRow("parameters only") << QByteArray() << true << QByteArray("T-1") << "UNDELIV";
        QTest::newRow("lower-case text")
            << QByteArray("id:x9 stat:rejectd") << false << QByteArray("x9") << "REJECTD";
        QTest::newRow("no id anywhere")
            << QByteArray("stat:DELIVRD") << false << QByteArray() << "";
    }
    void readsReceipts() {
        QFETCH(QByteArray, text);
        QFETCH(bool, withTlvs);
        QFETCH(QByteArray, id);
        QFETCH(QString, stat);
        QList<smpp::Tlv> tlvs;
        if (withTlvs)
            tlvs = {smpp::receiptedMessageIdTlv("T-1"),
                    smpp::messageStateTlv(smpp::MessageState::undeliverable)};
        const auto receipt = readReceipt(receiptPdu(text, tlvs));
        QCOMPARE(receipt.has_value(), !id.isEmpty());
        if (!receipt) return;
        QCOMPARE(receipt->messageId, id);
        QCOMPARE(receipt->stat, stat);
    }

    void aMessageIsNoReceipt() {
        smpp::ShortMessage mo = receiptPdu("id:1 stat:DELIVRD");
        mo.esmClass = 0;
        QVERIFY(!readReceipt(mo));
    }

    void settlesMessages_data() {
        QTest::addColumn<int>("parts");
        QTest::addColumn<QStringList>("early");     // receipts before the last acceptance
        QTest::addColumn<QString>("atAcceptance");  // the report due when the last part is taken
        QTest::addColumn<QStringList>("late");      // receipts after it
        QTest::addColumn<QStringList>("reports");   // what each late receipt settles
        const QString ref = QStringLiteral("orange:a,b%2Cc,d");
        QTest::newRow("delivered by the last part")
            << 3 << QStringList() << "-" << QStringList{"a:DELIVRD", "b,c:DELIVRD", "d:DELIVRD"}
            << QStringList{"-", "-", ref + " delivered DELIVRD"};
        QTest::newRow("failed by the first failing part")
            << 3 << QStringList() << "-" << QStringList{"b,c:EXPIRED", "a:UNDELIV", "d:DELIVRD"}
            << QStringList{ref + " failed EXPIRED", "-", "-"};
        QTest::newRow("intermediate words change nothing")
            << 3 << QStringList() << "-"
            << QStringList{"d:ACCEPTD", "d:ENROUTE", "d:UNKNOWN", "d:DELIVRD"}
            << QStringList{"-", "-", "-", ref + " delivered DELIVRD"};
        QTest::newRow("receipts before the acceptance wait for it")
            << 3 << QStringList{"a:DELIVRD"} << "-" << QStringList{"d:DELIVRD"}
            << QStringList{ref + " delivered DELIVRD"};
        QTest::newRow("a failure before the acceptance reports at it")
            << 3 << QStringList{"a:DELETED"} << ref + " failed DELETED" << QStringList{"d:DELIVRD"}
            << QStringList{"-"};
        QTest::newRow("one part") << 1 << QStringList() << "-" << QStringList{"a:REJECTD"}
                                  << QStringList{"orange:a failed REJECTD"};
        QTest::newRow("unknown id")
            << 1 << QStringList() << "-" << QStringList{"zz:DELIVRD"} << QStringList{"-"};
    }
    void settlesMessages() {
        QFETCH(int, parts);
        QFETCH(QStringList, early);
        QFETCH(QString, atAcceptance);
        QFETCH(QStringList, late);
        QFETCH(QStringList, reports);
        const QList<QByteArray> ids =
            parts == 1 ? QList<QByteArray>{"a"} : QList<QByteArray>{"a", "b,c", "d"};
        const QString reference =
            parts == 1 ? QStringLiteral("orange:a") : QStringLiteral("orange:a,b%2Cc,d");
        auto receipt = [](const QString& text) {
            const qsizetype colon = text.lastIndexOf(u':');
            return SmppReceipt{text.left(colon).toLatin1(), text.mid(colon + 1)};
        };
        const bool settled = atAcceptance != QLatin1String("-") ||
                             std::any_of(reports.begin(), reports.end(),
                                         [](const QString& r) { return r != QLatin1String("-"); });
        // As submitted now, and as adopted after a restart (when nothing came early).
        for (bool adopted : {false, true}) {
            if (adopted && !early.isEmpty()) continue;
            SmppReceipts book(QStringLiteral("orange"));
            if (adopted) {
                QVERIFY(!book.adopt(QStringLiteral("telma:a")));
                QVERIFY(book.adopt(reference));
            } else {
                const auto message = book.open(parts);
                for (const QByteArray& id : ids) {
                    book.partAccepted(message, id);
                    for (const QString& r : early)
                        if (receipt(r).messageId == id)
                            QCOMPARE(describe(book.receipt(receipt(r))), QStringLiteral("-"));
                }
                QCOMPARE(book.reference(message), reference);
                QCOMPARE(describe(book.close(message)), atAcceptance);
            }
            QStringList seen;
            for (const QString& r : late) seen.append(describe(book.receipt(receipt(r))));
            QCOMPARE(seen, reports);
            QCOMPARE(book.awaiting(), settled ? 0 : 1);
        }
    }
};

QTEST_GUILESS_MAIN(TestSmppReceipts)
#include "tst_smpp_receipts.moc"
