/*
 * Builds the administrator dashboard as a stacked widget whose page 0 is a spinner and page 1 a
 * scroll area holding either the counters and charts or a load error. Every reload goes through a
 * ReloadGate: the first one from the constructor, non-quiet ones from a pull on the scroll area,
 * and quiet ones on each "admin:stats" realtime event. _load fetches the stats and the 30-day
 * series together and stores them. _buildBody then picks what to show from _loading, _stats and
 * _error, and rebuilds the scroll content only when fresh stats arrived or the first load failed.
 */
#include "screens/admin_dashboard_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/daily_chart.h"
#include "ui/flow_layout.h"
#include "ui/gradient_card.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/progress_ring.h"
#include "ui/pull_to_refresh.h"
#include "ui/stat_card.h"
#include "ui/theme.h"
#include "utils/reload_gate.h"

namespace {

const QColor kGreen = Theme::success;       // #43A047
const QColor kBlue{0x1E, 0x88, 0xE5};       // #1E88E5
const QColor kRed = Theme::failure;         // #E53935
const QColor kTeal{0x00, 0x89, 0x7B};       // #00897B
const QColor kPurple{0xAB, 0x47, 0xBC};     // #AB47BC
const QColor kBrown{0x8D, 0x6E, 0x63};      // #8D6E63
const QColor kNearBlack{0x21, 0x21, 0x21};  // highlighted chip text

// Plain-text format keeps server-supplied strings, such as error messages, from being read as rich
// text; the object name lets style sheets and name lookups find the label.
QLabel* label(const QString& text, const QString& objectName, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(objectName);
    return l;
}

// A pill of the platform card: white with near-black text when highlighted, else translucent.
class HeaderChip : public QWidget {
public:
    HeaderChip(const QString& objectName, const QString& icon, const QString& text,
               bool highlighted, QWidget* parent)
        : QWidget(parent) {
        setObjectName(objectName);
        setProperty("highlighted", highlighted);
        // Without WA_StyledBackground a plain QWidget does not paint the background its style
        // sheet sets, so the pill's fill and rounded corners would not appear.
        setAttribute(Qt::WA_StyledBackground);
        // One colour feeds both the icon tint and the text, so a highlighted chip reads dark on
        // white and any other chip reads white on its translucent fill.
        const QColor foreground = highlighted ? kNearBlack : Theme::white;
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 12, 5);
        row->setSpacing(6);
        auto* iconLabel = new QLabel(this);
        iconLabel->setPixmap(iconPixmap(icon, foreground, 16));
        auto* textLabel = label(text, QStringLiteral("chipText"), this);
        textLabel->setStyleSheet(QStringLiteral("color: %1; font-weight: 600; font-size: 9pt;"
                                                " background: transparent;")
                                     .arg(Theme::css(foreground)));
        row->addWidget(iconLabel);
        row->addWidget(textLabel);
        // The selector names this chip's own object name, so the background and radius apply to
        // the chip alone and not to the labels inside it.
        setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: 14px; }")
                          .arg(objectName, highlighted ? QStringLiteral("white")
                                                       : QStringLiteral("rgba(255,255,255,0.24)")));
    }
};

// A card leading to a moderation page: the icon and the count on top, the label, and whether
// anything waits.
class QuickAction : public QFrame {
public:
    QuickAction(const QString& objectName, const QString& icon, const QString& caption,
                qint64 count, const QColor& colour, std::function<void()> action, QWidget* parent)
        : QFrame(parent), m_action(std::move(action)) {
        setObjectName(objectName);
        setProperty("card", true);
        setCursor(Qt::PointingHandCursor);
        // StrongFocus lets the card take focus by Tab or click; the :focus rule above outlines it
        // in the card's colour, and keyPressEvent turns keys into activation.
        setFocusPolicy(Qt::StrongFocus);
        setStyleSheet(QStringLiteral("QFrame#%1 { border-radius: 16px; }"
                                     "QFrame#%1:focus { border: 2px solid %2; }")
                          .arg(objectName, Theme::css(colour)));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(18, 16, 18, 16);
        column->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* iconLabel = new QLabel(this);
        iconLabel->setPixmap(iconPixmap(icon, colour, 26));
        // Only a positive count means work is waiting. Then the number sits on a pill of the
        // card's colour at 0.12 opacity, e.g. 4 pending top-ups show a green number on pale green.
        // Zero shows the border colour with muted text, and the state line reads "aucune en
        // attente".
        const bool waiting = count > 0;
        QColor pill = colour;
        pill.setAlphaF(0.12);
        auto* number = label(QString::number(count), QStringLiteral("actionCount"), this);
        number->setStyleSheet(
            QStringLiteral("background: %1; color: %2; font-weight: 700; border-radius: 10px;"
                           " padding: 2px 10px; border: none;")
                .arg(waiting ? QStringLiteral("rgba(%1,%2,%3,0.12)")
                                   .arg(colour.red())
                                   .arg(colour.green())
                                   .arg(colour.blue())
                             : Theme::css(Theme::border),
                     Theme::css(waiting ? colour : Theme::muted)));
        top->addWidget(iconLabel);
        top->addStretch(1);
        top->addWidget(number);
        auto* title = label(caption, QStringLiteral("actionLabel"), this);
        title->setStyleSheet(QStringLiteral("font-weight: 600; border: none; color: %1;")
                                 .arg(Theme::css(Theme::text)));
        auto* state =
            label(waiting ? QStringLiteral("à traiter") : QStringLiteral("aucune en attente"),
                  QStringLiteral("actionState"), this);
        state->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt; border: none;")
                                 .arg(Theme::css(Theme::muted)));
        column->addLayout(top);
        column->addWidget(title);
        column->addWidget(state);
        // The accessible name joins caption and count, e.g. "Expéditeurs : 3", so assistive tools
        // hear the pending number without reading the pill.
        setAccessibleName(caption + QStringLiteral(" : ") + QString::number(count));
    }

protected:
    // Fires only when the left button is released inside the card, so pressing and then dragging
    // off the card cancels the action.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_action();
    }
    // Space, Return and Enter activate the card like a click; every other key is handed to QFrame
    // so ordinary key handling still happens.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter)
            m_action();
        else
            QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_action;
};

}  // namespace

// Members are built in declaration order, so m_area exists before m_pull attaches to it. Both the
// gate's lambda and the pull's lambda capture this and so never outlive the screen's own children.
AdminDashboardScreen::AdminDashboardScreen(SessionService& session, RealtimeService& realtime,
                                           std::function<void(int)> onNavigate, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_onNavigate(std::move(onNavigate)),
      m_reloads(new ReloadGate([this](bool quiet) { return _load(quiet); }, this)),
      m_body(new QStackedWidget(this)),
      m_area(new QScrollArea(this)),
      m_pull(new PullToRefresh(m_area, this, [this] { return m_reloads->requestAndWait(false); })) {
    setObjectName(QStringLiteral("AdminDashboardScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_body);
    m_area->setObjectName(QStringLiteral("adminDashboardScroll"));
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
    auto* spinnerPage = new QWidget(m_body);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new ProgressRing(36, 3.5, Theme::brand, spinnerPage), 0,
                             Qt::AlignCenter);
    // Page 0 is the spinner and page 1 the scroll area; _buildBody switches between them by these
    // two indexes.
    m_body->addWidget(spinnerPage);
    m_body->addWidget(m_area);
    m_realtime.addEventHandler(RealtimeHandler::of(this, &AdminDashboardScreen::_onRealtimeEvent));
    // At this point _loading is true and no stats exist, so the spinner page shows until the first
    // load ends.
    _buildBody();
    m_reloads->request(false);
}

AdminDashboardScreen::~AdminDashboardScreen() {
    // Removes the handler built the same way as in the constructor, so realtime events stop
    // reaching this screen once it is destroyed.
    m_realtime.removeEventHandler(
        RealtimeHandler::of(this, &AdminDashboardScreen::_onRealtimeEvent));
}

void AdminDashboardScreen::_onRealtimeEvent(RealtimeEvent event, const QJsonObject&) {
    // Other events are ignored. A quiet reload leaves the current page in place while the new
    // figures load.
    if (event == RealtimeEvent::adminStats) m_reloads->request(true);
}

QCoro::Task<> AdminDashboardScreen::_load(bool quiet) {
    // After each co_await the guard tells whether the screen was destroyed meanwhile, so nothing
    // touches its members after that.
    QPointer<AdminDashboardScreen> self(this);
    // A quiet reload neither flags loading nor rebuilds up front, so nothing on screen changes
    // until the answers arrive.
    if (!quiet) {
        _loading = true;
        _buildBody();
    }
    // Both requests go at once.
    auto load = loadPage<AdminStats>(
        m_session.api(), QStringLiteral("/admin/stats"),
        // "stats" that is not an object is refused (FormatError) like any unreadable answer.
        [](const QJsonValue& answer) {
            return AdminStats::fromJson(answer.toObject().value(QStringLiteral("stats")));
        },
        QStringLiteral("Impossible de charger les statistiques"));
    auto daily = loadPage<QList<PlatformDay>>(
        m_session.api(), QStringLiteral("/admin/stats/daily?days=30"),
        [](const QJsonValue& answer) {
            return readList<PlatformDay>(answer, QStringLiteral("days"));
        },
        QStringLiteral("Impossible de charger l’activité"));
    PageLoad<AdminStats> result = co_await std::move(load);
    if (!self) co_return;
    PageLoad<QList<PlatformDay>> days = co_await std::move(daily);
    if (!self) co_return;
    // A failed daily series keeps the previous _days and only records the error. Charts from an
    // earlier load therefore stay up, and _addCharts shows the error only when no series was ever
    // loaded.
    if (days.value) {
        _days = std::move(days.value);
        _daysError.reset();
    } else {
        _daysError = days.error;
    }
    // _loading drops before the stats result is examined, so _buildBody below either shows new
    // content or, when there are still no stats, the error page.
    _loading = false;
    // A failed stats load keeps the previous _stats. With stats present and _error set, _buildBody
    // skips the rebuild, so the last counters remain.
    if (result.value) {
        _stats = std::move(*result.value);
        _error.reset();
    } else {
        _error = result.error;
    }
    _buildBody();
}

void AdminDashboardScreen::_buildBody() {
    // Loading with nothing yet to show: switch to the spinner and stop.
    if (_loading && !_stats) {
        m_body->setCurrentIndex(0);
        return;
    }
    // A reload under way or failed leaves the last counters on screen (only a successful load
    // sets them, and it rebuilds the content).
    if (_stats && (_loading || _error)) return;
    // The scroll position is read before setWidget replaces (and deletes) the old content, then
    // written back, so a quiet rebuild after a realtime event tries to keep the reader's place
    // instead of jumping to the top.
    const int scroll = m_area->verticalScrollBar()->value();
    if (_stats) {
        m_area->setWidget(_buildContent(*_stats));
    } else {
        // The first load failed: the error, which can be pulled to retry.
        auto* failed = new QWidget;
        failed->setObjectName(QStringLiteral("adminDashboardFailed"));
        auto* column = new QVBoxLayout(failed);
        column->addStretch(1);
        auto* icon = new QLabel(failed);
        icon->setPixmap(iconPixmap(QStringLiteral("cloud_off"), Theme::muted, 56));
        icon->setAlignment(Qt::AlignCenter);
        auto* text =
            label(_error.value_or(QString()), QStringLiteral("adminDashboardError"), failed);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        text->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::failure)));
        column->addWidget(icon);
        column->addWidget(text);
        column->addStretch(1);
        m_area->setWidget(failed);
    }
    m_area->verticalScrollBar()->setValue(scroll);
    m_body->setCurrentIndex(1);
}

QWidget* AdminDashboardScreen::_buildContent(const AdminStats& s) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("adminDashboardContent"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(Theme::pagePadding, Theme::pagePadding, Theme::pagePadding,
                              Theme::pagePadding);
    auto* column = new QVBoxLayout;
    column->setSpacing(16);
    outer->addLayout(column, 1);

    // The platform card.
    auto* header = new GradientCard(QStringLiteral("platformCard"), Theme::brand, Theme::secondary,
                                    20, content);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(24, 22, 24, 22);
    headerColumn->setSpacing(6);
    auto* caption = new QHBoxLayout;
    auto* insights = new QLabel(header);
    insights->setPixmap(iconPixmap(QStringLiteral("insights"), Theme::white, 20));
    auto* captionText =
        label(QStringLiteral("PLATEFORME"), QStringLiteral("platformCaption"), header);
    captionText->setStyleSheet(
        QStringLiteral("color: white; font-weight: 600; font-size: 9pt; letter-spacing: 2px;"));
    caption->addWidget(insights);
    caption->addWidget(captionText);
    caption->addStretch(1);
    // The headline counts come straight from the stats: clients, then messages sent and delivered
    // on one line.
    auto* clients = label(QString::number(s.clients) + QStringLiteral(" clients"),
                          QStringLiteral("platformClients"), header);
    QFont huge = clients->font();
    huge.setPointSizeF(26);
    huge.setBold(true);
    clients->setFont(huge);
    clients->setStyleSheet(QStringLiteral("color: white;"));
    auto* sent = label(QString::number(s.messages) + QStringLiteral(" SMS envoyés — ") +
                           QString::number(s.delivered) + QStringLiteral(" livrés"),
                       QStringLiteral("platformMessages"), header);
    sent->setStyleSheet(QStringLiteral("color: white;"));
    auto* chips = new QWidget(header);
    auto* flow = new FlowLayout(chips, 8);
    flow->setContentsMargins(0, 6, 0, 0);
    // The two pending chips are highlighted only when their count is above zero; the credits chip
    // is passed false and never is.
    flow->addWidget(
        new HeaderChip(QStringLiteral("chipSenders"), QStringLiteral("badge"),
                       QString::number(s.pendingSenders) + QStringLiteral(" expéditeur(s)"),
                       s.pendingSenders > 0, chips));
    flow->addWidget(
        new HeaderChip(QStringLiteral("chipTopups"), QStringLiteral("payments"),
                       QString::number(s.pendingTopups) + QStringLiteral(" rechargement(s)"),
                       s.pendingTopups > 0, chips));
    flow->addWidget(new HeaderChip(QStringLiteral("chipCredits"), QStringLiteral("verified"),
                                   QString::number(s.totalCredits) + QStringLiteral(" crédits"),
                                   false, chips));
    headerColumn->addLayout(caption);
    headerColumn->addWidget(clients);
    headerColumn->addWidget(sent);
    headerColumn->addWidget(chips);
    column->addWidget(header);

    // The work waiting.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    // Each card, when clicked or activated by key, passes its fixed index to the navigation
    // callback; both cards get stretch 1, so they share the row equally.
    actions->addWidget(
        new QuickAction(
            QStringLiteral("quickSenders"), QStringLiteral("badge"), QStringLiteral("Expéditeurs"),
            s.pendingSenders, Theme::brand, [this] { m_onNavigate(2); }, content),
        1);
    actions->addWidget(new QuickAction(
                           QStringLiteral("quickTopups"), QStringLiteral("payments"),
                           QStringLiteral("Rechargements"), s.pendingTopups, kGreen,
                           [this] { m_onNavigate(3); }, content),
                       1);
    column->addLayout(actions);

    auto* heading = label(QStringLiteral("Statistiques"), QStringLiteral("statsHeading"), content);
    QFont bold = heading->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    heading->setFont(bold);
    column->addSpacing(4);
    column->addWidget(heading);

    struct Stat {
        const char* objectName;
        const char* icon;
        const char* caption;
        qint64 value;
        QColor colour;
    };
    // Ten entries, read two per row by the loop below. Two of them are derived: "Non livrés" is
    // messages minus delivered (120 sent, 95 delivered gives 25), and "En attente" is pending
    // senders plus pending top-ups (3 + 2 gives 5).
    const Stat stats[] = {
        {"statClients", "group", "Clients", s.clients, Theme::brand},
        {"statSent", "send", "SMS envoyés", s.messages, kBlue},
        {"statDelivered", "check_circle", "Livrés", s.delivered, kGreen},
        {"statUndelivered", "error", "Non livrés", s.messages - s.delivered, kRed},
        {"statSenders", "badge", "Expéditeurs", s.pendingSenders, Theme::brand},
        {"statTopups", "payments", "Rechargements", s.pendingTopups, kTeal},
        {"statCredits", "verified", "Crédits totaux", s.totalCredits, kPurple},
        {"statPending", "hourglass", "En attente", s.pendingSenders + s.pendingTopups, kBrown},
        {"statRepliesToday", "reply", "Réponses aujourd’hui", s.repliesToday, kBlue},
        {"statOptOutsToday", "block", "Désinscriptions aujourd’hui", s.optOutsToday, kRed},
    };
    // Five rows of two cover exactly the ten entries, so the row bound has to stay at half the
    // array's length whenever an entry is added or removed.
    for (int row = 0; row < 5; ++row) {
        auto* line = new QHBoxLayout;
        line->setSpacing(16);
        for (int i = 0; i < 2; ++i) {
            const Stat& stat = stats[row * 2 + i];
            line->addWidget(
                new StatCard(QString::fromLatin1(stat.objectName), QString::fromLatin1(stat.icon),
                             QString::fromUtf8(stat.caption), stat.value, stat.colour, content),
                1);
        }
        column->addLayout(line);
    }
    // The charts go between the stat grid and the footnote; _addCharts appends to the same column.
    _addCharts(column, content);
    auto* footnote = label(QStringLiteral("Les compteurs se mettent à jour automatiquement en "
                                          "temps réel lorsque les clients envoient des demandes."),
                           QStringLiteral("statsFootnote"), content);
    footnote->setAlignment(Qt::AlignCenter);
    footnote->setWordWrap(true);
    footnote->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
    column->addWidget(footnote);
    column->addStretch(1);
    return content;
}

void AdminDashboardScreen::_addCharts(QVBoxLayout* column, QWidget* content) {
    const QString activityTitle = QStringLiteral("Activité de la plateforme — 30 derniers jours");
    const QString creditsTitle = QStringLiteral("Crédits vendus — 30 derniers jours");
    // The error replaces the charts only when no series is held. In that case a single activity
    // card carries the message, and the credits card is left out.
    if (!_days && _daysError) {
        auto* error = label(*_daysError, QStringLiteral("platformActivityError"), content);
        error->setWordWrap(true);
        error->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(kRed)));
        column->addWidget(
            chartCard(QStringLiteral("platformActivityCard"), activityTitle, error, content));
        return;
    }
    QList<QDate> dates;
    DailyChart::Series sent{QStringLiteral("Envoyés"), kBlue, DailyChart::Style::line, {}};
    DailyChart::Series delivered{QStringLiteral("Livrés"), kGreen, DailyChart::Style::line, {}};
    DailyChart::Series failed{QStringLiteral("Échecs"), kRed, DailyChart::Style::line, {}};
    DailyChart::Series credits{
        QStringLiteral("Crédits vendus"), kPurple, DailyChart::Style::bars, {}};
    // The dates and every series are filled in the same pass, so index i of each list belongs to
    // the same day. With no series and no error, all lists stay empty.
    for (const PlatformDay& day : _days.value_or(QList<PlatformDay>())) {
        dates.append(day.date);
        sent.values.append(day.sent);
        delivered.values.append(day.delivered);
        failed.values.append(day.failed);
        credits.values.append(day.creditsSold);
    }
    auto* activity = new DailyChart(QStringLiteral("platformActivityChart"),
                                    QStringLiteral("Aucun envoi ces 30 derniers jours"), content);
    // The activity chart overlays the sent, delivered and failed line series on the shared dates,
    // while the credits chart draws its single series as bars.
    activity->setData(dates, {sent, delivered, failed});
    auto* sold = new DailyChart(QStringLiteral("creditsSoldChart"),
                                QStringLiteral("Aucun rechargement approuvé ces 30 derniers jours"),
                                content);
    sold->setData(dates, {credits});
    column->addSpacing(4);
    column->addWidget(
        chartCard(QStringLiteral("platformActivityCard"), activityTitle, activity, content));
    column->addWidget(chartCard(QStringLiteral("creditsSoldCard"), creditsTitle, sold, content));
}
