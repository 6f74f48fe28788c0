/*
 * Tests the Engine.IO and Socket.IO codecs. decodeEio, decodeSio and decodeOpen return a variant
 * holding either the packet or a ProtocolError, and encode must reproduce the exact text a packet
 * was decoded from. Data-driven tables give one row per Socket.IO packet shape and one per input
 * that either layer must refuse. readEventFrame reads an event's name and object payload straight
 * from the raw frame bytes; it must accept only one narrow frame shape, and what it reads is
 * checked against the full decoder chain.
 */
#include <QJsonDocument>
#include <QtTest>

#include "protocol/packets.h"

using namespace protocol;

// Registers SioPacket so it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(protocol::SioPacket)

namespace {
// Builds an expected packet with the defaults most rows share: root namespace "/", no ack id and
// no data. The fields go in the order type, namespace, id, data.
SioPacket packet(SioType type, std::optional<QJsonValue> data = {},
                 QString nsp = QStringLiteral("/"), std::optional<qint64> id = {}) {
    return SioPacket{type, std::move(nsp), id, std::move(data)};
}
}  // namespace

class TestProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each Engine.IO type decodes from its leading digit and keeps the rest as payload text. It
    // must encode back unchanged, as "3probe" and "42[\"a\"]" show.
    void engineIoBothWays() {
        for (const auto& [type, text] : std::initializer_list<std::pair<EioType, QString>>{
                 {EioType::Open, QStringLiteral("0{}")},
                 {EioType::Close, QStringLiteral("1")},
                 {EioType::Ping, QStringLiteral("2")},
                 {EioType::Pong, QStringLiteral("3probe")},
                 {EioType::Message, QStringLiteral("42[\"a\"]")},
                 {EioType::Noop, QStringLiteral("6")}}) {
            const auto decoded = decodeEio(text);
            QVERIFY(std::holds_alternative<EioPacket>(decoded));
            QCOMPARE(int(std::get<EioPacket>(decoded).type), int(type));
            QCOMPARE(encode(std::get<EioPacket>(decoded)), text);
        }
        // Encoding and then decoding the open settings must give an equal OpenInfo, so every field
        // survives the JSON round trip.
        OpenInfo open{QStringLiteral("abc"), {QStringLiteral("websocket")}, 25000, 20000, 1000000};
        const auto back = decodeOpen(encode(open));
        QVERIFY(std::holds_alternative<OpenInfo>(back));
        QCOMPARE(std::get<OpenInfo>(back), open);
    }

    // Each row must decode to expected, and expected must encode back to text, so the texts are
    // canonical forms. A non-root namespace ends with a comma, and an ack id follows the type
    // digit directly: "212[...]" is an Event with id 12.
    void socketIoBothWays_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<SioPacket>("expected");
        QTest::newRow("connect") << "0" << packet(SioType::Connect);
        QTest::newRow("connect with payload")
            << R"(0{"token":"t"})" << packet(SioType::Connect, QJsonObject{{"token", "t"}});
        QTest::newRow("connect to a namespace")
            << "0/admin," << packet(SioType::Connect, {}, "/admin");
        QTest::newRow("disconnect") << "1" << packet(SioType::Disconnect);
        QTest::newRow("event") << R"(2["auth",{"token":null}])"
                               << packet(SioType::Event,
                                         QJsonArray{"auth", QJsonObject{{"token", QJsonValue()}}});
        QTest::newRow("event with ack id")
            << R"(212["x"])" << packet(SioType::Event, QJsonArray{"x"}, "/", 12);
        QTest::newRow("event in a namespace with id")
            << R"(2/admin,7["x",1])" << packet(SioType::Event, QJsonArray{"x", 1}, "/admin", 7);
        // Type 3 is an ack: id 7, then its argument array.
        QTest::newRow("ack") << R"(37[true])" << packet(SioType::Ack, QJsonArray{true}, "/", 7);
        QTest::newRow("connect error")
            << R"(4{"message":"nope"})"
            << packet(SioType::ConnectError, QJsonObject{{"message", "nope"}});
    }
    // Checks both directions for each row; QVERIFY2 prints the text that failed to decode.
    void socketIoBothWays() {
        QFETCH(QString, text);
        QFETCH(SioPacket, expected);
        const auto decoded = decodeSio(text);
        QVERIFY2(std::holds_alternative<SioPacket>(decoded), qPrintable(text));
        QCOMPARE(std::get<SioPacket>(decoded), expected);
        QCOMPARE(encode(expected), text);
    }

    // engineIo picks the decoder. The refused inputs are binary frames, the binary Socket.IO types
    // 5 and 6, events whose data is not an array starting with a string, connect data that is not
    // an object, a disconnect with data, an ack without an id, a connect error without data, and
    // bare scalar data.
    void malformed_data() {
        QTest::addColumn<bool>("engineIo");  // which layer decodes it
        QTest::addColumn<QString>("text");
        QTest::newRow("empty frame") << true << "";
        QTest::newRow("unknown engine type") << true << "9";
        QTest::newRow("binary frame") << true << "bAQID";
        QTest::newRow("empty packet") << false << "";
        QTest::newRow("unknown type digit") << false << "7";
        QTest::newRow("not a digit") << false << "x[]";
        QTest::newRow("bad JSON") << false << R"(2["auth",{)";
        QTest::newRow("namespace without comma") << false << R"(2/admin["x"])";
        QTest::newRow("binary event") << false << R"(51-["x",{"_placeholder":true,"num":0}])";
        QTest::newRow("binary ack") << false << R"(61-1[{"_placeholder":true,"num":0}])";
        QTest::newRow("event without name") << false << "2[]";
        QTest::newRow("event name not text") << false << "2[1]";
        QTest::newRow("event data an object") << false << R"(2{"a":1})";
        QTest::newRow("connect data a list") << false << "0[1]";
        QTest::newRow("disconnect with data") << false << "1{}";
        QTest::newRow("ack without id") << false << "3[1]";
        QTest::newRow("connect error without data") << false << "4";
        QTest::newRow("scalar data") << false << "2\"x\"";
    }
    void malformed() {
        QFETCH(bool, engineIo);
        QFETCH(QString, text);
        if (engineIo) {
            QVERIFY(std::holds_alternative<ProtocolError>(decodeEio(text)));
        } else {
            QVERIFY(std::holds_alternative<ProtocolError>(decodeSio(text)));
        }
    }

    // Pushed events read in place: the name and the object's text, exactly; every other frame is
    // left to the full decoder (an ack id, a namespace, several arguments, an escaped name, an
    // argument that is not one object, anything after the array).
    void eventFramesReadInPlace_data() {
        // read says whether readEventFrame accepts the frame. name and payload are the exact texts
        // it must return: both are empty for declined frames, and payload is empty for an event
        // with no argument.
        QTest::addColumn<QString>("frame");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("payload");
        QTest::newRow("event with an object")
            << "42[\"message:status\",{\"id\":1,\"status\":\"delivered\"}]" << true
            << "message:status"
            << "{\"id\":1,\"status\":\"delivered\"}";
        // A quote escaped with a backslash, or a brace or bracket inside a string, must not end
        // the object, and nested objects and arrays must balance before the closing bracket.
        QTest::newRow("braces and quotes inside strings")
            << "42[\"reply:new\",{\"text\":\"a \\\"}]\\\" b\",\"n\":{\"a\":[1,{\"b\":2}]}}]" << true
            << "reply:new"
            << "{\"text\":\"a \\\"}]\\\" b\",\"n\":{\"a\":[1,{\"b\":2}]}}";
        QTest::newRow("event without argument") << "42[\"ping\"]" << true << "ping"
                                                << "";
        QTest::newRow("ack id") << "421[\"x\",{\"a\":1}]" << false << ""
                                << "";
        QTest::newRow("namespace") << "42/admin,[\"x\",{\"a\":1}]" << false << ""
                                   << "";
        QTest::newRow("two arguments") << "42[\"x\",{\"a\":1},{\"b\":2}]" << false << ""
                                       << "";
        QTest::newRow("escaped name") << "42[\"a\\\"b\",{}]" << false << ""
                                      << "";
        QTest::newRow("scalar argument") << "42[\"x\",1]" << false << ""
                                         << "";
        // Matching is byte for byte, so a single space before the argument is enough to decline
        // the frame.
        QTest::newRow("space before the argument") << "42[\"x\", {}]" << false << ""
                                                   << "";
        // The object is still open when the array's bracket comes, so the frame is declined.
        QTest::newRow("unbalanced object") << "42[\"x\",{\"a\":{}]" << false << ""
                                           << "";
        QTest::newRow("text after the array") << "42[\"x\",{}]]" << false << ""
                                              << "";
        QTest::newRow("unterminated name") << "42[\"x" << false << ""
                                           << "";
        QTest::newRow("name and nothing after") << "42[\"xy\"" << false << ""
                                                << "";
        // Name and payload come back as UTF-8 bytes; the test converts with toUtf8 going in and
        // fromUtf8 coming out.
        QTest::newRow("name in UTF-8")
            << "42[\"réponse:nouvelle\",{\"t\":\"é\"}]" << true << "réponse:nouvelle"
            << "{\"t\":\"é\"}";
        // A ping and a Socket.IO connect are not event frames at all.
        QTest::newRow("ping frame") << "2" << false << ""
                                    << "";
        QTest::newRow("connect") << "40" << false << ""
                                 << "";
    }
    // For an accepted frame, compares the returned bytes and then runs the same frame through
    // decodeEio, decodeSio and eventNameAndPayload. For "42[\"ping\"]" the payload text is empty:
    // fromJson gives an empty object, and toObject of any non-object value is also empty, so the
    // check still holds.
    void eventFramesReadInPlace() {
        QFETCH(QString, frame);
        QFETCH(bool, read);
        QFETCH(QString, name);
        QFETCH(QString, payload);
        const QByteArray bytes = frame.toUtf8();
        const auto event = readEventFrame(bytes);
        QCOMPARE(event.has_value(), read);
        // Declined rows stop here; only accepted frames are cross-checked with the full decoder.
        if (!event) return;
        QCOMPARE(QString::fromUtf8(event->name), name);
        QCOMPARE(QString::fromUtf8(event->payload), payload);
        // The same event as the full decoder reads it.
        const auto sio = decodeSio(std::get<EioPacket>(decodeEio(frame)).data);
        const auto [decodedName, decodedPayload] = *std::get<SioPacket>(sio).eventNameAndPayload();
        QCOMPARE(decodedName, name);
        QCOMPARE(decodedPayload.toObject(), QJsonDocument::fromJson(payload.toUtf8()).object());
    }

    // decodeOpen refuses a JSON array, an object carrying only sid, and a pingInterval of 0 even
    // when pingTimeout is present.
    void openPacketNeedsItsSettings() {
        QVERIFY(std::holds_alternative<ProtocolError>(decodeOpen(u"[]")));
        QVERIFY(std::holds_alternative<ProtocolError>(decodeOpen(uR"({"sid":"a"})")));
        QVERIFY(std::holds_alternative<ProtocolError>(
            decodeOpen(uR"({"sid":"a","pingInterval":0,"pingTimeout":1})")));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
