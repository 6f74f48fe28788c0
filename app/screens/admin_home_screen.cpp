/*
 * Builds the administration console: a side bar on the left, and on the right a header bar above a
 * stack of four pages, all created in the constructor. The side-bar entries, the Ctrl+digit
 * shortcuts and the dashboard's callback all go through onNavigate, which stores the index;
 * _redraw then brings the side-bar selection and the visible page into line with it. The header
 * adds the way back, a refresh that reaches the current page's pull-to-refresh, sign-out and the
 * about box. Signing out drops the realtime link and the session, then replaces the whole
 * navigation stack with a login screen.
 */
#include "screens/admin_home_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "config.h"
#include "screens/admin_clients_screen.h"
#include "screens/admin_dashboard_screen.h"
#include "screens/admin_senders_screen.h"
#include "screens/admin_topups_screen.h"
#include "screens/login_screen.h"
#include "services/realtime.h"
#include "services/session.h"
#include "ui/dialogs.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/pull_to_refresh.h"
#include "ui/sidebar.h"
#include "ui/theme.h"

// Built once, on first call, and shared after that. Entry i in this table is matched to page i of
// the stack by position, so this order must stay the same as the addWidget calls in the
// constructor.
const QList<AdminHomeScreen::PageSpec>& AdminHomeScreen::pages() {
    static const QList<PageSpec> table{
        {"navAdminDashboard", "Tableau", "insights"},
        {"navAdminClients", "Clients", "group"},
        {"navAdminSenders", "Expéditeurs", "badge"},
        {"navAdminTopups", "Rechargements", "payments"},
    };
    return table;
}

AdminHomeScreen::AdminHomeScreen(SessionService& session, RealtimeService& realtime,
                                 QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_sidebar(new Sidebar(this)),
      m_header(new PageHeader(QStringLiteral("Administration"), this)),
      m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("AdminHomeScreen"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_sidebar);
    auto* column = new QVBoxLayout;
    column->setSpacing(0);
    row->addLayout(column, 1);
    column->addWidget(m_header);
    column->addWidget(m_pages, 1);

    m_sidebar->addBrand();
    m_sidebar->column()->addSpacing(14);
    m_sidebar->addDivider();
    m_sidebar->column()->addSpacing(8);
    // Each entry and each shortcut captures its own index i. The shortcut's key is computed from
    // it: i = 0 gives Ctrl+1 and i = 3 gives Ctrl+4, so a fifth entry would get Ctrl+5.
    for (int i = 0; i < pages().size(); ++i) {
        const PageSpec& spec = pages()[i];
        m_sidebar->addEntry(QString::fromLatin1(spec.objectName), QString::fromUtf8(spec.label),
                            QString::fromLatin1(spec.icon), [this, i] { onNavigate(i); });
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
        // The shortcuts fire only while focus is on this screen or one of its children, so they do
        // nothing once another screen is on top.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, i] { onNavigate(i); });
    }
    m_sidebar->column()->addStretch(1);

    m_header->addBackButton([this] {
        // If no Navigator is found for this widget, the back button does nothing.
        if (Navigator* n = Navigator::of(this)) n->popPage(this);
    });
    // The desktop form of pulling the page in front (as F5 does); before the two described buttons.
    m_header->addAction(QStringLiteral("adminRefresh"), QStringLiteral("refresh"),
                        QStringLiteral("Actualiser"), [this] {
                            // The refresh is done only if the current page holds a PullToRefresh
                            // child. A page without one ignores the button.
                            if (auto* pull = m_pages->currentWidget()->findChild<PullToRefresh*>())
                                pull->refresh();
                        });
    QToolButton* signOut =
        m_header->addAction(QStringLiteral("adminSignOut"), QStringLiteral("logout"),
                            QStringLiteral("Se déconnecter"), [this] { _logout(); });
    // The sign-out icon from addAction is replaced with one in the failure colour, which marks it
    // apart from the other actions.
    signOut->setIcon(themedIcon(QStringLiteral("logout"), Theme::failure, 22));
    m_header->addAction(QStringLiteral("adminAbout"), QStringLiteral("shield"),
                        QStringLiteral("Espace réservé à l’administrateur"), [this] { _about(); });

    m_pages->setObjectName(QStringLiteral("adminPages"));
    m_pages->setAttribute(Qt::WA_StyledBackground);
    m_pages->setStyleSheet(QStringLiteral("QStackedWidget#adminPages { background: %1; }")
                               .arg(Theme::css(Theme::pageBackground)));
    // The dashboard gets onNavigate as a callback, so its own controls can switch pages.
    // Out-of-range indexes are dropped there just as they are for the side bar.
    m_pages->addWidget(
        new AdminDashboardScreen(session, realtime, [this](int index) { onNavigate(index); }));
    m_pages->addWidget(new AdminClientsScreen(session, realtime));
    m_pages->addWidget(new AdminSendersScreen(session, realtime));
    m_pages->addWidget(new AdminTopupsScreen(session, realtime));
    // Shows page 0, the dashboard, and selects its entry, because _index starts at 0.
    _redraw();
}

QWidget* AdminHomeScreen::page(int index) const {
    return m_pages->widget(index);
}

void AdminHomeScreen::onNavigate(int index) {
    // An index outside the stack is ignored, so _index always names an existing page.
    if (index < 0 || index >= m_pages->count()) return;
    _index = index;
    _redraw();
}

void AdminHomeScreen::_redraw() {
    // The selection is kept in _index, and both widgets are set from it, so the side bar and the
    // stack cannot drift apart.
    m_sidebar->select(_index);
    m_pages->setCurrentIndex(_index);
}

QCoro::Task<> AdminHomeScreen::_logout() {
    // The services are copied into local references before any co_await. The steps after the await
    // then never read them through this, which may be destroyed while the logout is pending; self
    // reports whether it was.
    QPointer<AdminHomeScreen> self(this);
    SessionService& session = m_session;
    RealtimeService& realtime = m_realtime;
    // The realtime link is dropped first, so no event for the signed-out account arrives during
    // the logout.
    realtime.disconnect();
    try {
        co_await session.logout();
    } catch (...) {
        // The session in memory is cleared already; a store that cannot remove its keys does not
        // keep the user in.
    }
    // If the screen was destroyed while the logout ran, nothing is pushed.
    if (!self) co_return;
    // The client shell goes too: nothing of the signed-out account stays behind the way back.
    if (Navigator* navigator = Navigator::of(this))
        navigator->pushAndRemoveAll(new LoginScreen(session, realtime));
}

QCoro::Task<> AdminHomeScreen::_about() {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("adminAboutBox"));
    box->setWindowTitle(QStringLiteral("À propos de Vantiro"));
    box->setIconPixmap(iconPixmap(QStringLiteral("shield"), Theme::brand, 48));
    box->setTextFormat(Qt::RichText);  // its own markup around the built-in version
    // The version number from AppConfig is placed into the rich-text body through %1.
    box->setText(QStringLiteral("<b>Vantiro</b><br>Version %1<br><small>© 2026 Vantiro. Tous "
                                "droits réservés.</small>")
                     .arg(AppConfig::version));
    box->setInformativeText(
        QStringLiteral("Console d’administration mobile\n\n"
                       "Vous gérez ici la plateforme : statistiques globales, comptes clients, "
                       "validation des noms d’expéditeur et approbation des demandes de "
                       "rechargement.\n\n"
                       "Les notifications arrivent en temps réel (Socket.IO)."));
    box->setStandardButtons(QMessageBox::Close);
    // The standard Close button keeps its role; only its label is changed.
    box->button(QMessageBox::Close)->setText(QStringLiteral("Fermer"));
    co_await showDialog(box);
}
