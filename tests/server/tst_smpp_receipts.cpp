/*
 * Tests readReceipt, which reads a delivery receipt from a deliver_sm, and receiptOutcome, which
 * maps a receipt's stat word to an outcome. receiptPdu builds a short message marked as a receipt
 * by its esm_class, carrying the given text and TLVs. The rows show that an id in a TLV wins over
 * the id in the text. They also show that the stat is taken from the text when there is one, and
 * from the message-state TLV otherwise. A receipt with no id anywhere is not read at all.
 */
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

}  // namespace

// Delivery receipts: what a deliver_sm says, and what each stat word settles (the queue's tests
// follow the receipts of a message's parts up to its row).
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
        // The id comes from the TLV (T-1), while the stat comes from the text (DELIVRD), not from
        // the undeliverable state.
        QTest::newRow("parameters and text") << text << true << QByteArray("T-1") << "DELIVRD";
        QTest::newRow("text only") << text << false << QByteArray("ABC123") << "DELIVRD";
        // Without text, the undeliverable message state gives the stat UNDELIV.
        QTest::newRow("parameters only") << QByteArray() << true << QByteArray("T-1") << "UNDELIV";
        // A lower-case stat word is read in upper case.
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
        // The same text with esm_class 0 is an ordinary message, so no receipt is read from it.
        mo.esmClass = 0;
        QVERIFY(!readReceipt(mo));
    }

    void statWordsSettle_data() {
        QTest::addColumn<QString>("stat");
        QTest::addColumn<int>("outcome");
        const int none = int(PartReceipt::Outcome::none);
        const int delivered = int(PartReceipt::Outcome::delivered);
        const int failed = int(PartReceipt::Outcome::failed);
        for (const char* word : {"UNDELIV", "REJECTD", "EXPIRED", "DELETED"})
            QTest::newRow(word) << QString::fromLatin1(word) << failed;
        QTest::newRow("DELIVRD") << "DELIVRD" << delivered;
        // Intermediate words and unrecognised ones such as XYZZY both give no outcome, so they
        // settle nothing.
        for (const char* word : {"ACCEPTD", "ENROUTE", "UNKNOWN", "XYZZY"})
            QTest::newRow(word) << QString::fromLatin1(word) << none;
    }
    void statWordsSettle() {
        QFETCH(QString, stat);
        QFETCH(int, outcome);
        QCOMPARE(int(receiptOutcome(stat)), outcome);
    }
};

QTEST_GUILESS_MAIN(TestSmppReceipts)
#include "tst_smpp_receipts.moc"
