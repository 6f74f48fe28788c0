/*
 * Decides where the app starts. After construction, a queued call runs _bootstrap. _bootstrap
 * restores the stored session within a time limit and checks the token with the server within a
 * second limit. It then replaces the splash on the navigator with either the sign-in screen or the
 * home screen.
 */
#include "screens/splash_screen.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "services/api.h"
#include "services/realtime.h"
#include "services/session.h"
#include "ui/logo_box.h"
#include "ui/navigator.h"
#include "ui/progress_ring.h"
#include "ui/theme.h"
#include "utils/async.h"

namespace {

QCoro::Task<> checkToken(ApiClient& api) {
    // Only whether this call finishes in time matters; its answer is discarded.
    co_await api.get(QStringLiteral("/auth/me"));
}

}  // namespace

// Uses the default limits: 10 s to restore and 8 s to check.
SplashScreen::SplashScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : SplashScreen(session, realtime, Limits{}, parent) {}

SplashScreen::SplashScreen(SessionService& session, RealtimeService& realtime, Limits limits,
                           QWidget* parent)
    : QWidget(parent), m_session(session), m_realtime(realtime), m_limits(limits) {
    setObjectName(QStringLiteral("SplashScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#SplashScreen { background: %1; }")
                      .arg(Theme::css(Theme::pageBackground)));

    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* logo = new LogoBox(160, 10, Theme::splashBoxRadius, this);
    column->addWidget(logo, 0, Qt::AlignHCenter);
    column->addSpacing(20);

    auto* title = new QLabel(QStringLiteral("Vantiro"), this);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("splashTitle"));
    QFont titleFont = title->font();
    titleFont.setPointSizeF(Theme::smallHeadlinePointSize);
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::text)));
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(8);

    auto* subtitle = new QLabel(QStringLiteral("Plateforme d’envoi de SMS"), this);
    subtitle->setTextFormat(Qt::PlainText);
    subtitle->setObjectName(QStringLiteral("splashSubtitle"));
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)));
    column->addWidget(subtitle, 0, Qt::AlignHCenter);
    column->addSpacing(32);

    column->addWidget(new ProgressRing(24, 2.5, Theme::brand, this), 0, Qt::AlignHCenter);
    column->addStretch(1);

    // Starts once the screen is on the navigation stack, from the event queue, hence before the
    // window's first paint: with nothing stored the sign-in form replaces the splash before the
    // splash was ever drawn.
    QMetaObject::invokeMethod(
        this, [this] { _bootstrap(); }, Qt::QueuedConnection);
}

// Without a navigator, the new screen has no owner, so it is deleted here.
void SplashScreen::_replaceBy(QWidget* next) {
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        delete next;
        return;
    }
    navigator->pushReplacement(next);
}

QCoro::Task<> SplashScreen::_bootstrap() {
    QPointer<SplashScreen> self(this);
    // The services and limits are copied into locals, so the steps after each await do not read
    // them through `this`.
    SessionService& session = m_session;
    RealtimeService& realtime = m_realtime;
    const Limits limits = m_limits;

    // The result of the restore is ignored; what decides the path is whether a token exists
    // afterwards.
    co_await succeedsWithin(session.restore(), limits.restore);
    if (!self) co_return;

    if (!session.token()) {
        _replaceBy(new LoginScreen(session, realtime));
        co_return;
    }

    ApiClient& api = session.api();
    api.suppressUnauthorized = true;
    const bool valid = co_await succeedsWithin(checkToken(api), limits.check);
    // The flag is set only around the check and is cleared before the self check, so it is reset
    // even when the splash has been destroyed.
    api.suppressUnauthorized = false;
    if (!self) co_return;

    // A check that fails or runs out of time clears the stored session before the sign-in screen
    // is shown.
    if (!valid) {
        try {
            co_await session.logout();
        } catch (...) {
            // A store that cannot remove the keys does not keep the user from signing in.
        }
        if (self) _replaceBy(new LoginScreen(session, realtime));
        co_return;
    }

    // The realtime connection is started before the home screen is created.
    realtime.connect();
    _replaceBy(new HomeScreen(session, realtime));
}
