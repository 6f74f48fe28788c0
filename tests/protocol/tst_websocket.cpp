#include <QtTest>

#include "protocol/websocket.h"
#include "websocket_frames.h"

using namespace protocol::websocket;
using test::serverFrame;

namespace {

// What a reader makes of a stream: one line per message ("text:…", "binary:<hex>", "ping:…",
// "pong:…", "close:<code>:<reason>") and "fail:<code>" when it refuses the stream.
QStringList readAll(FrameReader& reader) {
    QStringList seen;
    for (;;) {
        const FrameReader::Next next = reader.next();
        if (std::holds_alternative<FrameReader::NeedMore>(next)) return seen;
        if (const auto* failure = std::get_if<FrameReader::Failure>(&next)) {
            seen << QStringLiteral("fail:%1").arg(failure->closeCode);
            return seen;
        }
        const auto& m = std::get<FrameReader::Message>(next);
        const QString data = QString::fromUtf8(m.data);
        switch (m.kind) {
            case FrameReader::Kind::Text:
                seen << QStringLiteral("text:") + data;
                break;
            case FrameReader::Kind::Binary:
                seen << QStringLiteral("binary:") +
                            QString::fromLatin1(m.data.toByteArray().toHex());
                break;
            case FrameReader::Kind::Ping:
                seen << QStringLiteral("ping:") + data;
                break;
            case FrameReader::Kind::Pong:
                seen << QStringLiteral("pong:") + data;
                break;
            case FrameReader::Kind::Close:
                seen << QStringLiteral("close:%1:%2").arg(m.closeCode).arg(data);
                break;
        }
    }
}

constexpr FrameReader::Limits kLimits{100000, 100000};

}  // namespace

// The client side of the WebSocket wire format: the handshake's key and answer, the client's
// masked frames, and the reader of the server's frames however the stream is cut.
class TestWebSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptKeyIsTheStandardOne() {
        // The worked example of the WebSocket standard.
        QCOMPARE(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    void openingAnswer_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("accepted");
        const QByteArray accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
        const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        QTest::newRow("switching protocols")
            << "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept << true;
        QTest::newRow("names and values in any case, connection as a list")
            << QByteArray(
                   "HTTP/1.1 101 OK\r\nupgrade: WebSocket\r\nCONNECTION: keep-alive, upgrade\r\n"
                   "sec-websocket-accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=")
            << true;
        QTest::newRow("bad accept key")
            << "HTTP/1.1 101 Switching Protocols\r\n" + upgrade +
                   "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n"
            << false;
        QTest::newRow("no accept key") << "HTTP/1.1 101 Switching Protocols\r\n" + upgrade << false;
        QTest::newRow("refused upgrade")
            << "HTTP/1.1 400 Bad Request\r\n" + upgrade + accept << false;
        QTest::newRow("no upgrade header")
            << "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n" + accept << false;
        QTest::newRow("connection not upgraded")
            << "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: close\r\n" +
                   accept
            << false;
        QTest::newRow("extension not asked for")
            << "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept +
                   "Sec-WebSocket-Extensions: permessage-deflate\r\n"
            << false;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false;
    }
    void openingAnswer() {
        QFETCH(QByteArray, head);
        QFETCH(bool, accepted);
        QCOMPARE(!checkOpeningAnswer(head, "dGhlIHNhbXBsZSBub25jZQ==").has_value(), accepted);
    }

    void clientFramesAreMasked_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("headerSize");  // without the 4 bytes of the mask
        QTest::newRow("empty") << 0 << 2;
        QTest::newRow("125 bytes, length in the first byte") << 125 << 2;
        QTest::newRow("126 bytes, 16-bit length") << 126 << 4;
        QTest::newRow("65 535 bytes, 16-bit length") << 65535 << 4;
        QTest::newRow("65 536 bytes, 64-bit length") << 65536 << 10;
    }
    void clientFramesAreMasked() {
        QFETCH(int, size);
        QFETCH(int, headerSize);
        QByteArray payload(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) payload[i] = char('a' + i % 26);
        const QByteArray frame = clientFrame(Opcode::Text, payload, 0x12345678);
        QCOMPARE(frame.size(), headerSize + 4 + size);
        QCOMPARE(quint8(frame[0]), quint8(0x81));  // FIN, text
        QVERIFY(quint8(frame[1]) & 0x80);          // masked
        const auto decoded = test::readClientFrame(frame);
        QVERIFY(decoded);
        QCOMPARE(decoded->opcode, quint8(Opcode::Text));
        QCOMPARE(decoded->payload, payload);
        if (size > 0) QVERIFY(frame.sliced(headerSize + 4) != payload);
    }

    // Each stream is read whole and then again one byte at a time (a frame split at every
    // byte): the reader sees the same messages either way.
    void readsServerFrames_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        const QByteArray a300(300, 'a');
        const QByteArray b70k(70000, 'b');
        QTest::newRow("text") << serverFrame(Opcode::Text, "42[\"x\"]")
                              << QStringList{"text:42[\"x\"]"};
        QTest::newRow("binary") << serverFrame(Opcode::Binary, QByteArray("\x00\xff", 2))
                                << QStringList{"binary:00ff"};
        QTest::newRow("several frames in one read")
            << serverFrame(Opcode::Text, "a") + serverFrame(Opcode::Text, "b") +
                   serverFrame(Opcode::Ping, "p") + serverFrame(Opcode::Pong, "q")
            << QStringList{"text:a", "text:b", "ping:p", "pong:q"};
        QTest::newRow("16-bit length")
            << serverFrame(Opcode::Text, a300) << QStringList{"text:" + QString::fromLatin1(a300)};
        QTest::newRow("64-bit length")
            << serverFrame(Opcode::Text, b70k) << QStringList{"text:" + QString::fromLatin1(b70k)};
        QTest::newRow("fragments joined") << serverFrame(Opcode::Text, "he", false) +
                                                 serverFrame(Opcode::Continuation, "ll", false) +
                                                 serverFrame(Opcode::Continuation, "o")
                                          << QStringList{"text:hello"};
        QTest::newRow("control frame between fragments")
            << serverFrame(Opcode::Binary, "\x01", false) + serverFrame(Opcode::Ping, "x") +
                   serverFrame(Opcode::Continuation, "\x02")
            << QStringList{"ping:x", "binary:0102"};
        QTest::newRow("text in UTF-8 split inside a character")
            << serverFrame(Opcode::Text, "\xc3", false) +
                   serverFrame(Opcode::Continuation, "\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
            << QStringList{QStringLiteral("text:é€😀")};
        QTest::newRow("close with code and reason")
            << serverFrame(Opcode::Close, closePayload(4000, "au revoir"))
            << QStringList{"close:4000:au revoir"};
        QTest::newRow("close without code")
            << serverFrame(Opcode::Close, {}) << QStringList{"close:1005:"};
        QTest::newRow("messages before a failure stand")
            << serverFrame(Opcode::Text, "a") + serverFrame(Opcode::Text, "b", true, 0x40)
            << QStringList{"text:a", "fail:1002"};
        // Refusals: the header alone decides those about sizes, before any payload comes.
        QTest::newRow("frame over the limit")
            << test::frameHead(Opcode::Text, 100001) << QStringList{"fail:1009"};
        QTest::newRow("message over the limit in fragments")
            << serverFrame(Opcode::Text, QByteArray(60000, 'c'), false) +
                   serverFrame(Opcode::Continuation, QByteArray(60000, 'c'))
            << QStringList{"fail:1009"};
        QTest::newRow("length with its top bit set")
            << QByteArray::fromHex("817f8000000000000001") << QStringList{"fail:1002"};
        QTest::newRow("masked server frame")
            << QByteArray::fromHex("818100000000ff") << QStringList{"fail:1002"};
        QTest::newRow("reserved bit")
            << serverFrame(Opcode::Text, "a", true, 0x40) << QStringList{"fail:1002"};
        QTest::newRow("unknown data opcode")
            << QByteArray::fromHex("830161") << QStringList{"fail:1002"};
        QTest::newRow("unknown control opcode")
            << QByteArray::fromHex("8b00") << QStringList{"fail:1002"};
        QTest::newRow("fragmented ping")
            << serverFrame(Opcode::Ping, "p", false) << QStringList{"fail:1002"};
        QTest::newRow("ping over 125 bytes")
            << serverFrame(Opcode::Ping, QByteArray(126, 'p')) << QStringList{"fail:1002"};
        QTest::newRow("continuation without a message")
            << serverFrame(Opcode::Continuation, "x") << QStringList{"fail:1002"};
        QTest::newRow("new message inside a fragmented one")
            << serverFrame(Opcode::Text, "a", false) + serverFrame(Opcode::Text, "b")
            << QStringList{"fail:1002"};
        QTest::newRow("close of one byte")
            << serverFrame(Opcode::Close, "\x03") << QStringList{"fail:1002"};
        QTest::newRow("text not UTF-8")
            << serverFrame(Opcode::Text, "\xc3\x28") << QStringList{"fail:1007"};
        QTest::newRow("overlong UTF-8")
            << serverFrame(Opcode::Text, "\xc0\xaf") << QStringList{"fail:1007"};
        QTest::newRow("UTF-16 surrogate in UTF-8")
            << serverFrame(Opcode::Text, "\xed\xa0\x80") << QStringList{"fail:1007"};
        QTest::newRow("character cut at the message's end")
            << serverFrame(Opcode::Text, "\xe2\x82") << QStringList{"fail:1007"};
    }
    void readsServerFrames() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);

        FrameReader whole(kLimits);
        whole.append(stream);
        QCOMPARE(readAll(whole), expected);

        FrameReader split(kLimits);
        QStringList seen;
        for (qsizetype i = 0; i < stream.size() && !(seen.size() && seen.last().startsWith("fail"));
             ++i) {
            split.append(stream.sliced(i, 1));
            seen += readAll(split);
        }
        QCOMPARE(seen, expected);
    }

    void failureIsFinal() {
        FrameReader reader(kLimits);
        reader.append(serverFrame(Opcode::Continuation, "x") + serverFrame(Opcode::Text, "a"));
        QCOMPARE(readAll(reader), QStringList{"fail:1002"});
        QCOMPARE(readAll(reader), QStringList{"fail:1002"});
    }
};

QTEST_GUILESS_MAIN(TestWebSocket)
#include "tst_websocket.moc"
