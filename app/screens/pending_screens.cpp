/*
 * Builds simple pages that show only a bold title at the top of an otherwise empty column. Each
 * concrete screen passes its object name and title to the shared PendingScreen constructor and
 * accepts, but does not use, the services it is given. The profile and admin screens are pushed
 * above the shell, so they also get a back button above the title that pops them from the nearest
 * Navigator.
 */
#include "screens/pending_screens.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/navigator.h"
#include "ui/theme.h"

// Placeholders: each page or screen below is replaced by the issue that builds it.
PendingScreen::PendingScreen(const QString& objectName, const QString& title, QWidget* parent)
    : QWidget(parent) {
    setObjectName(objectName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 24, 32, 24);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("pageTitle"));
    QFont font = heading->font();
    font.setPointSizeF(Theme::topBarTitlePointSize);
    font.setBold(true);
    heading->setFont(font);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::text)));
    column->addWidget(heading);
    // The stretch keeps the heading, and any back button inserted above it, pinned to the top of
    // the page.
    column->addStretch(1);
}

ContactsScreen::ContactsScreen(SessionService&, QWidget* parent)
    : PendingScreen(QStringLiteral("ContactsScreen"), QStringLiteral("Contacts"), parent) {}
SendersScreen::SendersScreen(SessionService&, RealtimeService&, QWidget* parent)
    : PendingScreen(QStringLiteral("SendersScreen"), QStringLiteral("Expéditeurs"), parent) {}
StandardMessagesScreen::StandardMessagesScreen(SessionService&, std::function<void(const QString&)>,
                                               QWidget* parent)
    : PendingScreen(QStringLiteral("StandardMessagesScreen"), QStringLiteral("Messages prédéfinis"),
                    parent) {}

namespace {
// Screens pushed above the shell get a way back.
void addBackButton(QWidget* screen) {
    auto* back = new QPushButton(QStringLiteral("← Retour"), screen);
    back->setObjectName(QStringLiteral("backButton"));
    back->setProperty("outlined", true);
    // The cast holds because every PendingScreen installs a QVBoxLayout in its constructor; index
    // 0 puts the button above the heading.
    static_cast<QVBoxLayout*>(screen->layout())->insertWidget(0, back, 0, Qt::AlignLeft);
    QObject::connect(back, &QPushButton::clicked, screen, [screen] {
        // Navigator::of can return null when no navigator is found, and the click then does
        // nothing.
        if (Navigator* navigator = Navigator::of(screen)) navigator->popPage(screen);
    });
}
}  // namespace

ProfileScreen::ProfileScreen(SessionService&, QWidget* parent)
    : PendingScreen(QStringLiteral("ProfileScreen"), QStringLiteral("Mon profil"), parent) {
    addBackButton(this);
}
AdminHomeScreen::AdminHomeScreen(SessionService&, RealtimeService&, QWidget* parent)
    : PendingScreen(QStringLiteral("AdminHomeScreen"), QStringLiteral("Administration"), parent) {
    addBackButton(this);
}
