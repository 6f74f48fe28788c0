#pragma once

#include <QPointer>
#include <QWidget>

#include "screens/splash_screen.h"

class Navigator;
class NoticeHost;
class RealtimeService;
class SessionService;

// The application shell: the main window with its navigator (attached to navigatorKey) and its
// notice host; the splash screen is its first route.
class SmsApp : public QWidget {
    Q_OBJECT
public:
    SmsApp(SessionService& session, RealtimeService& realtime, SplashScreen::Limits limits = {},
           QWidget* parent = nullptr);
    ~SmsApp() override;

    SessionService& session;
    RealtimeService& realtime;

    Navigator* navigator() const { return m_navigator; }
    NoticeHost* notices() const { return m_notices; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Navigator* m_navigator;
    NoticeHost* m_notices;
    bool m_shown = false;
};

// The application-wide settings of the shell: locale English (United States), the theme,
// the application's name and icon. Called once by main, and by tests that show screens.
void prepareApplication();
