#include "services/socketio_client.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <cmath>

#include "protocol/packets.h"
#include "services/websocket_client.h"

using namespace protocol;

SocketIoClient::SocketIoClient(const QString& realtimeUrl, Options options, QObject* parent)
    : QObject(parent), m_endpoint(endpointFor(realtimeUrl)), m_options(options) {
    m_connectTimer.setSingleShot(true);
    m_livenessTimer.setSingleShot(true);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        Q_EMIT connectTimeout();
        dropConnection(QStringLiteral("connect timeout"));
    });
    connect(&m_livenessTimer, &QTimer::timeout, this,
            [this] { dropConnection(QStringLiteral("ping timeout")); });
    connect(&m_reconnectTimer, &QTimer::timeout, this, &SocketIoClient::startAttempt);
}

SocketIoClient::~SocketIoClient() {
    m_wanted = false;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QUrl SocketIoClient::endpointFor(const QString& realtimeUrl) {
    QUrl url(realtimeUrl);
    url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                      ? QStringLiteral("wss")
                      : QStringLiteral("ws"));
    QString path = url.path();
    if (!path.endsWith(u'/')) path += u'/';
    url.setPath(path + QStringLiteral("socket.io/"));
    url.setQuery(QStringLiteral("EIO=4&transport=websocket"));
    return url;
}

std::chrono::milliseconds SocketIoClient::backoff(const Options& options, int attempt,
                                                  double random) {
    double ms = double(options.reconnectionDelay.count()) * std::pow(2.0, std::min(attempt, 30));
    if (options.randomizationFactor > 0) {
        const double deviation = std::floor(random * options.randomizationFactor * ms);
        ms = (int(std::floor(random * 10)) & 1) == 0 ? ms - deviation : ms + deviation;
    }
    return std::chrono::milliseconds(
        qint64(std::min(ms, double(options.reconnectionDelayMax.count()))));
}

void SocketIoClient::open() {
    m_wanted = true;
    if (m_state == State::Idle && !m_reconnectTimer.isActive()) startAttempt();
}

void SocketIoClient::close() {
    m_wanted = false;
    m_reconnectTimer.stop();
    m_connectTimer.stop();
    m_livenessTimer.stop();
    if (m_state == State::Connected)
        send(encodeMessage(SioPacket{SioType::Disconnect, QStringLiteral("/"), {}, {}}));
    const bool wasConnected = m_state == State::Connected;
    m_state = State::Idle;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    if (wasConnected) Q_EMIT disconnected(QStringLiteral("io client disconnect"));
}

void SocketIoClient::emitEvent(const QString& name, const QJsonValue& payload) {
    if (m_state != State::Connected) return;
    send(encodeMessage(SioPacket::event(name, payload)));
}

void SocketIoClient::send(const QString& frame) {
    if (m_socket) m_socket->sendText(frame.toUtf8());
}

void SocketIoClient::startAttempt() {
    if (!m_wanted || m_state != State::Idle) return;
    m_state = State::Opening;
    m_dropReason.clear();
    m_socket = new WebSocketClient(this);
    connect(m_socket, &WebSocketClient::textMessageReceived, this, &SocketIoClient::onText);
    connect(m_socket, &WebSocketClient::binaryMessageReceived, this,
            [this] { dropConnection(QStringLiteral("parse error")); });
    connect(m_socket, &WebSocketClient::disconnected, this, &SocketIoClient::onSocketClosed);
    m_connectTimer.start(m_options.connectTimeout);
    m_socket->open(m_endpoint);
}

void SocketIoClient::onText(QByteArrayView frame) {
    // Pushed events, nearly all the traffic, are read in place: their name and object straight
    // from the frame's bytes, without a copy of it, a QString of it or a document of the whole
    // argument array.
    if (m_state == State::Connected) {
        if (const auto event = readEventFrame(frame)) {
            QJsonValue payload(QJsonValue::Undefined);
            if (!event->payload.isEmpty()) {
                QJsonParseError error;
                const QJsonDocument doc = QJsonDocument::fromJson(
                    QByteArray::fromRawData(event->payload.data(), event->payload.size()), &error);
                if (error.error != QJsonParseError::NoError)
                    return dropConnection(QStringLiteral("parse error"));
                payload = doc.object();
            }
            Q_EMIT eventReceived(QString::fromUtf8(event->name), payload);
            return;
        }
    }
    const auto eio = decodeEio(QString::fromUtf8(frame));
    if (std::holds_alternative<ProtocolError>(eio))
        return dropConnection(QStringLiteral("parse error"));
    const EioPacket& packet = std::get<EioPacket>(eio);
    switch (packet.type) {
        case EioType::Open: {
            const auto info = decodeOpen(packet.data);
            if (std::holds_alternative<ProtocolError>(info))
                return dropConnection(QStringLiteral("parse error"));
            const OpenInfo& open = std::get<OpenInfo>(info);
            m_livenessTimer.setInterval(open.pingInterval + open.pingTimeout);
            m_livenessTimer.start();
            m_state = State::Handshaking;
            send(encodeMessage(SioPacket{SioType::Connect, QStringLiteral("/"), {}, {}}));
            return;
        }
        case EioType::Ping:
            m_livenessTimer.start();
            send(encode(EioPacket{EioType::Pong, packet.data}));
            return;
        case EioType::Close:
            return dropConnection(QStringLiteral("transport close"));
        case EioType::Message:
            break;
        default:
            return;  // pong, upgrade, noop
    }

    const auto sio = decodeSio(packet.data);
    if (std::holds_alternative<ProtocolError>(sio))
        return dropConnection(QStringLiteral("parse error"));
    const SioPacket& message = std::get<SioPacket>(sio);
    if (message.nsp != QLatin1String("/")) return;
    switch (message.type) {
        case SioType::Connect:
            if (m_state != State::Handshaking) return;
            m_state = State::Connected;
            m_attempts = 0;
            m_connectTimer.stop();
            Q_EMIT connected();
            return;
        case SioType::ConnectError: {
            const QString reason =
                message.data->toObject().value(QStringLiteral("message")).toString();
            m_connectTimer.stop();
            Q_EMIT connectError(reason);
            m_dropReason = QStringLiteral("connect error");
            if (m_socket) m_socket->abort();
            return;
        }
        case SioType::Disconnect:
            // The server ended the session: the reference client does not reconnect then.
            m_wanted = false;
            return dropConnection(QStringLiteral("io server disconnect"));
        case SioType::Event:
            if (m_state == State::Connected) {
                const auto [name, payload] = *message.eventNameAndPayload();
                Q_EMIT eventReceived(name, payload);
            }
            return;
        default:
            return;
    }
}

void SocketIoClient::dropConnection(const QString& reason) {
    if (m_dropReason.isEmpty()) m_dropReason = reason;
    if (m_socket) m_socket->abort();
}

void SocketIoClient::onSocketClosed() {
    const State was = m_state;
    m_state = State::Idle;
    m_connectTimer.stop();
    m_livenessTimer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    const QString reason =
        m_dropReason.isEmpty() ? QStringLiteral("transport close") : m_dropReason;
    m_dropReason.clear();
    if (was == State::Connected) {
        Q_EMIT disconnected(reason);
    } else if (reason != QLatin1String("connect timeout") &&
               reason != QLatin1String("connect error")) {
        Q_EMIT connectError(reason == QLatin1String("transport close")
                                ? QStringLiteral("websocket error")
                                : reason);
    }
    scheduleReconnect();
}

void SocketIoClient::scheduleReconnect() {
    if (!m_wanted || !m_options.reconnection) return;
    m_reconnectTimer.start(
        backoff(m_options, m_attempts++, QRandomGenerator::global()->generateDouble()));
}
