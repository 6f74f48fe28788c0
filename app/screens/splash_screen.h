#pragma once

#include <QCoroTask>
#include <QWidget>
#include <chrono>

class RealtimeService;
class SessionService;

// The first screen: restores the stored session, checks it with GET "/auth/me", then hands
// over to the client shell or to the sign-in screen. It has no controls.
class SplashScreen : public QWidget {
    Q_OBJECT
public:
    struct Limits {
        std::chrono::milliseconds restore{10000};
        std::chrono::milliseconds check{8000};
    };

    SplashScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);
    SplashScreen(SessionService& session, RealtimeService& realtime, Limits limits,
                 QWidget* parent = nullptr);

private:
    QCoro::Task<> _bootstrap();
    void _replaceBy(QWidget* next);

    SessionService& m_session;
    RealtimeService& m_realtime;
    Limits m_limits;
};
