/*
 * Keeps a process-wide table of channels installed by name. A name with no entry falls back to one
 * shared desktop channel that fails every call.
 */
#include "services/method_channel.h"

#include <QHash>

namespace {

class DesktopChannel : public MethodChannel {
public:
    QCoro::Task<QVariant> invokeMethod(QString method) override {
        throw MissingPlatformSide(method);
        // This makes the function a coroutine, so the exception surfaces when the task is awaited,
        // not at the call.
        co_return QVariant();
    }
};

QHash<QString, MethodChannel*>& installed() {
    static QHash<QString, MethodChannel*> channels;
    return channels;
}

}  // namespace

MethodChannel& MethodChannel::named(const QString& name) {
    static DesktopChannel desktop;
    MethodChannel* channel = installed().value(name);
    return channel ? *channel : desktop;
}

void MethodChannel::install(const QString& name, MethodChannel* channel) {
    if (channel)
        installed().insert(name, channel);
    else
        installed().remove(name);
}
