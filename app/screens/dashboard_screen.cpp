/*
 * Builds the signed-in user's home page: a balance card, four counters, an optional thirty-day
 * activity chart, a campaign board and the latest messages. Every load goes through a ReloadGate
 * wrapping _load. The constructor asks for a visible load, realtime events ask for quiet ones, and
 * pull-to-refresh waits for a visible one. _load stores the results, and _buildBody either shows
 * the spinner or error page while there is no data yet, or rebuilds the whole content from the
 * latest data while keeping the scroll position. The balance buttons and "Tout voir" push other
 * screens through the Navigator found from this widget.
 */
#include "screens/dashboard_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "screens/admin_home_screen.h"
#include "screens/history_screen.h"
#include "screens/topup_screen.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/realtime.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/campaign_board.h"
#include "ui/daily_chart.h"
#include "ui/gradient_card.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/message_status.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/progress_ring.h"
#include "ui/pull_to_refresh.h"
#include "ui/stat_card.h"
#include "ui/theme.h"
#include "utils/formatters.h"
#include "utils/reload_gate.h"

namespace {

// Labels are plain text, so server strings such as phone numbers or message texts are never parsed
// as rich text.
QLabel* label(const QString& text, const QString& objectName, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(objectName);
    return l;
}

// The validity badge: none shows nothing; below 0 the red "expired" chip; 0 "today"; N days.
class ValidityChip : public QWidget {
public:
    // Takes a day count already worked out by the caller. For example, -2 gives the red expired
    // chip, 0 gives "Expire aujourd’hui" and 5 gives "Valables encore 5 j". The page builds no
    // chip at all when there is no count.
    ValidityChip(qint64 daysLeft, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("validityChip"));
        setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 12, 5);
        row->setSpacing(6);
        auto* icon = new QLabel(this);
        const bool expired = daysLeft < 0;
        icon->setPixmap(iconPixmap(
            expired ? QStringLiteral("timer_off") : QStringLiteral("calendar"), Theme::white, 16));
        m_text = new QLabel(
            expired         ? QStringLiteral("⚠️ Crédits expirés — rechargez pour envoyer")
            : daysLeft == 0 ? QStringLiteral("📅 Expire aujourd’hui")
                            : QStringLiteral("📅 Valables encore %1 j").arg(daysLeft),
            this);
        m_text->setTextFormat(Qt::PlainText);
        m_text->setObjectName(QStringLiteral("validityText"));
        m_text->setStyleSheet(
            QStringLiteral("color: white; font-weight: 600; background: transparent;"));
        row->addWidget(icon);
        row->addWidget(m_text);
        // Only the expired state gets a solid colour; otherwise the chip is a translucent white
        // over the gradient card.
        setStyleSheet(
            QStringLiteral("QWidget#validityChip { background: %1; border-radius: 14px; }")
                .arg(expired ? Theme::css(Theme::expired)
                             : QStringLiteral("rgba(255, 255, 255, 0.22)")));
        // The expired flag is also kept as a dynamic property, where style sheets or a lookup by
        // property can read it.
        setProperty("expired", expired);
    }
    QString text() const { return m_text->text(); }

private:
    QLabel* m_text;
};

// One recent message: the status badge, the number, the text cut at 60, the status and the time.
class MessageTile : public QFrame {
public:
    // The icon follows the status: "delivered" and "failed" have their own icons, and every other
    // status gets the clock. The badge and the status text share the colour from statusColour.
    MessageTile(const Message& message, QWidget* parent) : QFrame(parent) {
        setObjectName(QStringLiteral("recentMessage"));
        setProperty("card", true);
        setProperty("messageId", message.id);
        const QColor colour = statusColour(message.status);
        const QString icon =
            message.status == QLatin1String("delivered") ? QStringLiteral("check_circle")
            : message.status == QLatin1String("failed")  ? QStringLiteral("cancel_circle")
                                                         : QStringLiteral("clock");
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 16, 12);
        row->setSpacing(12);
        row->addWidget(new IconBadge(icon, colour, 42, 0.15, this));
        auto* middle = new QVBoxLayout;
        middle->setSpacing(2);
        auto* to = label(message.toPhone, QStringLiteral("messageTo"), this);
        to->setStyleSheet(QStringLiteral("font-weight: 700; color: %1; border: none;")
                              .arg(Theme::css(Theme::text)));
        // The text is first cut to 60 characters. m_full keeps that cut text, and resizeEvent
        // elides it further to the label's width.
        m_subtitle = label(cutText(message.text, 60), QStringLiteral("messageText"), this);
        m_subtitle->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::secondaryText)));
        m_subtitle->setMinimumWidth(0);
        // The Ignored policy and a zero minimum width let the label follow the tile's width
        // instead of forcing the tile wider; the elision then makes the text fit.
        m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        m_full = m_subtitle->text();
        setProperty("subtitle", m_full);
        middle->addWidget(to);
        middle->addWidget(m_subtitle);
        row->addLayout(middle, 1);
        auto* right = new QVBoxLayout;
        right->setSpacing(2);
        auto* status = label(message.statusLabel(), QStringLiteral("messageStatus"), this);
        status->setAlignment(Qt::AlignRight);
        status->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 700; font-size: 9pt; border: none;")
                .arg(Theme::css(colour)));
        auto* time = label(formatDateTime(message.createdAt), QStringLiteral("messageTime"), this);
        time->setAlignment(Qt::AlignRight);
        time->setStyleSheet(QStringLiteral("color: %1; font-size: 8.5pt; border: none;")
                                .arg(Theme::css(Theme::muted)));
        right->addWidget(status);
        right->addWidget(time);
        row->addLayout(right);
    }
    // The subtitle as set, before it is shortened to fit.
    QString subtitle() const { return m_full; }

protected:
    // Eliding from m_full rather than from the label's current text lets the text grow back when
    // the tile widens.
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        m_subtitle->setText(
            m_subtitle->fontMetrics().elidedText(m_full, Qt::ElideRight, m_subtitle->width()));
    }

private:
    QLabel* m_subtitle;
    QString m_full;
};

}  // namespace

// Delegates with Activity::chart, so this constructor always fetches and shows the activity chart.
DashboardScreen::DashboardScreen(SessionService& session, RealtimeService& realtime,
                                 QWidget* parent)
    : DashboardScreen(session, realtime, Activity::chart, parent) {}

// The gate turns every request into a call to _load(quiet). Pull-to-refresh asks the gate for a
// visible reload and waits until it ends.
DashboardScreen::DashboardScreen(SessionService& session, RealtimeService& realtime,
                                 Activity activity, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_showActivity(activity),
      m_reloads(new ReloadGate([this](bool quiet) { return _load(quiet); }, this)),
      m_header(new PageHeader(QString(), this)),
      m_body(new QStackedWidget(this)),
      m_area(new QScrollArea(this)),
      m_pull(new PullToRefresh(m_area, this, [this] { return m_reloads->requestAndWait(false); })) {
    setObjectName(QStringLiteral("DashboardScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_body, 1);
    // The refresh button goes through m_pull rather than the gate directly, taking the same path
    // as a pull.
    m_header->addAction(QStringLiteral("refreshButton"), QStringLiteral("refresh"),
                        QStringLiteral("Actualiser"), [this] { m_pull->refresh(); });
    m_area->setObjectName(QStringLiteral("dashboardScroll"));
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);

    auto* spinnerPage = new QWidget(m_body);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new ProgressRing(36, 3.5, Theme::brand, spinnerPage), 0,
                             Qt::AlignCenter);
    auto* errorLabel = new QLabel(m_body);
    errorLabel->setTextFormat(Qt::PlainText);
    errorLabel->setObjectName(QStringLiteral("dashboardError"));
    errorLabel->setAlignment(Qt::AlignCenter);
    errorLabel->setWordWrap(true);
    errorLabel->setStyleSheet(
        QStringLiteral("color: %1; padding: 24px;").arg(Theme::css(Theme::failure)));
    // _buildBody relies on this order: 0 spinner, 1 error label, 2 scroll area.
    m_body->addWidget(spinnerPage);
    m_body->addWidget(errorLabel);
    m_body->addWidget(m_area);

    // The handle is kept so the destructor can remove the listener; otherwise the callback, which
    // captures this, could run after the screen is gone.
    m_listener = m_realtime.addListener([this] { _onRealtime(); });
    // With no data yet, this first build shows the spinner before the first load.
    _buildBody();
    m_reloads->request(false);
}

DashboardScreen::~DashboardScreen() {
    m_realtime.removeListener(m_listener);
}

// Realtime events ask for a quiet reload: no spinner, and the content is rebuilt in place when the
// data arrives.
void DashboardScreen::_onRealtime() {
    m_reloads->request(true);
}

// A quiet load leaves the current page on show. A visible one marks loading first, which shows the
// spinner only while there is no data yet.
QCoro::Task<> DashboardScreen::_load(bool quiet) {
    QPointer<DashboardScreen> self(this);
    if (!quiet) {
        _loading = true;
        _buildBody();
    }
    // Both requests go at once.
    auto load = loadPage<DashboardData>(m_session.api(), QStringLiteral("/dashboard"),
                                        &DashboardData::fromJson,
                                        QStringLiteral("Impossible de charger le tableau de bord"));
    // The daily series is fetched only in chart mode; otherwise daily stays empty and is skipped
    // below.
    std::optional<QCoro::Task<PageLoad<QList<DailyActivity>>>> daily;
    if (m_showActivity == Activity::chart)
        daily = loadPage<QList<DailyActivity>>(
            m_session.api(), QStringLiteral("/dashboard/daily?days=30"),
            [](const QJsonValue& answer) {
                return readList<DailyActivity>(answer, QStringLiteral("days"));
            },
            QStringLiteral("Impossible de charger l’activité"));
    // The dashboard result is awaited first, then the daily one. The screen may be gone after
    // either await, hence a check after each.
    PageLoad<DashboardData> result = co_await std::move(load);
    if (!self) co_return;
    if (daily) {
        PageLoad<QList<DailyActivity>> days = co_await std::move(*daily);
        if (!self) co_return;
        // A failed daily load keeps the previous series and only records the error, so an earlier
        // chart stays on show.
        if (days.value) {
            _activity = std::move(days.value);
            _activityError.reset();
        } else {
            _activityError = days.error;
        }
    }
    // After a failed dashboard load, _data keeps its last value and _buildBody keeps building
    // content from it.
    _loading = false;
    if (result.value) {
        _data = std::move(*result.value);
        _error.reset();
    } else {
        _error = result.error;
    }
    _buildBody();
}

// The error text replaces the chart only when no series has ever loaded. With neither a series nor
// an error, the chart gets empty lists and shows its own empty message.
QWidget* DashboardScreen::_buildActivity(QWidget* parent) {
    if (!_activity && _activityError) {
        auto* error = label(*_activityError, QStringLiteral("activityError"), parent);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::failure)));
        return chartCard(QStringLiteral("activityCard"),
                         QStringLiteral("Activité des 30 derniers jours"), error, parent);
    }
    auto* chart = new DailyChart(QStringLiteral("activityChart"),
                                 QStringLiteral("Aucun envoi ces 30 derniers jours"), parent);
    QList<QDate> days;
    DailyChart::Series sent{QStringLiteral("Envoyés"), Theme::brand, DailyChart::Style::line, {}};
    DailyChart::Series delivered{
        QStringLiteral("Livrés"), Theme::success, DailyChart::Style::line, {}};
    DailyChart::Series failed{
        QStringLiteral("Échecs"), Theme::failure, DailyChart::Style::line, {}};
    // Each day adds one point: its date and its three counts go to the same position in the four
    // lists.
    for (const DailyActivity& day : _activity.value_or(QList<DailyActivity>())) {
        days.append(day.date);
        sent.values.append(day.sent);
        delivered.values.append(day.delivered);
        failed.values.append(day.failed);
    }
    chart->setData(days, {sent, delivered, failed});
    return chartCard(QStringLiteral("activityCard"),
                     QStringLiteral("Activité des 30 derniers jours"), chart, parent);
}

// The greeting is refreshed on every build, with an empty name when there is no user.
void DashboardScreen::_buildBody() {
    const auto& user = m_session.user();
    m_header->setTitle(QStringLiteral("Bonjour, ") + (user ? user->name : QString()));
    // The spinner and error pages apply only before the first successful load; after that, neither
    // a reload nor a failure hides the content.
    if (_loading && !_data) {
        m_body->setCurrentIndex(0);
        return;
    }
    if (_error && !_data) {
        static_cast<QLabel*>(m_body->widget(1))->setText(*_error);
        m_body->setCurrentIndex(1);
        return;
    }
    // A reload under way or failed leaves the last content as it is.
    if (!_data) return;
    // The content is rebuilt from scratch, so the scroll position is read before the swap and
    // restored after it, keeping the user where they were.
    const int scroll = m_area->verticalScrollBar()->value();
    m_area->setWidget(_buildContent(*_data));
    m_area->verticalScrollBar()->setValue(scroll);
    m_body->setCurrentIndex(2);
}

// Builds a new widget tree on every call; only the campaign board is carried over from one build
// to the next.
QWidget* DashboardScreen::_buildContent(const DashboardData& data) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("dashboardContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(Theme::pagePadding, Theme::pagePadding, Theme::pagePadding,
                              Theme::pagePadding);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    outer->addStretch(0);
    outer->addLayout(column, 1);
    outer->addStretch(0);
    content->setMaximumWidth(QWIDGETSIZE_MAX);

    // The balance.
    auto* balance = new GradientCard(QStringLiteral("balanceCard"), Theme::brand,
                                     Theme::balanceGradientEnd, Theme::cardRadius + 4, content);
    auto* balanceColumn = new QVBoxLayout(balance);
    balanceColumn->setContentsMargins(24, 22, 24, 22);
    balanceColumn->setSpacing(6);
    auto* caption = new QHBoxLayout;
    auto* wallet = new QLabel(balance);
    wallet->setPixmap(iconPixmap(QStringLiteral("wallet"), Theme::white, 20));
    auto* captionText =
        label(QStringLiteral("SOLDE DISPONIBLE"), QStringLiteral("balanceCaption"), balance);
    captionText->setStyleSheet(
        QStringLiteral("color: rgba(255, 255, 255, 0.9); font-weight: 600; letter-spacing: 1px;"));
    caption->addWidget(wallet);
    caption->addWidget(captionText);
    caption->addStretch(1);
    // The large figure is usableCredits followed by "SMS", for example "250 SMS".
    auto* amount = label(QStringLiteral("%1 SMS").arg(data.usableCredits()),
                         QStringLiteral("balanceValue"), balance);
    QFont huge = amount->font();
    huge.setPointSizeF(30);
    huge.setBold(true);
    amount->setFont(huge);
    amount->setStyleSheet(QStringLiteral("color: white;"));
    auto* sub =
        label(QStringLiteral("crédits de messagerie"), QStringLiteral("balanceSubtitle"), balance);
    sub->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.85);"));
    balanceColumn->addLayout(caption);
    balanceColumn->addWidget(amount);
    balanceColumn->addWidget(sub);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    // The validity chip appears only when daysLeft holds a value.
    if (const auto days = data.daysLeft()) actions->addWidget(new ValidityChip(*days, balance));
    actions->addStretch(1);
    // Admins get a button to the admin console, every other user a top-up button. Both push their
    // screen only if a Navigator is found from this widget.
    if (m_session.isAdmin()) {
        auto* console = new QPushButton(themedIcon(QStringLiteral("shield"), Theme::white, 18),
                                        QStringLiteral("Console admin"), balance);
        console->setObjectName(QStringLiteral("adminConsoleChip"));
        console->setCursor(Qt::PointingHandCursor);
        console->setStyleSheet(QStringLiteral(
            "QPushButton { background: rgba(255, 255, 255, 0.22); color: white; border: none;"
            " border-radius: 16px; padding: 7px 14px; font-weight: 600; }"
            "QPushButton:hover, QPushButton:focus { background: rgba(255, 255, 255, 0.32); }"));
        connect(console, &QPushButton::clicked, this, [this] {
            if (Navigator* n = Navigator::of(this))
                n->push(new AdminHomeScreen(m_session, m_realtime));
        });
        actions->addWidget(console);
    } else {
        auto* topup = new QPushButton(QStringLiteral("Recharger"), balance);
        topup->setObjectName(QStringLiteral("topupButton"));
        topup->setCursor(Qt::PointingHandCursor);
        topup->setStyleSheet(
            QStringLiteral(
                "QPushButton { background: white; color: %1; border: none; border-radius: 12px;"
                " padding: 9px 18px; font-weight: 700; }"
                "QPushButton:hover, QPushButton:focus { background: %2; }")
                .arg(Theme::css(Theme::brand), Theme::css(Theme::brandTint)));
        connect(topup, &QPushButton::clicked, this, [this] {
            if (Navigator* n = Navigator::of(this)) n->push(new TopupScreen(m_session));
        });
        actions->addWidget(topup);
    }
    balanceColumn->addSpacing(6);
    balanceColumn->addLayout(actions);
    column->addWidget(balance);

    // The counters, two rows of two.
    struct Stat {
        const char* objectName;
        const char* icon;
        const char* caption;
        qint64 value;
        QColor colour;
    };
    const Stat stats[] = {
        {"statSent", "send", "Envoyés", data.totalSent, Theme::brand},
        {"statDelivered", "check_circle", "Livrés", data.delivered, Theme::success},
        {"statInFlight", "clock", "En vol", data.inFlight, Theme::brand},
        {"statFailed", "error", "Échecs", data.failed, Theme::failure},
    };
    // Two rows of two: stats[row * 2 + i] gives indices 0 and 1, then 2 and 3, so row 1, column 0
    // is "En vol". The captions hold accented text and are read with fromUtf8; the object names
    // and icon names are read with fromLatin1.
    for (int row = 0; row < 2; ++row) {
        auto* line = new QHBoxLayout;
        line->setSpacing(16);
        for (int i = 0; i < 2; ++i) {
            const Stat& s = stats[row * 2 + i];
            line->addWidget(
                new StatCard(QString::fromLatin1(s.objectName), QString::fromLatin1(s.icon),
                             QString::fromUtf8(s.caption), s.value, s.colour, content),
                1);
        }
        column->addLayout(line);
    }

    // The chart card is added only in chart mode, matching the fetch made in _load.
    if (m_showActivity == Activity::chart) column->addWidget(_buildActivity(content));

    // The latest messages.
    auto* heading = new QHBoxLayout;
    auto* title =
        label(QStringLiteral("Derniers messages"), QStringLiteral("recentHeading"), content);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    title->setFont(bold);
    auto* seeAll = new QPushButton(QStringLiteral("Tout voir"), content);
    seeAll->setObjectName(QStringLiteral("seeAllButton"));
    seeAll->setFlat(true);
    seeAll->setCursor(Qt::PointingHandCursor);
    seeAll->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; font-weight: 600; border: none; padding: 4px 8px; }"
            "QPushButton:hover, QPushButton:focus { text-decoration: underline; }")
            .arg(Theme::css(Theme::brandDark)));
    connect(seeAll, &QPushButton::clicked, this, [this] {
        if (Navigator* n = Navigator::of(this))
            n->push(new HistoryScreen(m_session, m_realtime, HistoryScreen::Presentation::pushed));
    });
    heading->addWidget(title);
    heading->addStretch(1);
    heading->addWidget(seeAll);
    column->addSpacing(4);
    column->addLayout(heading);
    // The board is created only once. Adding it to the new column moves it into the new content
    // before the scroll area replaces the old content, so the same board is reused across
    // rebuilds.
    if (!m_board) m_board = new CampaignBoard(m_session, m_realtime, 3, content);
    column->addWidget(m_board);
    // With no recent messages a single muted card says so; otherwise there is one MessageTile per
    // message, in the order received.
    if (data.recentMessages.isEmpty()) {
        auto* empty = new QFrame(content);
        empty->setProperty("card", true);
        auto* emptyLayout = new QVBoxLayout(empty);
        emptyLayout->setContentsMargins(18, 18, 18, 18);
        auto* text = label(QStringLiteral("Aucun message envoyé pour le moment."),
                           QStringLiteral("noRecentMessages"), empty);
        text->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::muted)));
        emptyLayout->addWidget(text);
        column->addWidget(empty);
    } else {
        for (const Message& message : data.recentMessages)
            column->addWidget(new MessageTile(message, content));
    }
    // The closing stretch keeps the tiles at the top when the page is taller than its content.
    column->addStretch(1);
    return content;
}
