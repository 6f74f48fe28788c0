#pragma once

#include <QCoroTask>
#include <QUrl>

// Opens a link with the system (its default browser for a web link). Answers false when the
// system did not open it. Tests install their own.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<bool> open(QUrl url) = 0;

    // The process-wide opener; the desktop one unless another was installed.
    static UrlOpener& instance();
    static void setInstance(UrlOpener* opener);  // nullptr restores the desktop one
};
