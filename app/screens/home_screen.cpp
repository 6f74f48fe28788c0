/*
 * Builds the client shell: a column with the update banner above a row holding the side bar and a
 * stack of pages. The pages() table drives both: each row gives the side-bar entry's name, label
 * and icon, and a factory that makes the page from the shell's session, realtime service,
 * hand-over text or unread counter. Choosing an entry only stores its index and redraws; _redraw
 * asks page() for the widget, which builds it on first request, adds it to the stack and keeps it
 * in m_built. The account line is refreshed at each show, and signing out disconnects realtime,
 * logs out and replaces the whole navigation with the login screen.
 */
#include "screens/home_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "screens/admin_home_screen.h"
#include "screens/contacts_screen.h"
#include "screens/dashboard_screen.h"
#include "screens/history_screen.h"
#include "screens/login_screen.h"
#include "screens/profile_screen.h"
#include "screens/replies_screen.h"
#include "screens/send_sms_screen.h"
#include "screens/senders_screen.h"
#include "screens/standard_messages_screen.h"
#include "screens/topup_screen.h"
#include "services/realtime.h"
#include "services/session.h"
#include "services/unread_replies.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/sidebar.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "widgets/update_banner.h"

namespace {
// A reference to the theme colour, used for the email text, the sign-out icon and the sign-out
// button's text.
const QColor& kIdle = Theme::sidebarIdle;  // the side bar's account line and sign-out

// Linear search over the table; a Page not found gives -1, which select() and page() both turn
// away through their range checks. Example: Page::replies is the fourth row, so it gives 3.
int indexOf(HomeScreen::Page page) {
    const auto& table = HomeScreen::pages();
    for (int i = 0; i < table.size(); ++i)
        if (table[i].id == page) return i;
    return -1;
}
}  // namespace

const QList<HomeScreen::PageSpec>& HomeScreen::pages() {
    // Function-local static, built on the first call and the same list on every later one; its row
    // order is the side bar's order and the indexing of m_built. Factories take the shell by
    // reference, so each page is made from the shell's own services only when first needed.
    static const QList<PageSpec> table{
        {Page::dashboard, "navDashboard", "Tableau de bord", "dashboard",
         [](HomeScreen& shell) -> QWidget* {
             return new DashboardScreen(shell.m_session, shell.m_realtime);
         }},
        {Page::send, "navSend", "Envoyer un SMS", "send",
         [](HomeScreen& shell) -> QWidget* {
             // The composer is handed the shell's _sendPrefill, the same channel _transferToSend
             // writes into.
             return new SendSmsScreen(shell.m_session, shell._sendPrefill);
         }},
        {Page::history, "navHistory", "Historique", "history",
         [](HomeScreen& shell) -> QWidget* {
             return new HistoryScreen(shell.m_session, shell.m_realtime);
         }},
        {Page::replies, "navReplies", "Réponses", "reply",
         [](HomeScreen& shell) -> QWidget* {
             // The replies page shares the shell's counter, the one whose changed signal sets the
             // side-bar badge.
             return new RepliesScreen(shell.m_session, shell.m_realtime, *shell.m_unread);
         }},
        {Page::contacts, "navContacts", "Contacts", "contacts",
         [](HomeScreen& shell) -> QWidget* { return new ContactsScreen(shell.m_session); }},
        {Page::senders, "navSenders", "Expéditeurs", "badge",
         [](HomeScreen& shell) -> QWidget* {
             return new SendersScreen(shell.m_session, shell.m_realtime);
         }},
        {Page::standardMessages, "navStandardMessages", "Messages prédéfinis", "library",
         [](HomeScreen& shell) -> QWidget* {
             // Picking a text on this page calls _transferToSend through a callback holding the
             // shell by reference; the page is owned by the stack, which the destructor deletes
             // first, so the callback does not outlive the shell.
             return new StandardMessagesScreen(
                 shell.m_session, [&shell](const QString& text) { shell._transferToSend(text); });
         }},
    };
    return table;
}

// m_built starts with one null slot per table row, so page() can index it directly by a table
// index.
HomeScreen::HomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_pages(new QStackedWidget(this)),
      m_built(pages().size(), nullptr),
      m_unread(new UnreadReplies(session, realtime, this)) {
    setObjectName(QStringLiteral("HomeScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new UpdateBanner(this));
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);
    // Must come before the lines below: the side bar's build sets m_sidebar, m_badge, m_name and
    // m_email, which the badge connection and _redraw read.
    body->addWidget(_buildDesktopSidebar());
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->setAttribute(Qt::WA_StyledBackground);
    m_pages->setStyleSheet(QStringLiteral("QStackedWidget#pages { background: %1; }")
                               .arg(Theme::css(Theme::pageBackground)));
    body->addWidget(m_pages, 1);
    // value() gives null for an index out of range, so a table without the replies row would leave
    // the connection without a receiver.
    SidebarEntry* repliesEntry = m_sidebar->entries().value(indexOf(Page::replies));
    connect(m_unread, &UnreadReplies::changed, repliesEntry, &SidebarEntry::setBadge);
    // _selectedIndex starts at 0, so this first redraw builds the dashboard.
    _redraw();
}

// Deleting the stack here destroys every built page while _sendPrefill and m_unread still exist;
// left to QWidget's destructor, the children would only go after the members' destructors had run.
HomeScreen::~HomeScreen() {
    // Before the members (the hand-over channel) go.
    delete m_pages;
}

// Fills the side bar top to bottom: brand, divider, one entry per table row, a stretch that pushes
// the rest down, the links, the account line and sign-out. Each entry's callback keeps its own
// index i, so a click calls select(i).
QWidget* HomeScreen::_buildDesktopSidebar() {
    m_sidebar = new Sidebar(this);
    QWidget* bar = m_sidebar->bar();
    QVBoxLayout* column = m_sidebar->column();
    m_sidebar->addBrand();
    column->addSpacing(14);
    m_sidebar->addDivider();
    column->addSpacing(8);
    for (int i = 0; i < pages().size(); ++i) {
        const PageSpec& spec = pages()[i];
        m_sidebar->addEntry(QString::fromLatin1(spec.objectName), QString::fromUtf8(spec.label),
                            QString::fromLatin1(spec.icon), [this, i] { select(i); });
    }
    column->addStretch(1);
    m_sidebar->addDivider();
    column->addSpacing(6);

    // Links push a screen above the shell through the nearest Navigator instead of switching
    // pages; with no Navigator found, the click does nothing.
    m_sidebar->addLink(QStringLiteral("linkTopup"), QStringLiteral("wallet"),
                       QStringLiteral("Recharger mon solde"), [this] {
                           if (Navigator* n = Navigator::of(this))
                               n->push(new TopupScreen(m_session));
                       });
    m_sidebar->addLink(QStringLiteral("linkProfile"), QStringLiteral("person"),
                       QStringLiteral("Mon profil"), [this] {
                           if (Navigator* n = Navigator::of(this))
                               n->push(new ProfileScreen(m_session));
                       });
    // Checked once, as the side bar is only built by the constructor; the link's last argument
    // gives it the brand colour.
    if (m_session.isAdmin()) {
        m_sidebar->addLink(
            QStringLiteral("linkAdmin"), QStringLiteral("shield"), QStringLiteral("Administration"),
            [this] {
                if (Navigator* n = Navigator::of(this))
                    n->push(new AdminHomeScreen(m_session, m_realtime));
            },
            Theme::brand);
    }
    column->addSpacing(10);

    auto* account = new QWidget(bar);
    account->setObjectName(QStringLiteral("sidebarAccount"));
    auto* accountRow = new QHBoxLayout(account);
    accountRow->setContentsMargins(20, 6, 16, 6);
    accountRow->setSpacing(10);
    m_badge = new QLabel(account);
    m_badge->setTextFormat(Qt::PlainText);
    m_badge->setObjectName(QStringLiteral("accountBadge"));
    m_badge->setFixedSize(38, 38);
    m_badge->setAlignment(Qt::AlignCenter);
    QColor badge = Theme::brand;
    badge.setAlphaF(0.85);
    // The alpha written into the style sheet is the literal 0.85; only the red, green and blue
    // components are read from the colour.
    m_badge->setStyleSheet(
        QStringLiteral("background: rgba(%1, %2, %3, 0.85); color: white; font-weight: bold;"
                       " font-size: 13pt; border-radius: 19px;")
            .arg(badge.red())
            .arg(badge.green())
            .arg(badge.blue()));
    auto* identity = new QVBoxLayout;
    identity->setSpacing(0);
    m_name = new QLabel(account);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setObjectName(QStringLiteral("accountName"));
    m_name->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    m_email = new QLabel(account);
    m_email->setTextFormat(Qt::PlainText);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    m_email->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(kIdle)));
    // A zero minimum width and an ignored horizontal policy keep a long name or email from
    // widening the side bar; _redraw elides the text to fit instead.
    for (QLabel* label : {m_name, m_email}) {
        label->setMinimumWidth(0);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    identity->addWidget(m_name);
    identity->addWidget(m_email);
    accountRow->addWidget(m_badge);
    accountRow->addLayout(identity, 1);
    column->addWidget(account);
    column->addSpacing(8);

    auto* signOut = new QPushButton(themedIcon(QStringLiteral("logout"), kIdle, 18),
                                    QStringLiteral("Se déconnecter"), bar);
    signOut->setObjectName(QStringLiteral("signOut"));
    signOut->setCursor(Qt::PointingHandCursor);
    signOut->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; border: 1px solid rgba(255, 255, 255, 0.18);"
            " border-radius: %2px; padding: 9px; margin: 0 16px; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(255, 255, 255, 0.06); }")
            .arg(Theme::css(kIdle))
            .arg(Theme::buttonRadius));
    // The click only starts the sign-out coroutine; nothing waits on its result.
    connect(signOut, &QPushButton::clicked, this, [this] { _signOut(); });
    column->addWidget(signOut);
    return m_sidebar;
}

// Redrawing at each show makes the account line follow the session's current user whenever the
// shell comes back into view.
void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _redraw();
}

// page() builds the selected page the first time it is shown. The badge shows the name's first
// character upper-cased, or "?" for no user or an empty name; for example "marie" gives "M". Name
// and email are cut to 170 pixels with "…", the tooltip keeping the full text.
void HomeScreen::_redraw() {
    m_sidebar->select(_selectedIndex);
    m_pages->setCurrentWidget(page(_selectedIndex));
    const auto& user = m_session.user();
    const QString name = user ? user->name : QString();
    const QString email = user ? user->email : QString();
    m_badge->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    const int width = 170;
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, width));
    m_name->setToolTip(plainToolTip(name));
    m_email->setText(m_email->fontMetrics().elidedText(email, Qt::ElideRight, width));
    m_email->setToolTip(plainToolTip(email));
}

// An index outside the table is ignored, so select(Page) for a Page that indexOf cannot find
// changes nothing.
void HomeScreen::select(int index) {
    if (index < 0 || index >= m_built.size()) return;
    _selectedIndex = index;
    _redraw();
}

// Builds on first request and adds the page to the stack; gives null for an index outside the
// table.
QWidget* HomeScreen::page(int index) {
    if (index < 0 || index >= m_built.size()) return nullptr;
    if (!m_built[index]) {
        m_built[index] = pages()[index].factory(*this);
        m_pages->addWidget(m_built[index]);
    }
    return m_built[index];
}

QWidget* HomeScreen::page(Page which) {
    return page(indexOf(which));
}

void HomeScreen::select(Page which) {
    select(indexOf(which));
}

// The text is stored before selecting, so it is already in the channel when the composer is built
// by the redraw select() triggers.
void HomeScreen::_transferToSend(const QString& text) {
    _sendPrefill.setValue(text);
    select(Page::send);
}

// The session and realtime references are copied to locals so they stay usable after the await
// even if the shell is gone; realtime is disconnected before logout starts.
QCoro::Task<> HomeScreen::_signOut() {
    QPointer<HomeScreen> self(this);
    SessionService& session = m_session;
    RealtimeService& realtime = m_realtime;
    realtime.disconnect();
    try {
        co_await session.logout();
    } catch (...) {
        // The session in memory is already cleared; a store that cannot remove its keys does not
        // keep the user in.
    }
    // Only after checking the guard does the code touch this again; the login screen then replaces
    // every screen on the navigator.
    if (!self) co_return;
    if (Navigator* navigator = Navigator::of(this))
        navigator->pushAndRemoveAll(new LoginScreen(session, realtime));
}
