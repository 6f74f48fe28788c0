#include "screens/home_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "screens/dashboard_screen.h"
#include "screens/history_screen.h"
#include "screens/login_screen.h"
#include "screens/pending_screens.h"
#include "screens/send_sms_screen.h"
#include "screens/topup_screen.h"
#include "services/realtime.h"
#include "services/session.h"
#include "ui/icons.h"
#include "ui/logo_box.h"
#include "ui/navigator.h"
#include "ui/theme.h"
#include "widgets/update_banner.h"

namespace {

const QColor& kIdle = Theme::sidebarIdle;  // idle entries and links of the side bar
const QColor kSidebar = Theme::splashBox;

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 0.10);"));
    return line;
}

}  // namespace

// One page entry of the side bar: outlined icon and grey label when idle; filled icon, orange
// label, a 3-pixel orange bar and a faint orange background when selected.
class HomeScreen::SidebarEntry : public QWidget {
public:
    SidebarEntry(const PageSpec& entry, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), m_icon(QString::fromLatin1(entry.icon)), m_onTap(std::move(onTap)) {
        setObjectName(QString::fromLatin1(entry.objectName));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(44);
        setToolTip(QString::fromUtf8(entry.label));
        setAccessibleName(QString::fromUtf8(entry.label));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(20, 0, 12, 0);
        row->setSpacing(12);
        m_iconLabel = new QLabel(this);
        m_text = new QLabel(QString::fromUtf8(entry.label), this);
        row->addWidget(m_iconLabel);
        row->addWidget(m_text, 1);
        setSelected(false);
    }

    void setSelected(bool selected) {
        m_selected = selected;
        const QColor colour = selected ? Theme::brand : kIdle;
        m_iconLabel->setPixmap(
            iconPixmap(selected ? m_icon + QStringLiteral("_filled") : m_icon, colour, 22));
        m_text->setStyleSheet(QStringLiteral("color: %1; font-weight: %2;")
                                  .arg(Theme::css(colour), selected ? "600" : "400"));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_selected && !underMouse() && !hasFocus()) return;
        QPainter p(this);
        QColor tint = Theme::brand;
        tint.setAlphaF(m_selected ? 0.12 : 0.06);
        p.fillRect(rect(), tint);
        if (m_selected) p.fillRect(QRect(0, 0, 3, height()), Theme::brand);
    }
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter)
            m_onTap();
        else
            QWidget::keyPressEvent(event);
    }

private:
    QString m_icon;
    std::function<void()> m_onTap;
    QLabel* m_iconLabel;
    QLabel* m_text;
    bool m_selected = false;
};

const QList<HomeScreen::PageSpec>& HomeScreen::pages() {
    static const QList<PageSpec> table{
        {Page::dashboard, "navDashboard", "Tableau de bord", "dashboard",
         [](HomeScreen& shell) -> QWidget* {
             return new DashboardScreen(shell.m_session, shell.m_realtime);
         }},
        {Page::send, "navSend", "Envoyer un SMS", "send",
         [](HomeScreen& shell) -> QWidget* {
             return new SendSmsScreen(shell.m_session, shell._sendPrefill);
         }},
        {Page::history, "navHistory", "Historique", "history",
         [](HomeScreen& shell) -> QWidget* {
             return new HistoryScreen(shell.m_session, shell.m_realtime);
         }},
        {Page::contacts, "navContacts", "Contacts", "contacts",
         [](HomeScreen& shell) -> QWidget* { return new ContactsScreen(shell.m_session); }},
        {Page::senders, "navSenders", "Expéditeurs", "badge",
         [](HomeScreen& shell) -> QWidget* {
             return new SendersScreen(shell.m_session, shell.m_realtime);
         }},
        {Page::standardMessages, "navStandardMessages", "Messages prédéfinis", "library",
         [](HomeScreen& shell) -> QWidget* {
             return new StandardMessagesScreen(
                 shell.m_session, [&shell](const QString& text) { shell._transferToSend(text); });
         }},
    };
    return table;
}

HomeScreen::HomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : QWidget(parent), m_session(session), m_realtime(realtime), m_pages(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("HomeScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new UpdateBanner(this));
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    outer->addLayout(body, 1);
    body->addWidget(_buildDesktopSidebar());
    m_pages->setObjectName(QStringLiteral("pages"));
    m_pages->setAttribute(Qt::WA_StyledBackground);
    m_pages->setStyleSheet(QStringLiteral("QStackedWidget#pages { background: %1; }")
                               .arg(Theme::css(Theme::pageBackground)));
    _buildPages();
    body->addWidget(m_pages, 1);
    _redraw();
}

HomeScreen::~HomeScreen() {
    // Before the members (the hand-over channel) go.
    delete m_pages;
}

void HomeScreen::_buildPages() {
    for (const PageSpec& spec : pages()) m_pages->addWidget(spec.factory(*this));
}

QWidget* HomeScreen::_sidebarLink(const QString& objectName, const QString& icon,
                                  const QString& label, std::function<void()> onTap,
                                  const QColor& color) {
    auto* link = new QPushButton(label);
    link->setObjectName(objectName);
    link->setIcon(themedIcon(icon, color.isValid() ? color : kIdle, 20));
    link->setIconSize(QSize(20, 20));
    link->setCursor(Qt::PointingHandCursor);
    link->setToolTip(label);
    link->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; text-align: left; border: none; padding: 10px 20px; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(255, 255, 255, 0.06); }")
            .arg(Theme::css(kIdle)));
    connect(link, &QPushButton::clicked, this, std::move(onTap));
    return link;
}

QWidget* HomeScreen::_buildDesktopSidebar() {
    // The bar scrolls when the window is lower than its entries, so the window keeps its own
    // minimum height.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("sidebarScroll"));
    scroll->setFixedWidth(250);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#sidebarScroll { background: %1; }"
                       "QScrollArea#sidebarScroll QScrollBar:vertical { background: %1;"
                       " width: 8px; margin: 0; }"
                       "QScrollArea#sidebarScroll QScrollBar::handle:vertical {"
                       " background: rgba(255, 255, 255, 0.22); border-radius: 4px;"
                       " min-height: 24px; }"
                       "QScrollArea#sidebarScroll QScrollBar::add-line:vertical,"
                       " QScrollArea#sidebarScroll QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollArea#sidebarScroll QScrollBar::add-page:vertical,"
                       " QScrollArea#sidebarScroll QScrollBar::sub-page:vertical {"
                       " background: none; }")
            .arg(Theme::css(kSidebar)));
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("sidebar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(
        QStringLiteral("QWidget#sidebar { background: %1; }").arg(Theme::css(kSidebar)));
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 20, 0, 16);
    column->setSpacing(2);

    column->addWidget(new LogoBox(120, 0, 0, bar), 0, Qt::AlignHCenter);
    auto* product = new QLabel(QStringLiteral("Vantiro"), bar);
    product->setObjectName(QStringLiteral("sidebarProduct"));
    product->setAlignment(Qt::AlignCenter);
    product->setStyleSheet(QStringLiteral("color: white; font-weight: bold; font-size: 15pt;"));
    auto* tagline = new QLabel(QStringLiteral("Plateforme SMS"), bar);
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(kIdle)));
    column->addWidget(product);
    column->addWidget(tagline);
    column->addSpacing(14);
    column->addWidget(divider(bar));
    column->addSpacing(8);

    for (int i = 0; i < pages().size(); ++i) {
        auto* entry = new SidebarEntry(
            pages()[i], [this, i] { select(i); }, bar);
        m_entries.append(entry);
        column->addWidget(entry);
    }
    column->addStretch(1);
    column->addWidget(divider(bar));
    column->addSpacing(6);

    column->addWidget(_sidebarLink(QStringLiteral("linkTopup"), QStringLiteral("wallet"),
                                   QStringLiteral("Recharger mon solde"), [this] {
                                       if (Navigator* n = Navigator::of(this))
                                           n->push(new TopupScreen(m_session));
                                   }));
    column->addWidget(_sidebarLink(QStringLiteral("linkProfile"), QStringLiteral("person"),
                                   QStringLiteral("Mon profil"), [this] {
                                       if (Navigator* n = Navigator::of(this))
                                           n->push(new ProfileScreen(m_session));
                                   }));
    if (m_session.isAdmin()) {
        column->addWidget(_sidebarLink(
            QStringLiteral("linkAdmin"), QStringLiteral("shield"), QStringLiteral("Administration"),
            [this] {
                if (Navigator* n = Navigator::of(this))
                    n->push(new AdminHomeScreen(m_session, m_realtime));
            },
            Theme::brand));
    }
    column->addSpacing(10);

    auto* account = new QWidget(bar);
    account->setObjectName(QStringLiteral("sidebarAccount"));
    auto* accountRow = new QHBoxLayout(account);
    accountRow->setContentsMargins(20, 6, 16, 6);
    accountRow->setSpacing(10);
    m_badge = new QLabel(account);
    m_badge->setObjectName(QStringLiteral("accountBadge"));
    m_badge->setFixedSize(38, 38);
    m_badge->setAlignment(Qt::AlignCenter);
    QColor badge = Theme::brand;
    badge.setAlphaF(0.85);
    m_badge->setStyleSheet(
        QStringLiteral("background: rgba(%1, %2, %3, 0.85); color: white; font-weight: bold;"
                       " font-size: 13pt; border-radius: 19px;")
            .arg(badge.red())
            .arg(badge.green())
            .arg(badge.blue()));
    auto* identity = new QVBoxLayout;
    identity->setSpacing(0);
    m_name = new QLabel(account);
    m_name->setObjectName(QStringLiteral("accountName"));
    m_name->setStyleSheet(QStringLiteral("color: white; font-weight: 600;"));
    m_email = new QLabel(account);
    m_email->setObjectName(QStringLiteral("accountEmail"));
    m_email->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(kIdle)));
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
    connect(signOut, &QPushButton::clicked, this, [this] { _signOut(); });
    column->addWidget(signOut);
    scroll->setWidget(bar);
    return scroll;
}

void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _redraw();
}

void HomeScreen::_redraw() {
    for (int i = 0; i < m_entries.size(); ++i) m_entries[i]->setSelected(i == _selectedIndex);
    m_pages->setCurrentIndex(_selectedIndex);
    const auto& user = m_session.user();
    const QString name = user ? user->name : QString();
    const QString email = user ? user->email : QString();
    m_badge->setText(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper());
    const int width = 170;
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, width));
    m_name->setToolTip(name);
    m_email->setText(m_email->fontMetrics().elidedText(email, Qt::ElideRight, width));
    m_email->setToolTip(email);
}

void HomeScreen::select(int index) {
    if (index < 0 || index >= m_pages->count()) return;
    _selectedIndex = index;
    _redraw();
}

QWidget* HomeScreen::page(int index) const {
    return m_pages->widget(index);
}

namespace {
int indexOf(HomeScreen::Page page) {
    const auto& table = HomeScreen::pages();
    for (int i = 0; i < table.size(); ++i)
        if (table[i].id == page) return i;
    return -1;
}
}  // namespace

QWidget* HomeScreen::page(Page which) const {
    return page(indexOf(which));
}

void HomeScreen::select(Page which) {
    select(indexOf(which));
}

void HomeScreen::_transferToSend(const QString& text) {
    _sendPrefill.setValue(text);
    select(Page::send);
}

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
    if (!self) co_return;
    if (Navigator* navigator = Navigator::of(this))
        navigator->pushAndRemoveAll(new LoginScreen(session, realtime));
}
