#pragma once

#include <QWidget>

class RealtimeService;
class SessionService;

class LoginScreen : public QWidget {
    Q_OBJECT
public:
    LoginScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);

private:
    SessionService& m_session;
    RealtimeService& m_realtime;
};
