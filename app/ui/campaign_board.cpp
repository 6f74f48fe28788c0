/*
 * Shows live progress cards for SMS campaigns. CampaignBoard keeps _tracked, newest first, pairing
 * each campaign with a CampaignPace fed one sample per update, timed by m_clock. It fills the list
 * once from the API through _load() and then from campaign-progress events; _wanted decides which
 * campaigns enter it. _redraw drops closed campaigns, adds or removes CampaignCard widgets to
 * match min(tracked, maxCards) and hands each card its campaign and pace by position. The ids the
 * user closed sit in one function-local set that every board reads.
 */
#include "ui/campaign_board.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/elided_label.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/date_time.h"
#include "utils/formatters.h"

namespace {

// The cards the user closed, for the session: closed on one page, closed on every page.
QSet<qint64>& closedCards() {
    // A function-local static, so it is shared by every board in the process and is never emptied
    // here.
    static QSet<qint64> closed;
    return closed;
}

QString number(qint64 value) {
    // French digit grouping, so 12000 shows with a space between its thousands.
    static const QLocale french(QLocale::French, QLocale::France);
    return french.toString(value);
}

// One bar, left to right: delivered, failed, uncertain, on their way (taken by the operator),
// and the track behind for the messages still waiting in the queue.
class CampaignBar : public QWidget {
public:
    explicit CampaignBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("campaignBar"));
        setFixedHeight(12);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void set(const Campaign& c) {
        m_campaign = c;
        setAccessibleName(QStringLiteral("%1 livrés, %2 échecs, %3 en attente sur %4")
                              .arg(c.delivered)
                              .arg(c.failed)
                              .arg(c.waiting())
                              .arg(c.recipients));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A half-pixel inset keeps the antialiased edge inside the widget; with a 12 px height the
        // radius of 5.5 makes a pill.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const qreal radius = area.height() / 2;
        QPainterPath track;
        track.addRoundedRect(area, radius, radius);
        p.fillPath(track, Theme::border);
        // A campaign with zero recipients divides by 1 instead of 0.
        const qint64 total = std::max<qint64>(1, m_campaign.recipients);
        // Segments are clipped to the rounded track, so the first and last take its round ends.
        p.setClipPath(track);
        qreal x = area.left();
        const struct {
            qint64 count;
            QColor colour;
        } parts[] = {{m_campaign.delivered, Theme::success},
                     {m_campaign.failed, Theme::failure},
                     {m_campaign.uncertain, Theme::statusOther},
                     {m_campaign.sent, Theme::brandLight}};
        for (const auto& part : parts) {
            // Each width is proportional to its count: 250 delivered of 1000 on a 300 px bar gives
            // 75 px. Whatever is left after the four segments shows the track colour, the messages
            // still waiting.
            const qreal width = area.width() * qreal(part.count) / qreal(total);
            p.fillRect(QRectF(x, area.top(), width, area.height()), part.colour);
            x += width;
        }
    }

private:
    Campaign m_campaign;
};

// A coloured dot and its figure ("● 120 livrés").
QString legend(const QColor& colour, const QString& text) {
    // The dot alone carries the colour, and a no-break space keeps it with its figure; the label
    // renders this as rich text.
    return QStringLiteral("<span style=\"color:%1\">●</span>&nbsp;%2")
        .arg(Theme::css(colour), text);
}

}  // namespace

CampaignCard::CampaignCard(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("campaignCard"));
    setProperty("card", true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 10, 14);
    column->setSpacing(8);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new IconBadge(QStringLiteral("send"), Theme::brand, 40, 0.15, this), 0,
                   Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    m_title = new ElidedLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("campaignTitle"));
    m_title->setStyleSheet(
        QStringLiteral("font-weight: 700; color: %1; border: none;").arg(Theme::css(Theme::text)));
    m_subtitle = tileLabel(
        QString(), QStringLiteral("campaignSubtitle"),
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::secondaryText)), this);
    words->addWidget(m_title);
    words->addWidget(m_subtitle);
    top->addLayout(words, 1);
    m_percent = tileLabel(QString(), QStringLiteral("campaignPercent"),
                          QStringLiteral("font-weight: 800; font-size: 17pt; color: %1;")
                              .arg(Theme::css(Theme::brandDark)),
                          this);
    m_done = tileLabel(
        QStringLiteral("Terminé"), QStringLiteral("campaignDone"),
        QStringLiteral("background: %1; color: %2; font-weight: 700; "
                       "border-radius: 11px; padding: 3px 12px;")
            .arg(Theme::css(Theme::successContainer), Theme::css(Theme::onSuccessContainer)),
        this);
    top->addWidget(m_percent, 0, Qt::AlignTop);
    top->addWidget(m_done, 0, Qt::AlignTop);
    m_dismiss = tileIconButton(
        QStringLiteral("campaignDismiss"), QStringLiteral("close"), Theme::muted,
        QStringLiteral("Fermer"), [this] { Q_EMIT dismissed(m_campaign.id); }, this);
    top->addWidget(m_dismiss, 0, Qt::AlignTop);
    column->addLayout(top);

    m_bar = new CampaignBar(this);
    column->addWidget(m_bar);

    auto* bottom = new QHBoxLayout;
    m_figures = new QLabel(this);
    m_figures->setObjectName(QStringLiteral("campaignFigures"));
    m_figures->setTextFormat(Qt::RichText);
    m_figures->setStyleSheet(QStringLiteral("color: %1; font-size: 9pt; border: none;")
                                 .arg(Theme::css(Theme::secondaryText)));
    m_pace = tileLabel(
        QString(), QStringLiteral("campaignPace"),
        QStringLiteral("color: %1; font-size: 9pt; font-weight: 600;").arg(Theme::css(Theme::text)),
        this);
    m_pace->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    bottom->addWidget(m_figures, 1);
    bottom->addWidget(m_pace);
    column->addLayout(bottom);
}

void CampaignCard::setCampaign(const Campaign& c, const CampaignPace& pace) {
    m_campaign = c;
    const bool finished = c.isFinished();
    // simplified() folds line breaks and runs of spaces so the text fits one elided line.
    m_title->setFullText(c.text.simplified());
    QString when = formatDateTime(c.sendAt.value_or(c.createdAt));
    // Drops the last ':' and what follows, e.g. "14:05:33" becomes "14:05"; with no ':' left(-1)
    // keeps the whole text.
    when = when.left(when.lastIndexOf(u':'));  // to the minute
    m_subtitle->setText(
        QStringLiteral("%1 destinataires · %2 %3")
            .arg(number(c.recipients),
                 c.sendAt ? QStringLiteral("programmé le") : QStringLiteral("envoyé le"), when));
    // Opted-out recipients count as settled for the percentage, but they have no segment on the
    // bar.
    const qint64 settled = c.delivered + c.failed + c.uncertain + c.optedOut;
    // Integer division rounds down: 650 settled of 1000 shows "65 %".
    const qint64 percent = c.recipients > 0 ? settled * 100 / c.recipients : 0;
    m_percent->setText(QStringLiteral("%1 %").arg(percent));
    // The running percentage and the "Terminé" chip are never shown together.
    m_percent->setVisible(!finished);
    m_done->setVisible(finished);
    // m_bar is always the CampaignBar made in the constructor, so the cast holds.
    static_cast<CampaignBar*>(m_bar)->set(c);

    QStringList figures{legend(Theme::success, number(c.delivered) + QStringLiteral(" livrés")),
                        legend(Theme::failure, number(c.failed) + QStringLiteral(" échecs"))};
    // Uncertain messages appear only when there are some, and waiting ones only while the campaign
    // runs; opted-out recipients get no dot because they have no bar colour.
    if (c.uncertain > 0)
        figures.append(
            legend(Theme::statusOther, number(c.uncertain) + QStringLiteral(" incertains")));
    if (!finished)
        figures.append(
            legend(Theme::brandLight, number(c.waiting()) + QStringLiteral(" en attente")));
    if (c.optedOut > 0) figures.append(number(c.optedOut) + QStringLiteral(" désinscrits"));
    m_figures->setText(figures.join(QStringLiteral("&nbsp;&nbsp;&nbsp;")));

    QString paceText;
    if (finished) {
        // A finished campaign shows its delivered share instead of a pace: 940 of 1000 gives "94 %
        // livrés".
        paceText = QStringLiteral("%1 % livrés")
                       .arg(c.recipients > 0 ? c.delivered * 100 / c.recipients : 0);
    } else if (c.pending == 0) {
        paceText = QStringLiteral("En attente des accusés de réception");
    } else if (const auto perSecond = pace.perSecond(); perSecond && *perSecond > 0) {
        paceText = formatPace(*perSecond) + QStringLiteral(" · reste ") +
                   formatDuration(*pace.secondsLeft(c.pending));
    } else {
        // There is no usable rate yet, either none or zero.
        paceText = QStringLiteral("Calcul du débit…");
    }
    m_pace->setText(paceText);
    setAccessibleName(QStringLiteral("Campagne : ") + c.text);
}

CampaignBoard::CampaignBoard(SessionService& session, RealtimeService& realtime, int maxCards,
                             QWidget* parent)
    : QWidget(parent), m_session(session), m_realtime(realtime), m_maxCards(maxCards) {
    setObjectName(QStringLiteral("campaignBoard"));
    // Pace samples are timed in milliseconds since the board was built.
    m_clock.start();
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(10);
    // The board stays hidden until _redraw has at least one card to show.
    setVisible(false);
    // The same RealtimeHandler::of value is used to remove the handler in the destructor.
    m_realtime.addEventHandler(RealtimeHandler::of(this, &CampaignBoard::_onRealtimeEvent));
    // The coroutine is started but not awaited, so the constructor returns before the answer.
    _load();
}

CampaignBoard::~CampaignBoard() {
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &CampaignBoard::_onRealtimeEvent));
}

bool CampaignBoard::_wanted(const Campaign& c) const {
    // Excludes campaigns with fewer than 51 recipients, those the user closed and those not yet
    // started.
    if (c.recipients < minRecipients || closedCards().contains(c.id) || !c.hasStarted())
        return false;
    if (!c.isFinished()) return true;
    // Ended: shown while it was followed here, or when it began within the last hours.
    const bool followed = std::any_of(_tracked.begin(), _tracked.end(),
                                      [&c](const Tracked& t) { return t.campaign.id == c.id; });
    const auto began = parseDateTime(c.sendAt.value_or(c.createdAt));
    return followed ||
           (began && began->secsTo(QDateTime::currentDateTimeUtc()) < recentHours * 3600);
}

QCoro::Task<> CampaignBoard::_load() {
    QPointer<CampaignBoard> self(this);
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/sms/campaigns?limit=20"));
        // The board may have been destroyed during the request, so nothing member-related is
        // touched without it.
        if (!self) co_return;
        const QList<Campaign> campaigns = readList<Campaign>(answer, QStringLiteral("campaigns"));
        // Oldest first, so the newest ends on top; events that came meanwhile are newer.
        for (auto it = campaigns.crbegin(); it != campaigns.crend(); ++it) {
            // Campaigns an event brought in during the request are skipped, keeping their newer
            // figures.
            const bool known = std::any_of(_tracked.begin(), _tracked.end(), [&](const Tracked& t) {
                return t.campaign.id == it->id;
            });
            if (!known && _wanted(*it)) _track(*it);
        }
    } catch (...) {
        // Not reported: the page shows its own content without the cards.
        if (!self) co_return;
    }
    _loading = false;
    _redraw();
}

void CampaignBoard::_track(const Campaign& campaign) {
    Tracked tracked{campaign, {}};
    // The first pace sample, so the next update has a point to measure the rate from.
    tracked.pace.add(m_clock.elapsed(), campaign.handedOver());
    _tracked.prepend(std::move(tracked));
}

void CampaignBoard::_onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload) {
    if (event != RealtimeEvent::campaignProgress) return;
    Campaign campaign;
    try {
        campaign = Campaign::fromJson(payload);
    } catch (const FormatError&) {
        return;  // an event the records cannot read changes nothing
    }
    const auto it = std::find_if(_tracked.begin(), _tracked.end(),
                                 [&](const Tracked& t) { return t.campaign.id == campaign.id; });
    // A known campaign takes the new figures and a pace sample; an unknown one starts being
    // tracked only if wanted; any other event causes no redraw.
    if (it != _tracked.end()) {
        it->campaign = campaign;
        it->pace.add(m_clock.elapsed(), campaign.handedOver());
    } else if (_wanted(campaign)) {
        _track(campaign);
    } else {
        return;
    }
    _redraw();
}

QList<Campaign> CampaignBoard::shown() const {
    QList<Campaign> list;
    // Read from the cards, so campaigns tracked beyond maxCards are not included.
    for (const CampaignCard* card : m_cards) list.append(card->campaign());
    return list;
}

void CampaignBoard::_redraw() {
    // Campaigns tracked beyond maxCards stay in the list and move up when a shown card is closed.
    _tracked.removeIf([](const Tracked& t) { return closedCards().contains(t.campaign.id); });
    const qsizetype count = std::min<qsizetype>(_tracked.size(), m_maxCards);
    const bool changedCount = count != m_cards.size();
    while (m_cards.size() > count) m_cards.takeLast()->deleteLater();
    while (m_cards.size() < count) {
        auto* card = new CampaignCard(this);
        connect(card, &CampaignCard::dismissed, this, [this](qint64 id) {
            // The id goes into the shared set; other boards drop that campaign at their next
            // redraw.
            closedCards().insert(id);
            _redraw();
        });
        m_column->addWidget(card);
        m_cards.append(card);
    }
    for (qsizetype i = 0; i < count; ++i)
        m_cards[i]->setCampaign(_tracked[i].campaign, _tracked[i].pace);
    setVisible(count > 0);
    // Only a change in the number of cards emits; new figures on the same cards do not.
    if (changedCount) Q_EMIT changed();
}
