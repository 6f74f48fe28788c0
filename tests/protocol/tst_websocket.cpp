/*
 * Checks the WebSocket codec from both ends. It covers acceptKey, the client's and the server's
 * checks of the opening handshake, clientFrame's masking and length encoding, and serverFrame. It
 * also covers FrameReader, which turns buffered bytes into messages or a failure. Every
 * FrameReader case feeds bytes with append and then drains next() through readAll, which renders
 * each message or failure as one string so whole lists can be compared. Most readers are fed the
 * same stream both at once and in small slices, so the result must not depend on where the stream
 * is cut.
 */
#include <QtTest>

#include "protocol/websocket.h"
#include "websocket_frames.h"

using namespace protocol::websocket;
using test::craftedFrame;

namespace {

// What a reader makes of a stream: one line per message ("text:…", "binary:<hex>", "ping:…",
// "pong:…", "close:<code>:<reason>") and "fail:<code>" when it refuses the stream.
QStringList readAll(FrameReader& reader) {
    QStringList seen;
    // Drains every message the buffered bytes already hold. NeedMore returns without adding a
    // line, so a reader fed part of a frame gives an empty list, and calling again after the next
    // append carries on from there, as the byte-at-a-time loops below rely on.
    for (;;) {
        const FrameReader::Next next = reader.next();
        if (std::holds_alternative<FrameReader::NeedMore>(next)) return seen;
        // A failure is always the last line: anything after it in the buffer, even complete valid
        // frames, is not reported.
        if (const auto* failure = std::get_if<FrameReader::Failure>(&next)) {
            seen << QStringLiteral("fail:%1").arg(failure->closeCode);
            return seen;
        }
        const auto& m = std::get<FrameReader::Message>(next);
        // Every kind is decoded as UTF-8 for display, except binary, which is shown in hex so that
        // arbitrary bytes, including zero bytes, compare exactly.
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
                // Close messages carry their code apart from the reason text. A close frame with
                // an empty payload shows code 1005, as the row "close without code" expects.
                seen << QStringLiteral("close:%1:%2").arg(m.closeCode).arg(data);
                break;
        }
    }
}

// Shared limits for most readers here. A 100001-byte frame exceeds them, and so do two 60000-byte
// fragments of one message, so both must fail with 1009. Limits has a third field, fromClient,
// left at its default (server-side frames, unmasked).
constexpr FrameReader::Limits kLimits{100000, 100000};

}  // namespace

// The WebSocket wire format: the handshake's key, request and answer, the client's masked frames,
// the server's frames, and the reader of either side's frames however the stream is cut.
class TestWebSocket : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceptKeyIsTheStandardOne() {
        // The worked example of the WebSocket standard.
        QCOMPARE(acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), QByteArray("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="));
    }

    // Rows are response heads without the closing blank line. Each is checked against the key from
    // acceptKeyIsTheStandardOne, so the accept header in the passing rows is that test's expected
    // value.
    void openingAnswer_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("accepted");
        const QByteArray accept = "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n";
        const QByteArray upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\n";
        QTest::newRow("switching protocols")
            << "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept << true;
        // Header names and the Upgrade value match whatever their case. Connection passes when
        // "upgrade" is one of its comma-separated tokens, and the last header line needs no
        // trailing CRLF.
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
        // An answer may not add an extension: the Sec-WebSocket-Extensions header alone is enough
        // to refuse a head that is otherwise accepted.
        QTest::newRow("extension not asked for")
            << "HTTP/1.1 101 Switching Protocols\r\n" + upgrade + accept +
                   "Sec-WebSocket-Extensions: permessage-deflate\r\n"
            << false;
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false;
    }
    void openingAnswer() {
        QFETCH(QByteArray, head);
        QFETCH(bool, accepted);
        // checkOpeningAnswer returns an empty optional on success and a value describing the
        // refusal otherwise, so acceptance is the absence of a value.
        QCOMPARE(!checkOpeningAnswer(head, "dGhlIHNhbXBsZSBub25jZQ==").has_value(), accepted);
    }

    // Sizes sit on each side of the length forms. Up to 125 bytes fit in the second header byte,
    // 126 to 65535 add a 16-bit length, and from 65536 a 64-bit length follows. For example, 126
    // bytes give 4 header bytes + 4 mask bytes + 126 = 134.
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
        // Letters cycle from a to z, so the payload is not uniform and its unmasked form can be
        // compared byte for byte.
        QByteArray payload(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i) payload[i] = char('a' + i % 26);
        // A fixed mask key keeps the frame reproducible. Its 4 bytes follow the length fields and
        // come before the payload.
        const QByteArray frame = clientFrame(Opcode::Text, payload, 0x12345678);
        QCOMPARE(frame.size(), headerSize + 4 + size);
        QCOMPARE(quint8(frame[0]), quint8(0x81));  // FIN, text
        QVERIFY(quint8(frame[1]) & 0x80);          // masked
        // readClientFrame undoes the mask using the key written in the frame. Getting the payload
        // back proves the header, the key and the masking agree.
        const auto decoded = test::readClientFrame(frame);
        QVERIFY(decoded);
        QCOMPARE(decoded->opcode, quint8(Opcode::Text));
        QCOMPARE(decoded->payload, payload);
        // The bytes after the header and mask must differ from the plain payload, showing the mask
        // was applied. An empty payload has nothing to compare.
        if (size > 0) QVERIFY(frame.sliced(headerSize + 4) != payload);
    }

    // Each stream is read whole and then again one byte at a time (a frame split at every
    // byte): the reader sees the same messages either way.
    void readsServerFrames_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("expected");
        // 300 bytes need the 16-bit length form and 70000 the 64-bit one.
        const QByteArray a300(300, 'a');
        const QByteArray b70k(70000, 'b');
        QTest::newRow("text") << craftedFrame(Opcode::Text, "42[\"x\"]")
                              << QStringList{"text:42[\"x\"]"};
        QTest::newRow("binary") << craftedFrame(Opcode::Binary, QByteArray("\x00\xff", 2))
                                << QStringList{"binary:00ff"};
        QTest::newRow("several frames in one read")
            << craftedFrame(Opcode::Text, "a") + craftedFrame(Opcode::Text, "b") +
                   craftedFrame(Opcode::Ping, "p") + craftedFrame(Opcode::Pong, "q")
            << QStringList{"text:a", "text:b", "ping:p", "pong:q"};
        QTest::newRow("16-bit length")
            << craftedFrame(Opcode::Text, a300) << QStringList{"text:" + QString::fromLatin1(a300)};
        QTest::newRow("64-bit length")
            << craftedFrame(Opcode::Text, b70k) << QStringList{"text:" + QString::fromLatin1(b70k)};
        // Only the first frame names the message type. Continuations are appended until a frame
        // with FIN set, so these three frames give a single "hello".
        QTest::newRow("fragments joined") << craftedFrame(Opcode::Text, "he", false) +
                                                 craftedFrame(Opcode::Continuation, "ll", false) +
                                                 craftedFrame(Opcode::Continuation, "o")
                                          << QStringList{"text:hello"};
        // A ping may come between fragments and is reported at once. The binary message is
        // reported only when its final fragment ends it, hence ping before binary.
        QTest::newRow("control frame between fragments")
            << craftedFrame(Opcode::Binary, "\x01", false) + craftedFrame(Opcode::Ping, "x") +
                   craftedFrame(Opcode::Continuation, "\x02")
            << QStringList{"ping:x", "binary:0102"};
        // A fragment that stops inside a multi-byte character is not refused by itself: validity
        // is judged with the bytes that follow in the next fragment.
        QTest::newRow("text in UTF-8 split inside a character")
            << craftedFrame(Opcode::Text, "\xc3", false) +
                   craftedFrame(Opcode::Continuation, "\xa9\xe2\x82\xac\xf0\x9f\x98\x80")
            << QStringList{QStringLiteral("text:é€😀")};
        QTest::newRow("close with code and reason")
            << craftedFrame(Opcode::Close, closePayload(4000, "au revoir"))
            << QStringList{"close:4000:au revoir"};
        QTest::newRow("close without code")
            << craftedFrame(Opcode::Close, {}) << QStringList{"close:1005:"};
        // The second frame sets a reserved bit (0x40), yet the text read before it is still
        // reported ahead of the failure.
        QTest::newRow("messages before a failure stand")
            << craftedFrame(Opcode::Text, "a") + craftedFrame(Opcode::Text, "b", true, 0x40)
            << QStringList{"text:a", "fail:1002"};
        // Refusals: the header alone decides those about sizes, before any payload comes.
        QTest::newRow("frame over the limit")
            << test::frameHead(Opcode::Text, 100001) << QStringList{"fail:1009"};
        // Each fragment is 60000 bytes, under the frame limit, but together they make 120000, over
        // the message limit, so the second fragment's header already decides the refusal.
        QTest::newRow("message over the limit in fragments")
            << craftedFrame(Opcode::Text, QByteArray(60000, 'c'), false) +
                   craftedFrame(Opcode::Continuation, QByteArray(60000, 'c'))
            << QStringList{"fail:1009"};
        QTest::newRow("length with its top bit set")
            << QByteArray::fromHex("817f8000000000000001") << QStringList{"fail:1002"};
        QTest::newRow("masked server frame")
            << QByteArray::fromHex("818100000000ff") << QStringList{"fail:1002"};
        QTest::newRow("reserved bit")
            << craftedFrame(Opcode::Text, "a", true, 0x40) << QStringList{"fail:1002"};
        QTest::newRow("unknown data opcode")
            << QByteArray::fromHex("830161") << QStringList{"fail:1002"};
        QTest::newRow("unknown control opcode")
            << QByteArray::fromHex("8b00") << QStringList{"fail:1002"};
        QTest::newRow("fragmented ping")
            << craftedFrame(Opcode::Ping, "p", false) << QStringList{"fail:1002"};
        // Control frames must be final and carry at most 125 bytes. A 126-byte ping needs the
        // 16-bit length form and is refused as a protocol error, not as too big (1002, not 1009).
        QTest::newRow("ping over 125 bytes")
            << craftedFrame(Opcode::Ping, QByteArray(126, 'p')) << QStringList{"fail:1002"};
        QTest::newRow("continuation without a message")
            << craftedFrame(Opcode::Continuation, "x") << QStringList{"fail:1002"};
        QTest::newRow("new message inside a fragmented one")
            << craftedFrame(Opcode::Text, "a", false) + craftedFrame(Opcode::Text, "b")
            << QStringList{"fail:1002"};
        // A close payload is either empty or starts with a two-byte code, so a single byte is a
        // protocol error.
        QTest::newRow("close of one byte")
            << craftedFrame(Opcode::Close, "\x03") << QStringList{"fail:1002"};
        // Invalid UTF-8 in a text message fails with 1007, unlike the 1002 protocol errors above.
        // This includes overlong forms, surrogates and a message that ends partway through a
        // character.
        QTest::newRow("text not UTF-8")
            << craftedFrame(Opcode::Text, "\xc3\x28") << QStringList{"fail:1007"};
        QTest::newRow("overlong UTF-8")
            << craftedFrame(Opcode::Text, "\xc0\xaf") << QStringList{"fail:1007"};
        QTest::newRow("UTF-16 surrogate in UTF-8")
            << craftedFrame(Opcode::Text, "\xed\xa0\x80") << QStringList{"fail:1007"};
        QTest::newRow("character cut at the message's end")
            << craftedFrame(Opcode::Text, "\xe2\x82") << QStringList{"fail:1007"};
    }
    void readsServerFrames() {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, expected);

        // First pass: the whole stream is appended at once, then drained.
        FrameReader whole(kLimits);
        whole.append(stream);
        QCOMPARE(readAll(whole), expected);

        FrameReader split(kLimits);
        QStringList seen;
        // Second pass: one byte per append, draining after each. Feeding stops once a failure is
        // seen, because the reader keeps returning it (see failureIsFinal), and more reads would
        // add duplicate fail lines.
        for (qsizetype i = 0; i < stream.size() && !(seen.size() && seen.last().startsWith("fail"));
             ++i) {
            split.append(stream.sliced(i, 1));
            seen += readAll(split);
        }
        QCOMPARE(seen, expected);
    }

    // Rows are request heads without the closing blank line. expected is the key
    // checkOpeningRequest must return, or "refused" for any rejection.
    void serverChecksOpeningRequest_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("expected");  // the key, or "refused"
        const QByteArray key = "dGhlIHNhbXBsZSBub25jZQ==";
        const QByteArray rest =
            "Host: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
            key;
        // The client's own openingRequest, trimmed of its closing line breaks, must pass the
        // server's check and yield the key it was built with.
        QTest::newRow("the client's own request")
            << protocol::websocket::openingRequest("h", "/socket.io/?EIO=4&transport=websocket",
                                                   key)
                   .trimmed()
            << QString::fromLatin1(key);
        QTest::newRow("names and values in any case, lists")
            << QByteArray(
                   "GET / HTTP/1.1\r\nhost: h\r\nUPGRADE: WebSocket\r\nconnection: "
                   "keep-alive, upgrade\r\nsec-websocket-version: 13\r\n"
                   "sec-websocket-key: " +
                   key)
            << QString::fromLatin1(key);
        QTest::newRow("POST") << "POST / HTTP/1.1\r\n" + rest << "refused";
        QTest::newRow("HTTP/1.0") << "GET / HTTP/1.0\r\n" + rest << "refused";
        QTest::newRow("no upgrade") << QByteArray(QByteArray("GET / HTTP/1.1\r\n") + rest)
                                           .replace("Upgrade: websocket", "X: y")
                                    << "refused";
        QTest::newRow("connection not upgraded")
            << QByteArray(QByteArray("GET / HTTP/1.1\r\n") + rest)
                   .replace("Connection: Upgrade", "Connection: close")
            << "refused";
        QTest::newRow("version 8") << QByteArray(QByteArray("GET / HTTP/1.1\r\n") + rest)
                                          .replace("Version: 13", "Version: 8")
                                   << "refused";
        // The key must decode to 16 bytes. This replacement is valid base64 but decodes to 15, so
        // it is refused.
        QTest::newRow("key of 15 bytes") << QByteArray(QByteArray("GET / HTTP/1.1\r\n") + rest)
                                                .replace(key, "AAAAAAAAAAAAAAAAAAAA")
                                         << "refused";
        QTest::newRow("key not base64") << QByteArray(QByteArray("GET / HTTP/1.1\r\n") + rest)
                                               .replace(key, "!!!!!!!!!!!!!!!!!!!!!!==")
                                        << "refused";
        // Cuts rest just before the key header, keeping every other header in place.
        QTest::newRow("no key") << QByteArray("GET / HTTP/1.1\r\n") +
                                       rest.left(rest.indexOf("Sec-WebSocket-Key"))
                                << "refused";
    }
    void serverChecksOpeningRequest() {
        QFETCH(QByteArray, head);
        QFETCH(QString, expected);
        // The result is a variant: the key as QByteArray on success, or a QString reason on
        // refusal.
        const auto checked = checkOpeningRequest(head);
        if (expected == QLatin1String("refused")) {
            QVERIFY(std::holds_alternative<QString>(checked));
        } else {
            QCOMPARE(QString::fromLatin1(std::get<QByteArray>(checked)), expected);
            // The server's answer is one the client takes.
            const QByteArray answer =
                protocol::websocket::openingAnswer(std::get<QByteArray>(checked));
            QVERIFY(answer.endsWith("\r\n\r\n"));
            QCOMPARE(checkOpeningAnswer(answer.chopped(4), expected.toLatin1()), std::nullopt);
        }
    }

    // The server's frames are the ones the tests craft; the client's, read by the server, are
    // unmasked whole and however they are cut; an unmasked client frame ends the connection.
    void serverReadsClientFrames() {
        // serverFrame produces exactly the bytes craftedFrame builds, both for a short frame and
        // for one with a 64-bit length.
        QCOMPARE(serverFrame(Opcode::Text, "42[\"x\"]"), craftedFrame(Opcode::Text, "42[\"x\"]"));
        const QByteArray big(70000, 'b');
        QCOMPARE(serverFrame(Opcode::Binary, big), craftedFrame(Opcode::Binary, big));
        // Each frame has its own mask key, so unmasking has to read the key from every frame
        // rather than reuse the first.
        const QByteArray stream = clientFrame(Opcode::Text, "40{\"token\":\"é\"}", 0x01020304) +
                                  clientFrame(Opcode::Ping, "p", 0xdeadbeef) +
                                  clientFrame(Opcode::Text, big, 0x7f00ff01) +
                                  clientFrame(Opcode::Close, closePayload(1000, "fin"), 0x11223344);
        const QStringList expected{QStringLiteral("text:40{\"token\":\"é\"}"),
                                   QStringLiteral("ping:p"), QStringLiteral("text:") + big,
                                   QStringLiteral("close:1000:fin")};
        // With fromClient the reader requires masked frames and unmasks them. The size limits stay
        // the same.
        FrameReader::Limits limits = kLimits;
        limits.fromClient = true;
        FrameReader whole(limits);
        whole.append(stream);
        QCOMPARE(readAll(whole), expected);
        FrameReader split(limits);
        QStringList seen;
        // 7-byte slices cut headers, mask keys and payloads at points unrelated to frame
        // boundaries. The last slice is shorter.
        for (qsizetype i = 0; i < stream.size(); i += 7) {
            split.append(stream.sliced(i, std::min<qsizetype>(7, stream.size() - i)));
            seen += readAll(split);
        }
        QCOMPARE(seen, expected);
        // The unmasked frame that a server-side reader accepts fails here with 1002.
        FrameReader unmasked(limits);
        unmasked.append(craftedFrame(Opcode::Text, "x"));
        QCOMPARE(readAll(unmasked), QStringList{"fail:1002"});
    }

    void failureIsFinal() {
        FrameReader reader(kLimits);
        // The continuation has no message to continue and fails first, so the valid text frame
        // after it is never reported.
        reader.append(craftedFrame(Opcode::Continuation, "x") + craftedFrame(Opcode::Text, "a"));
        QCOMPARE(readAll(reader), QStringList{"fail:1002"});
        // A second drain returns the same failure again instead of going on to the frame that
        // follows.
        QCOMPARE(readAll(reader), QStringList{"fail:1002"});
    }
};

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, since no widgets are involved.
QTEST_GUILESS_MAIN(TestWebSocket)
#include "tst_websocket.moc"
