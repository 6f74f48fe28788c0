#pragma once

#include <QWidget>

class RealtimeService;
class SessionService;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);

private:
    SessionService& m_session;
    RealtimeService& m_realtime;
};
