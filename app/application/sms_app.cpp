#include "application/sms_app.h"

#include <QApplication>
#include <QIcon>
#include <QLocale>
#include <QVBoxLayout>

#include "config.h"
#include "screens/login_screen.h"
#include "screens/splash_screen.h"
#include "services/session.h"
#include "ui/first_paint.h"
#include "ui/logo_box.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/theme.h"

void prepareApplication() {
    // The images are compiled into the static UI library; register them explicitly.
    Q_INIT_RESOURCE(assets);
    QApplication::setApplicationName(QStringLiteral("Vantiro"));
    QApplication::setOrganizationName(QStringLiteral("Vantiro"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantiro"));
    QApplication::setApplicationVersion(AppConfig::version);
    // The installed desktop entry (packaging/mg.vantiro.Vantiro.desktop), so that the desktop
    // shows the window under its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("mg.vantiro.Vantiro"));
    QApplication::setWindowIcon(logoIcon());
    // One supported locale; every text of the application is a French literal.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        applyTheme(*app, buildTheme());
}

SmsApp::SmsApp(SessionService& session, RealtimeService& realtime, SplashScreen::Limits limits,
               QWidget* parent)
    : QWidget(parent), session(session), realtime(realtime), m_navigator(new Navigator(this)) {
    setObjectName(QStringLiteral("SmsApp"));
    setWindowTitle(QStringLiteral("Vantiro"));
    setMinimumSize(960, 640);
    resize(1280, 800);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_navigator);
    m_notices = new NoticeHost(this);
    navigatorKey().attach(m_navigator);
    // Without a stored account there is nothing to check: the sign-in form is the first screen,
    // so neither the splash nor its replacement is built before the first paint.
    if (session.hasStoredAccount())
        m_navigator->push(new SplashScreen(session, realtime, limits, m_navigator));
    else
        m_navigator->push(new LoginScreen(session, realtime, m_navigator));
}

void SmsApp::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown) return;
    m_shown = true;
    mapWindowPixels(this);
}

SmsApp::~SmsApp() {
    if (navigatorKey().navigator() == m_navigator) navigatorKey().attach(nullptr);
}
