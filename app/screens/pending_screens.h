#pragma once

#include <QWidget>

class RealtimeService;
class SessionService;

// A page that shows its title.
class PendingScreen : public QWidget {
    Q_OBJECT
public:
    PendingScreen(const QString& objectName, const QString& title, QWidget* parent);
};

class TopupScreen : public PendingScreen {
public:
    TopupScreen(SessionService&, QWidget* parent = nullptr);
};
