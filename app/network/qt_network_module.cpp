#include "network/qt_network_module.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <memory>

namespace {

QNetworkAccessManager& network() {
    // One for the whole application (its connections and caches shared by every client), made
    // at the first request.
    static QPointer<QNetworkAccessManager> shared;
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        shared->setAutoDeleteReplies(false);
    }
    return *shared;
}

class TcpStream final : public QObject, public StreamSocket {
public:
    TcpStream(const QString& host, quint16 port, bool secure, Handlers handlers)
        : m_handlers(std::move(handlers)),
          m_socket(secure ? new QSslSocket(this) : new QTcpSocket(this)),
          m_paced(!secure) {
        connect(m_socket, &QTcpSocket::readyRead, this, &TcpStream::deliver);
        m_pause.setSingleShot(true);
        m_pause.setTimerType(Qt::PreciseTimer);
        m_pause.setInterval(kPauseMs);
        connect(&m_pause, &QTimer::timeout, this, &TcpStream::resume);
        connect(m_socket, &QTcpSocket::disconnected, this, &TcpStream::end);
        connect(m_socket, &QTcpSocket::errorOccurred, this, [this] {
            if (m_error.isEmpty()) m_error = m_socket->errorString();
            // An error after which the socket is still connected (a write failure) ends it here;
            // a connected socket that goes down reports disconnected() itself.
            if (m_socket->state() != QAbstractSocket::ConnectedState) end();
        });
        const auto ready = [this] {
            m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            run(m_handlers.ready);
        };
        if (secure)
            connect(static_cast<QSslSocket*>(m_socket), &QSslSocket::encrypted, this, ready);
        else
            connect(m_socket, &QTcpSocket::connected, this, ready);
        // From the event loop: a socket may fail (or connect) inside connectToHost, and no
        // handler runs before connectStream has returned.
        QMetaObject::invokeMethod(
            this,
            [this, host, port, secure] {
                if (m_released) return;
                if (secure)
                    static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(host, port);
                else
                    m_socket->connectToHost(host, port);
            },
            Qt::QueuedConnection);
    }

    QIODevice& device() override { return *m_socket; }
    void flush() override { m_socket->flush(); }
    QString errorString() const override { return m_error; }
    void release() override {
        m_released = true;
        m_pause.stop();
        m_socket->disconnect(this);
        m_socket->abort();
        deleteLater();
    }

private:
    // Bytes that arrive while the handler of the last ones runs, or within a millisecond after,
    // are read together: the socket takes at most one byte during that pause (the documented
    // way to stop QAbstractSocket reading); when it ends, that byte is handed over and the next
    // wake-up reads everything. A lone message is read when it arrives; a flood is read about
    // once a millisecond instead of once per message, each read costing a wake-up, a system
    // call or three and the acknowledgement it sends.
    // TLS streams are read as they come: QSslSocket decrypts from a buffer of its own and would
    // not go back to a byte kept there when the pause ends.
    static constexpr int kPauseMs = 1;

    void deliver() {
        if (m_pause.isActive()) return;  // kept for the end of the pause
        handOver();
        if (!m_paced || m_released || m_ended) return;
        m_socket->setReadBufferSize(1);
        m_pause.start();
    }
    void resume() {
        m_socket->setReadBufferSize(0);
        if (m_socket->bytesAvailable() > 0) handOver();
    }
    // The readable handler, never inside itself (a handler that runs an event loop would
    // otherwise read on top of the bytes it is handling); what comes meanwhile waits in the
    // socket for the next call.
    void handOver() {
        if (m_handingOver) return;
        m_handingOver = true;
        run(m_handlers.readyRead);
        m_handingOver = false;
    }

    void run(const std::function<void()>& handler) {
        if (!m_released && handler) handler();
    }
    void end() {
        if (m_ended) return;
        m_ended = true;
        // What the socket took before the end (during a pause: where the system reports the
        // close with the last bytes, Qt reads them then) is handed over before the end is.
        if (m_pause.isActive()) {
            m_pause.stop();
            m_socket->setReadBufferSize(0);
        }
        if (m_socket->bytesAvailable() > 0) handOver();
        run(m_handlers.ended);
    }

    Handlers m_handlers;
    QTcpSocket* m_socket;
    const bool m_paced;
    QTimer m_pause;
    QString m_error;
    bool m_released = false;
    bool m_ended = false;
    bool m_handingOver = false;
};

}  // namespace

QtNetworkModule& QtNetworkModule::instance() {
    static QtNetworkModule module;
    return module;
}

QCoro::Task<HttpAnswer> QtNetworkModule::exchange(HttpExchange exchange, QObject* owner) {
    QNetworkRequest request(exchange.url);
    for (const auto& [name, value] : std::as_const(exchange.headers))
        request.setRawHeader(name, value);
    std::unique_ptr<QNetworkReply> reply(
        network().sendCustomRequest(request, exchange.method, exchange.body));
    // A request in flight ends with its owner.
    reply->setParent(owner);

    // The first time-out covers the wait for the status line and headers only.
    QTimer headerTimer;
    headerTimer.setSingleShot(true);
    bool timedOut = false;
    QObject::connect(&headerTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        // Aborted from the event loop, not from inside the timer that this frame owns.
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &headerTimer, &QTimer::stop);
    headerTimer.start(exchange.headerTimeout);
    QTimer answerTimer;
    answerTimer.setSingleShot(true);
    QObject::connect(&answerTimer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        QMetaObject::invokeMethod(r, &QNetworkReply::abort, Qt::QueuedConnection);
    });
    if (exchange.answerTimeout) answerTimer.start(*exchange.answerTimeout);

    co_await qCoro(reply.get()).waitForFinished();
    headerTimer.stop();
    answerTimer.stop();

    HttpAnswer answer;
    if (timedOut) {
        answer.outcome = HttpAnswer::Outcome::TimedOut;
        co_return answer;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Connection and proxy errors after the headers (a body cut short) are failures too; the
    // content and server error codes only restate the HTTP status.
    if (!status.isValid() || (reply->error() != QNetworkReply::NoError &&
                              reply->error() < QNetworkReply::ContentAccessDenied)) {
        answer.error = reply->errorString();
        co_return answer;
    }
    answer.outcome = HttpAnswer::Outcome::Answered;
    answer.status = status.toInt();
    answer.contentType = reply->rawHeader("Content-Type");
    answer.body = reply->readAll();
    co_return answer;
}

StreamSocket* QtNetworkModule::connectStream(const QString& host, quint16 port, bool secure,
                                             StreamSocket::Handlers handlers) {
    return new TcpStream(host, port, secure, std::move(handlers));
}
