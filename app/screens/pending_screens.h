/*
 * Declares the title-only PendingScreen and the screens built on it. Their constructors take
 * session or realtime services and, for standard messages, a transfer callback, matching the
 * signatures callers use, while the shown definitions ignore these arguments.
 */
#pragma once

#include <QWidget>
#include <functional>

class RealtimeService;
class SessionService;
class ObservableText;

// A page that shows its title.
class PendingScreen : public QWidget {
    Q_OBJECT
public:
    PendingScreen(const QString& objectName, const QString& title, QWidget* parent);
};

class ContactsScreen : public PendingScreen {
public:
    ContactsScreen(SessionService&, QWidget* parent = nullptr);
};
class SendersScreen : public PendingScreen {
public:
    SendersScreen(SessionService&, RealtimeService&, QWidget* parent = nullptr);
};
class StandardMessagesScreen : public PendingScreen {
public:
    StandardMessagesScreen(SessionService&, std::function<void(const QString&)> onTransfer,
                           QWidget* parent = nullptr);
};
class ProfileScreen : public PendingScreen {
public:
    ProfileScreen(SessionService&, QWidget* parent = nullptr);
};
class AdminHomeScreen : public PendingScreen {
public:
    AdminHomeScreen(SessionService&, RealtimeService&, QWidget* parent = nullptr);
};
