#include "screens/login_screen.h"

#include <QLabel>
#include <QVBoxLayout>

// Placeholder showing its name; the sign-in issue builds this screen.
LoginScreen::LoginScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : QWidget(parent), m_session(session), m_realtime(realtime) {
    setObjectName(QStringLiteral("LoginScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("LoginScreen"), this), 0, Qt::AlignCenter);
}
