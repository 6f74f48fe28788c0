#pragma once

#include <QtGlobal>

// The server's event loop is Qt's own (poll) rather than GLib's: with thousands of sockets GLib's
// loop spends time per source on every turn, and one event to 10 000 sockets took 2.7 s instead
// of 0.3 s. Called before the application object is made; an explicit QT_NO_GLIB stays.
inline void useQtEventDispatcher() {
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) qputenv("QT_NO_GLIB", "1");
}
