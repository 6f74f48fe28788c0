#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>
#include <stdexcept>

// A named door to platform code: a method name with no arguments in, a plain value out
// (booleans, numbers, texts, lists and maps as QVariant). A computer has no platform side for
// the application's channels: every call on the desktop fails with MissingPlatformSide. Tests
// install a channel of their own under the channel's name.
class MethodChannel {
public:
    virtual ~MethodChannel() = default;
    // Fails with PlatformError when the platform side reports one, MissingPlatformSide when there
    // is none.
    virtual QCoro::Task<QVariant> invokeMethod(QString method) = 0;

    // The channel installed under `name`, or the desktop one that has no platform side.
    static MethodChannel& named(const QString& name);
    // `channel` answers for `name` from now on; nullptr restores the desktop one.
    static void install(const QString& name, MethodChannel* channel);
};

// The platform side reported an error.
class PlatformError : public std::runtime_error {
public:
    explicit PlatformError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// No platform side implements the channel (always the case on a computer).
class MissingPlatformSide : public std::runtime_error {
public:
    explicit MissingPlatformSide(const QString& method)
        : std::runtime_error("no platform implementation for " + method.toStdString()) {}
};
