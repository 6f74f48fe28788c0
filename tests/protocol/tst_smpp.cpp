/*
 * Tests the SMPP codec. encode turns a Pdu, whose header fields and body variant are set up by
 * makePdu from the command id, into octets. decode returns either a Pdu or an Error, and Splitter
 * cuts a byte stream into whole PDUs. Local helpers build octets by hand: wire writes the 16-octet
 * big-endian header in front of a body, deliverBody lays out a deliver_sm body, and receipt builds
 * a delivery-receipt Pdu that several tests reuse. The tests cover round trips, hand-written
 * octets, expected error reasons, a seeded random run and chunked splitting.
 */
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include "protocol/smpp.h"

using namespace smpp;

// Registers Pdu so it can be a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(smpp::Pdu)

namespace {

// Spaces are removed before fromHex, so octet tables can be grouped by field for reading.
QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// A PDU from its header fields and body octets, command_length computed.
QByteArray wire(quint32 commandId, quint32 status, quint32 sequence, const QByteArray& body = {},
                int lengthDelta = 0) {
    // Four big-endian 32-bit fields: command_length, command_id, command_status, sequence_number.
    QByteArray out(16, '\0');
    // The length counts header plus body, skewed by lengthDelta so tests can make it disagree with
    // the octets. An empty body with no delta gives 16; a 3-octet body with delta -2 gives 17.
    qToBigEndian<quint32>(quint32(16 + body.size() + lengthDelta), out.data());
    qToBigEndian<quint32>(commandId, out.data() + 4);
    qToBigEndian<quint32>(status, out.data() + 8);
    qToBigEndian<quint32>(sequence, out.data() + 12);
    return out + body;
}

// The fixed part of a deliver_sm body up to and including sm_length, then `message`.
QByteArray deliverBody(const QByteArray& message) {
    QByteArray b;
    b += QByteArray("\0", 1);                                 // service_type
    b += hex("01 01") + "261341234567" + '\0';                // source
    b += hex("05 00") + "Vantiro" + '\0';                     // destination
    b += hex("04 00 00") + '\0' + '\0' + hex("00 00 00 00");  // esm_class .. sm_default_msg_id
    // sm_length is a single octet set from the message size, and the message octets follow it
    // directly.
    b += char(message.size());
    return b + message;
}

// A deliver_sm with sequence 42 and the receipt esm_class, a receipt-style text, receipted id and
// message state parameters, and an extra parameter with tag 0x1401 that must survive each round
// trip unchanged.
Pdu receipt() {
    Pdu pdu = makePdu(command::deliverSm, 42);
    auto& m = std::get<ShortMessage>(pdu.body);
    m.sourceTon = 1;
    m.sourceNpi = 1;
    m.sourceAddr = "261341234567";
    m.destTon = 5;
    m.destAddr = "Vantiro";
    m.esmClass = esmReceipt;
    m.shortMessage =
        "id:m0000002a sub:001 dlvr:001 submit date:2412150900 done date:2412150901 "
        "stat:DELIVRD err:000 text:Bonjour";
    m.tlvs = {receiptedMessageIdTlv("m0000002a"), messageStateTlv(MessageState::delivered),
              Tlv{0x1401, "vendor"}};
    return pdu;
}

}  // namespace

// The SMPP 3.4 codec: every PDU the gateway exchanges both ways, their wire octets, error
// answers without a body, optional parameters kept as they came, malformed input as an error
// value, and the stream splitter.
class TestSmpp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row per body type plus edge values: sequence 0x7FFFFFFF, a 2000-octet message_payload
    // (too long for the one-octet sm_length), 300 parameters, the reserved TON 7 and a
    // command_status of 0x400 that the codec must keep as a plain number.
    void roundTrips_data() {
        QTest::addColumn<Pdu>("pdu");
        Pdu bind = makePdu(command::bindTransceiver, 1);
        std::get<BindTransceiver>(bind.body) = {"vantiro", "secret", "VMA", 0x34, 0, 0, ""};
        QTest::newRow("bind_transceiver") << bind;
        Pdu bindResp = makePdu(command::bindTransceiverResp, 1);
        std::get<BindResp>(bindResp.body) = {"SMSC", {Tlv{0x0210, QByteArray(1, 0x34)}}};
        QTest::newRow("bind_transceiver_resp") << bindResp;
        Pdu submit = makePdu(command::submitSm, 0x7FFFFFFF);
        auto& m = std::get<ShortMessage>(submit.body);
        m.sourceTon = 5;
        m.sourceAddr = "Vantiro";
        m.destTon = 1;
        m.destNpi = 1;
        m.destAddr = "261341234567";
        m.esmClass = esmUdhi;
        m.registeredDelivery = 1;
        m.dataCoding = 8;
        // Raw octets are kept as given; with esmUdhi set, the codec must not alter them.
        m.shortMessage = hex("05 00 03 2a 02 01 00 48 00 e9");
        QTest::newRow("submit_sm with a UDH") << submit;
        Pdu payload = makePdu(command::submitSm, 3);
        std::get<ShortMessage>(payload.body).tlvs = {messagePayloadTlv(QByteArray(2000, 'x'))};
        QTest::newRow("submit_sm with a 2000-octet message_payload") << payload;
        QTest::newRow("deliver_sm receipt with a vendor parameter") << receipt();
        Pdu submitResp = makePdu(command::submitSmResp, 9);
        std::get<MessageResp>(submitResp.body).messageId = "abc-123";
        QTest::newRow("submit_sm_resp") << submitResp;
        QTest::newRow("deliver_sm_resp") << makePdu(command::deliverSmResp, 42);
        QTest::newRow("enquire_link") << makePdu(command::enquireLink, 5);
        QTest::newRow("enquire_link_resp") << makePdu(command::enquireLinkResp, 5);
        QTest::newRow("unbind") << makePdu(command::unbind, 6);
        QTest::newRow("unbind_resp") << makePdu(command::unbindResp, 6);
        QTest::newRow("generic_nack") << makePdu(command::genericNack, 7, status::invalidCommandId);
        Pdu vendorStatus = makePdu(command::submitSmResp, 10, 0x400);
        QTest::newRow("vendor command_status") << vendorStatus;
        Pdu manyTlvs = receipt();
        for (int i = 0; i < 300; ++i)
            std::get<ShortMessage>(manyTlvs.body).tlvs.append(Tlv{quint16(0x1400 + i), "x"});
        QTest::newRow("deliver_sm with 300 small parameters") << manyTlvs;
        Pdu ton7 = receipt();
        std::get<ShortMessage>(ton7.body).sourceTon = 7;
        QTest::newRow("reserved TON 7") << ton7;
    }
    // The first four encoded octets must equal the encoding's size. decode must then succeed,
    // reporting its reason through QFAIL if it does not, give back an equal Pdu, and re-encode to
    // the same octets.
    void roundTrips() {
        QFETCH(Pdu, pdu);
        const QByteArray bytes = encode(pdu);
        QCOMPARE(qFromBigEndian<quint32>(bytes.constData()), quint32(bytes.size()));
        const auto decoded = decode(bytes);
        if (const auto* error = std::get_if<Error>(&decoded)) QFAIL(qPrintable(error->reason));
        QCOMPARE(std::get<Pdu>(decoded), pdu);
        QCOMPARE(encode(std::get<Pdu>(decoded)), bytes);
    }

    // Octets written by hand from the protocol's tables, so that encoder and decoder cannot agree
    // on a mistake.
    void wireOctets_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Pdu>("pdu");
        QTest::newRow("enquire_link")
            << hex("00000010 00000015 00000000 00000007") << makePdu(command::enquireLink, 7);
        Pdu bind = makePdu(command::bindTransceiver, 1);
        std::get<BindTransceiver>(bind.body) = {"vantiro", "secret", "", 0x34, 0, 0, ""};
        QTest::newRow("bind_transceiver")
            << hex("00000024 00000009 00000000 00000001 76616e7469726f00 73656372657400 00 34 00 "
                   "00 00")
            << bind;
        Pdu resp = makePdu(command::submitSmResp, 2);
        std::get<MessageResp>(resp.body).messageId = "m1";
        QTest::newRow("submit_sm_resp")
            << hex("00000013 80000004 00000000 00000002 6d3100") << resp;
        Pdu submit = makePdu(command::submitSm, 3);
        auto& m = std::get<ShortMessage>(submit.body);
        m.sourceTon = 5;
        m.sourceAddr = "V";
        m.destTon = 1;
        m.destNpi = 1;
        m.destAddr = "2613";
        m.registeredDelivery = 1;
        m.shortMessage = "Hi";
        QTest::newRow("submit_sm")
            << hex("00000028 00000004 00000000 00000003 00 05 00 5600 01 01 3236313300 00 00 00 "
                   "00 00 01 00 00 00 02 4869")
            << submit;
    }
    void wireOctets() {
        QFETCH(QByteArray, bytes);
        QFETCH(Pdu, pdu);
        // Comparing spaced hex text makes a mismatch show the exact octet where encoder and table
        // differ.
        QCOMPARE(encode(pdu).toHex(' '), bytes.toHex(' '));
        const auto decoded = decode(bytes);
        QVERIFY(std::holds_alternative<Pdu>(decoded));
        QCOMPARE(std::get<Pdu>(decoded), pdu);
    }

    // Error answers often stop after their header; some centres put an empty id in them.
    void errorAnswersWithoutBody_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("status");
        QTest::newRow("submit_sm_resp, header only")
            << wire(command::submitSmResp, 0x45, 4) << quint32(0x45);
        QTest::newRow("submit_sm_resp, empty id")
            << wire(command::submitSmResp, 0x45, 4, QByteArray(1, '\0')) << quint32(0x45);
        QTest::newRow("bind_transceiver_resp, header only")
            << wire(command::bindTransceiverResp, 0x0D, 1) << quint32(0x0D);
    }
    void errorAnswersWithoutBody() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, status);
        const auto decoded = decode(bytes);
        QVERIFY(std::holds_alternative<Pdu>(decoded));
        // Only the status is checked; no assumption is made about the missing body fields.
        QCOMPARE(std::get<Pdu>(decoded).status, status);
    }

    // The lookups return empty optionals for an absent tag, and payload() gives short_message
    // unless a message_payload parameter is present, in which case it gives that parameter's
    // octets. A receipted id with only a NUL counts as absent, and a 2-octet message state is
    // refused.
    void parameterHelpers() {
        const Pdu pdu = receipt();
        const auto& m = std::get<ShortMessage>(pdu.body);
        QVERIFY(receiptedMessageId(m.tlvs) == QByteArray("m0000002a"));
        QVERIFY(messageState(m.tlvs) == quint8(2));
        QVERIFY(findTlv(m.tlvs, 0x1401) == QByteArray("vendor"));
        QVERIFY(!findTlv(m.tlvs, 0x1402));
        QCOMPARE(m.payload(), m.shortMessage);
        ShortMessage withPayload;
        withPayload.tlvs = {messagePayloadTlv("long text")};
        QCOMPARE(withPayload.payload(), QByteArray("long text"));
        // Without its NUL, as some centres send it.
        QVERIFY(receiptedMessageId({Tlv{tag::receiptedMessageId, "abc"}}) == QByteArray("abc"));
        QVERIFY(!receiptedMessageId({Tlv{tag::receiptedMessageId, QByteArray(1, '\0')}}));
        QVERIFY(!messageState({Tlv{tag::messageState, "ab"}}));
    }

    // Known codes map to their names; any other value falls back to 0x followed by eight hex
    // digits, so 0x400 becomes "0x00000400".
    void statusNames() {
        QCOMPARE(statusName(0x0B), QStringLiteral("ESME_RINVDSTADR"));
        QCOMPARE(statusName(0x58), QStringLiteral("ESME_RTHROTTLED"));
        QCOMPARE(statusName(0x400), QStringLiteral("0x00000400"));
    }

    void malformedInput_data() {
        // reason is a substring the error text must contain, which keeps the rows independent of
        // the full wording.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        const QByteArray receiptBody = deliverBody("id:1 stat:DELIVRD");
        QTest::newRow("nothing") << QByteArray() << "0 octets";
        QTest::newRow("3 octets") << hex("000000") << "3 octets";
        QTest::newRow("15 octets") << hex("00000010 00000015 00000000 000000") << "15 octets";
        QTest::newRow("command_length below 16")
            << hex("00000008 00000015 00000000 00000001") << "command_length 8";
        QTest::newRow("command_length 0xFFFFFFFF")
            << hex("ffffffff 00000015 00000000 00000001") << "command_length 4294967295";
        QTest::newRow("command_length above 64 KiB")
            << wire(command::deliverSm, 0, 1, QByteArray(65521, 'x')) << "outside";
        QTest::newRow("length claims more than given")
            << wire(command::deliverSm, 0, 1, receiptBody, 100) << "but";
        QTest::newRow("length claims less than given")
            << wire(command::deliverSm, 0, 1, receiptBody, -2) << "but";
        QTest::newRow("message_id without NUL")
            << wire(command::submitSmResp, 0, 2, "abc") << "message_id has no terminating NUL";
        QTest::newRow("system_id without NUL")
            << wire(command::bindTransceiverResp, 0, 1, QByteArray(40, 'S')) << "system_id";
        QTest::newRow("deliver_sm cut inside source_addr")
            << wire(command::deliverSm, 0, 1, receiptBody.first(6)) << "source_addr";
        QByteArray longer = receiptBody;
        // The message "id:1 stat:DELIVRD" is 17 octets, so sm_length sits 18 octets from the end.
        longer[longer.size() - 18] = char(200);  // sm_length 200, 17 octets follow
        QTest::newRow("sm_length past the end")
            << wire(command::deliverSm, 0, 1, longer) << "short_message";
        QTest::newRow("parameter length past the end")
            << wire(command::deliverSm, 0, 1, receiptBody + hex("0427 ffff 02"))
            << "claims 65535 octets";
        QTest::newRow("parameter header cut")
            << wire(command::deliverSm, 0, 1, receiptBody + hex("0427")) << "2 octets left";
        QTest::newRow("enquire_link with a body")
            << wire(command::enquireLink, 0, 1, "xyz") << "3 octets after";
        // Only this row sets unknownCommand, and its Error keeps the parsed header so that
        // sequence 7 can still be read for an answer.
        QTest::newRow("unknown command") << wire(0x00000099, 0, 7) << "unknown command 0x00000099";
    }
    void malformedInput() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const auto decoded = decode(bytes);
        QVERIFY(std::holds_alternative<Error>(decoded));
        const Error& error = std::get<Error>(decoded);
        QVERIFY2(error.reason.contains(reason), qPrintable(error.reason));
        // The flag must be set exactly for the unknown-command row and clear for every other
        // failure.
        QCOMPARE(error.unknownCommand, reason.startsWith(QLatin1String("unknown")));
        if (error.unknownCommand) QCOMPARE(error.header->sequence, quint32(7));
    }

    // Random octets with a plausible header: always a PDU or an error, never a crash.
    void randomInputNeverCrashes() {
        // The fixed seed 1234 makes each run feed the same octets, so a failure repeats.
        QRandomGenerator random(1234);
        const quint32 commands[] = {command::submitSm,     command::deliverSm,
                                    command::submitSmResp, command::bindTransceiverResp,
                                    command::enquireLink,  0x12345678};
        int decodedCount = 0;
        for (int i = 0; i < 20000; ++i) {
            QByteArray body(random.bounded(0, 80), '\0');
            // About one octet in four is NUL, so terminated text fields end often enough for
            // decoding to reach later fields.
            for (char& c : body) c = char(random.bounded(0, 4) == 0 ? 0 : random.bounded(256));
            const QByteArray bytes = wire(commands[random.bounded(6)], 0, quint32(i), body);
            decodedCount += std::holds_alternative<Pdu>(decode(bytes));
            // Also decodes a random prefix of the same octets, anything from empty to whole.
            decode(QByteArrayView(bytes).first(random.bounded(bytes.size() + 1)));
        }
        // At least one random body must decode into a Pdu, so the run exercises body parsing and
        // not only header errors.
        QVERIFY(decodedCount > 0);
    }

    void splitter_data() {
        // A chunk of 5000 is more than one PDU, so one feed may complete several at once.
        QTest::addColumn<int>("chunk");  // octets fed at a time; 0 = all at once
        QTest::newRow("all at once") << 0;
        QTest::newRow("one octet at a time") << 1;
        QTest::newRow("seven octets at a time") << 7;
        QTest::newRow("5000 octets at a time") << 5000;
    }
    void splitter() {
        QFETCH(int, chunk);
        QList<QByteArray> pdus;
        for (quint32 i = 1; i <= 400; ++i)
            pdus.append(i % 2 ? encode(receipt()) : encode(makePdu(command::enquireLink, i)));
        const QByteArray stream = pdus.join();
        Splitter splitter;
        QList<QByteArray> out;
        for (qsizetype at = 0; at < stream.size();) {
            // A chunk of 0 feeds the whole stream at once; otherwise the last slice is shortened
            // to what remains.
            const qsizetype n =
                chunk == 0 ? stream.size() : std::min<qsizetype>(chunk, stream.size() - at);
            splitter.feed(QByteArrayView(stream).sliced(at, n));
            at += n;
            // After each feed, PDUs are drained until next gives an empty optional; an Error at
            // any point fails the test.
            for (;;) {
                auto next = splitter.next();
                QVERIFY(std::holds_alternative<std::optional<QByteArray>>(next));
                auto& pdu = std::get<std::optional<QByteArray>>(next);
                if (!pdu) break;
                out.append(*pdu);
            }
        }
        // Every PDU comes out whole and in order, and no octet is left buffered.
        QCOMPARE(out, pdus);
        QCOMPARE(splitter.buffered(), 0);
    }

    void splitterStopsAtALengthOutOfBounds_data() {
        // Each bad entry is shorter than a 16-octet header, yet the splitter must reject it from
        // its first four octets alone: 8 and 3 are below 16, and 65537 is above 65536.
        QTest::addColumn<QByteArray>("bad");
        QTest::newRow("command_length 8") << hex("00000008 deadbeef");
        QTest::newRow("command_length 3") << hex("00000003");
        QTest::newRow("command_length 65537") << hex("00010001 00000005");
    }
    void splitterStopsAtALengthOutOfBounds() {
        QFETCH(QByteArray, bad);
        Splitter splitter;
        const QByteArray good = encode(makePdu(command::enquireLink, 1));
        splitter.feed(good + bad + good);
        // The good PDU before the bad length still comes out first.
        QCOMPARE(std::get<std::optional<QByteArray>>(splitter.next()).value_or(QByteArray()), good);
        QVERIFY(std::holds_alternative<Error>(splitter.next()));
        // Feeding a valid PDU after the error still yields an error.
        splitter.feed(good);
        QVERIFY(std::holds_alternative<Error>(splitter.next()));  // the stream is lost
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSmpp)
#include "tst_smpp.moc"
