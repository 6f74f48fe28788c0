/*
 * Finds the network module on first use and keeps it in one process-wide pointer. A module given
 * to useNetworkModule wins. Otherwise each candidate file that exists is loaded through its entry
 * point. When none loads, a module that fails every request with the collected reasons is kept
 * instead. Later calls return the kept pointer without looking again, so a failed load is not
 * retried.
 */
#include "services/network_module.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QTimer>
#include <QtGlobal>

#include "build_settings.h"

namespace {

// Null until the first networkModule() or useNetworkModule() call, and never null after it.
NetworkModule* g_module = nullptr;

// In place of a module that could not be loaded: every request fails with the reason.
class MissingNetworkModule final : public NetworkModule {
public:
    explicit MissingNetworkModule(QString reason) : m_reason(std::move(reason)) {}

    QCoro::Task<HttpAnswer> exchange(HttpExchange, QObject*) override {
        HttpAnswer answer;
        answer.error = m_reason;
        co_return answer;
    }

    StreamSocket* connectStream(const QString&, quint16, bool,
                                StreamSocket::Handlers handlers) override {
        // Handed back at once, like a real connection. Its ended handler runs only later, from the
        // event loop.
        return new Refused(m_reason, std::move(handlers));
    }

private:
    // Ends from the event loop, as a refused connection does.
    class Refused final : public StreamSocket {
    public:
        Refused(const QString& reason, Handlers handlers)
            : m_reason(reason), m_handlers(std::move(handlers)) {
            // Zero delay defers the handler to the event loop, so it never runs before
            // connectStream returns. The timer is bound to m_context, so it is dropped if the
            // socket is deleted first.
            QTimer::singleShot(0, &m_context, [this] {
                // Skipped when release() came first, since no handler may run after it.
                if (!m_released && m_handlers.ended) m_handlers.ended();
            });
        }
        QIODevice& device() override { return m_none; }
        void flush() override {}
        QString errorString() const override { return m_reason; }
        void release() override {
            m_released = true;
            // Deleting from the event loop lets a handler call release() on this socket without
            // destroying the object it is running in.
            QTimer::singleShot(0, &m_context, [this] { delete this; });
        }

    private:
        QString m_reason;
        Handlers m_handlers;
        bool m_released = false;
        QObject m_context;
        // An unopened, empty device for device() to return.
        QBuffer m_none;
    };

    QString m_reason;
};

// Where the application looks for the module, in order: beside the executable (the build tree,
// Windows), then in the installed module directory.
QStringList networkModuleCandidates() {
#if defined(Q_OS_WIN)
    const QString file = QStringLiteral("vantiro_network.dll");
#else
    const QString file = QStringLiteral("vantiro_network.so");
#endif
    const QString beside = QCoreApplication::applicationDirPath();
    return {beside + QLatin1Char('/') + file, beside + QLatin1Char('/') +
                                                  QStringLiteral(VANTIRO_NETWORK_MODULE_DIR) +
                                                  QLatin1Char('/') + file};
}

}  // namespace

NetworkModule* loadNetworkModule(const QString& path, QString* error) {
    // Never unloaded: its objects live as long as the application.
    QLibrary library(path);
    const auto entry = reinterpret_cast<NetworkModuleEntry>(library.resolve(kNetworkModuleEntry));
    // A null entry covers both a file that is not a loadable library and a library without the
    // entry symbol; errorString says which.
    if (!entry) {
        if (error) *error = library.errorString();
        return nullptr;
    }
    return entry();
}

NetworkModule& networkModule() {
    if (g_module) return *g_module;
    const QStringList candidates = networkModuleCandidates();
    QStringList reasons;
    for (const QString& candidate : candidates) {
        // Absent files add no reason, so the message lists the paths looked at only when no
        // candidate existed at all.
        if (!QFileInfo::exists(candidate)) continue;
        QString error;
        if ((g_module = loadNetworkModule(candidate, &error))) return *g_module;
        reasons << error;
    }
    const QString reason =
        reasons.isEmpty() ? QStringLiteral("the network module is not installed (looked for %1)")
                                .arg(candidates.join(QStringLiteral(", ")))
                          : reasons.join(QStringLiteral("; "));
    qWarning("%s", qPrintable(reason));
    // Built once and kept to the end of the program, so the reference handed out stays valid.
    static MissingNetworkModule missing(reason);
    g_module = &missing;
    return *g_module;
}

void useNetworkModule(NetworkModule& module) {
    g_module = &module;
}
