#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "services/websocket_client.h"
#include "websocket_frames.h"

using namespace protocol::websocket;
using test::craftedFrame;

namespace {

// The server's side of one connection, scripted: it reads the opening request, answers it with
// the head a test chooses, then writes the bytes the test gives and collects the client's frames.
class RawPeer : public QObject {
public:
    QTcpServer server;
    QPointer<QTcpSocket> socket;
    QByteArray request;
    QByteArray fromClient;  // after the request
    // The answer's head; "{accept}" stands for the right accept value of the client's key.
    QByteArray answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {accept}\r\n\r\n";

    RawPeer() {
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, this, [this] { onRead(); });
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/socket.io/?EIO=4&transport=websocket")
                        .arg(server.serverPort()));
    }
    QList<test::ClientFrame> frames() const {
        QList<test::ClientFrame> out;
        QByteArray rest = fromClient;
        while (const auto frame = test::readClientFrame(rest)) {
            out.append(*frame);
            rest.remove(0, frame->size);
        }
        return out;
    }

private:
    void onRead() {
        const QByteArray bytes = socket->readAll();
        if (!request.contains("\r\n\r\n")) {
            request += bytes;
            const qsizetype end = request.indexOf("\r\n\r\n");
            if (end < 0) return;
            fromClient += request.sliced(end + 4);
            request.truncate(end + 4);
            QByteArray key;
            for (const QByteArray& line : request.split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.sliced(18).trimmed();
            socket->write(QByteArray(answer).replace("{accept}", acceptKey(key)));
            return;
        }
        fromClient += bytes;
    }
};

struct Seen {
    QStringList messages;
    int connected = 0;
    int disconnected = 0;
};

void record(WebSocketClient& client, Seen& seen) {
    QObject::connect(&client, &WebSocketClient::connected, [&seen] { ++seen.connected; });
    QObject::connect(&client, &WebSocketClient::disconnected, [&seen] { ++seen.disconnected; });
    QObject::connect(&client, &WebSocketClient::textMessageReceived, [&seen](QByteArrayView t) {
        seen.messages << QStringLiteral("text:") + QString::fromUtf8(t);
    });
    QObject::connect(&client, &WebSocketClient::binaryMessageReceived, [&seen](QByteArrayView b) {
        seen.messages << QStringLiteral("binary:") + QString::fromLatin1(b.toByteArray().toHex());
    });
}

// The scripted peer and our client, its signals recorded.
struct Conversation {
    RawPeer peer;
    WebSocketClient client;
    Seen seen;
    Conversation() { record(client, seen); }
};

}  // namespace

// Our WebSocket client against a scripted server: the opening handshake, masked frames, what it
// answers to pings and closes, and the refusals that end a connection.
class TestWebSocketClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void openingRequest() {
        Conversation conversation;
        auto& [peer, client, seen] = conversation;
        client.open(peer.url());
        QTRY_COMPARE(seen.connected, 1);
        QVERIFY(peer.request.startsWith("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\n"));
        QVERIFY(peer.request.contains(
            QStringLiteral("\r\nHost: 127.0.0.1:%1\r\n").arg(peer.server.serverPort()).toLatin1()));
        QVERIFY(peer.request.contains("\r\nSec-WebSocket-Version: 13\r\n"));
        QVERIFY(peer.request.contains("\r\nUpgrade: websocket\r\n"));
        client.sendText("42[\"auth\",{\"token\":\"é\"}]");
        QTRY_COMPARE(peer.frames().size(), 1);
        QCOMPARE(peer.frames()[0].opcode, quint8(Opcode::Text));
        QCOMPARE(peer.frames()[0].payload, QByteArray("42[\"auth\",{\"token\":\"é\"}]"));
    }

    // An answer that is not the right upgrade ends the attempt before connected().
    void refusedHandshake_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");
        QTest::newRow("bad accept key")
            << QByteArray(
                   "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                   "Connection: Upgrade\r\nSec-WebSocket-Accept: x3JJHMbDL1EzLkh9GBhXDw==\r\n\r\n")
            << "wrong Sec-WebSocket-Accept";
        QTest::newRow("plain HTTP answer")
            << QByteArray("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            << "the server answered 400";
        QTest::newRow("endless head") << QByteArray("HTTP/1.1 101 OK\r\n") + QByteArray(20000, 'x')
                                      << "the answer's head is too long";
    }
    void refusedHandshake() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        Conversation conversation;
        auto& [peer, client, seen] = conversation;
        peer.answer = answer;
        client.open(peer.url());
        QTRY_COMPARE(seen.disconnected, 1);
        QCOMPARE(seen.connected, 0);
        QCOMPARE(client.errorString(), error);
        QVERIFY(!client.isOpen());
    }

    // What the server writes after the upgrade (in the same write as the answer's head, or
    // after it), what the client hands over, the frames it writes back and how the connection
    // ends.
    void conversation_data() {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<bool>("withHead");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("answers");  // the client's frames: "<opcode>:<payload>"
        QTest::addColumn<int>("closeCode");        // 0: still open
        const QByteArray event = "42[\"message:status\",{\"id\":1}]";
        QTest::newRow("frames in the same read as the head")
            << craftedFrame(Opcode::Text, "40") + craftedFrame(Opcode::Text, event) << true
            << QStringList{"text:40", "text:" + QString::fromLatin1(event)} << QStringList{} << 0;
        QTest::newRow("many frames in one read")
            << craftedFrame(Opcode::Text, event).repeated(50) << false
            << QStringList(50, "text:" + QString::fromLatin1(event)) << QStringList{} << 0;
        QTest::newRow("ping answered with its payload")
            << craftedFrame(Opcode::Ping, "abc") << false << QStringList{} << QStringList{"10:abc"}
            << 0;
        QTest::newRow("control frame between fragments")
            << craftedFrame(Opcode::Binary, "\x01", false) + craftedFrame(Opcode::Ping, "p") +
                   craftedFrame(Opcode::Continuation, "\x02")
            << false << QStringList{"binary:0102"} << QStringList{"10:p"} << 0;
        QTest::newRow("close frame answered with its code")
            << craftedFrame(Opcode::Close, closePayload(4001, "fin")) << false << QStringList{}
            << QStringList{QStringLiteral("8:") + QString::fromLatin1(closePayload(4001))} << 4001;
        QTest::newRow("oversized frame refused")
            << test::frameHead(Opcode::Text, 2000) + QByteArray(2000, 'z') << false << QStringList{}
            << QStringList{QStringLiteral("8:") + QString::fromLatin1(closePayload(1009))} << 1009;
        QTest::newRow("text that is not UTF-8 refused")
            << craftedFrame(Opcode::Text, "ok") + craftedFrame(Opcode::Text, "\xff") << false
            << QStringList{"text:ok"}
            << QStringList{QStringLiteral("8:") + QString::fromLatin1(closePayload(1007))} << 1007;
    }
    void conversation() {
        QFETCH(QByteArray, stream);
        QFETCH(bool, withHead);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, answers);
        QFETCH(int, closeCode);
        Conversation conversation;
        auto& [peer, client, seen] = conversation;
        if (withHead) peer.answer += stream;
        client.setLimits({1000, 1000});
        client.open(peer.url());
        QTRY_COMPARE(seen.connected, 1);
        if (!withHead) peer.socket->write(stream);
        QTRY_COMPARE(seen.messages, messages);
        const auto clientFrames = [&peer] {
            QStringList out;
            for (const auto& f : peer.frames())
                out << QStringLiteral("%1:").arg(f.opcode) + QString::fromLatin1(f.payload);
            return out;
        };
        QTRY_COMPARE(clientFrames(), answers);
        if (closeCode == 0) {
            QVERIFY(client.isOpen());
            return;
        }
        QTRY_COMPARE(seen.disconnected, 1);
        QCOMPARE(client.closeCode(), closeCode);
    }

    // After handing over what it read, the client waits a millisecond before it reads again, so
    // that a flood comes in a few large reads: what arrives in that pause, down to the last byte
    // of a message and then nothing more, is still handed over, in order.
    void bytesThatArriveWhileItWaitsAreRead() {
        Conversation conversation;
        auto& [peer, client, seen] = conversation;
        client.open(peer.url());
        QTRY_COMPARE(seen.connected, 1);
        const QByteArray second = craftedFrame(Opcode::Text, "second");
        // The second message's last byte is written while the client handles the first: the
        // one byte it takes during its pause, with nothing after it.
        QObject::connect(&client, &WebSocketClient::textMessageReceived, &client,
                         [&peer, &second](QByteArrayView text) {
                             if (text != "first") return;
                             peer.socket->write(second.right(1));
                             peer.socket->flush();
                         });
        peer.socket->write(craftedFrame(Opcode::Text, "first") + second.chopped(1));
        QTRY_COMPARE(seen.messages, (QStringList{"text:first", "text:second"}));

        QStringList flood = seen.messages;
        for (int i = 0; i < 300; ++i) {
            peer.socket->write(craftedFrame(Opcode::Text, QByteArray::number(i)));
            peer.socket->flush();
            flood << QStringLiteral("text:%1").arg(i);
        }
        QTRY_COMPARE(seen.messages, flood);

        // The server's last message, its close and the end of the connection, all while the
        // client waits: the message and the server's code come before the end.
        const QByteArray last = craftedFrame(Opcode::Text, "last");
        QObject::connect(
            &client, &WebSocketClient::textMessageReceived, &client,
            [&peer, &last](QByteArrayView text) {
                if (text != "before last") return;
                peer.socket->write(last.right(1) + craftedFrame(Opcode::Close, closePayload(4000)));
                peer.socket->disconnectFromHost();
            });
        peer.socket->write(craftedFrame(Opcode::Text, "before last") + last.chopped(1));
        flood << QStringLiteral("text:before last") << QStringLiteral("text:last");
        QTRY_COMPARE(seen.disconnected, 1);
        QCOMPARE(seen.messages, flood);
        QCOMPARE(client.closeCode(), 4000);
    }

    // A close started by the client ends when the server answers it; a server that never
    // answers is left after a while; a dropped connection reports disconnected() once.
    void clientClose() {
        Conversation conversation;
        auto& [peer, client, seen] = conversation;
        client.open(peer.url());
        QTRY_COMPARE(seen.connected, 1);
        client.close(1000);
        QTRY_COMPARE(peer.frames().size(), 1);
        QCOMPARE(peer.frames()[0].opcode, quint8(Opcode::Close));
        QCOMPARE(peer.frames()[0].payload, closePayload(1000));
        QCOMPARE(seen.disconnected, 0);  // waits for the server's close
        peer.socket->write(craftedFrame(Opcode::Close, closePayload(1000)));
        QTRY_COMPARE(seen.disconnected, 1);
        QCOMPARE(client.closeCode(), 1000);
    }
    void droppedConnection() {
        Conversation conversation;
        auto& [peer, client, seen] = conversation;
        client.open(peer.url());
        QTRY_COMPARE(seen.connected, 1);
        peer.socket->abort();
        QTRY_COMPARE(seen.disconnected, 1);
        QCOMPARE(client.closeCode(), quint16(CloseAbnormal));
        client.abort();
        QCOMPARE(seen.disconnected, 1);
    }
    void refusedConnection() {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost);
        const quint16 port = closed.serverPort();
        closed.close();
        WebSocketClient client;
        Seen seen;
        record(client, seen);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        QTRY_COMPARE(seen.disconnected, 1);
        QCOMPARE(seen.connected, 0);
        QVERIFY(!client.errorString().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWebSocketClient)
#include "tst_websocket_client.moc"
