#include "screens/home_screen.h"

#include <QLabel>
#include <QVBoxLayout>

// Placeholder showing its name; the shell issue builds this screen.
HomeScreen::HomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : QWidget(parent), m_session(session), m_realtime(realtime) {
    setObjectName(QStringLiteral("HomeScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("HomeScreen"), this), 0, Qt::AlignCenter);
}
