/*
 * Shows the history screen: the latest sent messages in a filterable list painted as cards, with
 * the campaigns on their way and the coming scheduled sends above it. Messages live in _messages.
 * MessageModel only refers to that list and emits reset, insert and change signals, which the
 * screen triggers after each edit; StatusFilter narrows the list by status, and HistoryTile paints
 * each row and animates status changes. _load and the realtime handler are the two writers of
 * _messages, and each ends with _buildList, which picks the spinner, error, list or empty page.
 * Scheduled sends follow a separate path through _loadScheduled, _setScheduled and
 * _redrawScheduled.
 */
#include "screens/history_screen.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/json_reader.h"
#include "screens/history_export_dialog.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/campaign_board.h"
#include "ui/dialogs.h"
#include "ui/elided_label.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/message_status.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/page_header.h"
#include "ui/progress_ring.h"
#include "ui/pull_to_refresh.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/date_time.h"
#include "utils/formatters.h"

namespace {

// Each row takes kTileHeight plus kGap; the gap is the empty strip left below the card.
constexpr int kTileHeight = 78;
constexpr int kGap = 10;

// Unknown statuses fall back to a generic icon rather than none.
QString statusIcon(const QString& status) {
    if (status == QLatin1String("delivered")) return QStringLiteral("check_circle");
    if (status == QLatin1String("failed")) return QStringLiteral("cancel_circle");
    if (status == QLatin1String("sent")) return QStringLiteral("send");
    if (status == QLatin1String("pending")) return QStringLiteral("clock");
    return QStringLiteral("help");
}

// The screen's messages, in display order, for the list.
class MessageModel : public QAbstractListModel {
public:
    // Keeps only a reference to the screen's list. That list must outlive the model, and every
    // change to it must be followed by reset, inserted or changed.
    explicit MessageModel(const QList<Message>& messages, QObject* parent)
        : QAbstractListModel(parent), m_messages(messages) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_messages.size());
    }
    // UserRole carries the raw status that StatusFilter compares against.
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_messages.size()) return {};
        const Message& m = m_messages[index.row()];
        switch (role) {
            case Qt::DisplayRole:
                return m.toPhone;
            case Qt::AccessibleTextRole:
                return m.toPhone + QStringLiteral(", ") + m.statusLabel();
            case Qt::UserRole:
                return m.status;
            default:
                return {};
        }
    }
    const Message& at(int row) const { return m_messages[row]; }
    // Used after the whole list is replaced, as _load does.
    void reset() {
        beginResetModel();
        endResetModel();
    }
    // Announces one row at index 0, matching a message prepended to the list.
    void inserted() {
        beginInsertRows({}, 0, 0);
        endInsertRows();
    }
    void changed(int row) { Q_EMIT dataChanged(index(row), index(row)); }

private:
    const QList<Message>& m_messages;
};

// "Tous" keeps every message; the others keep exactly their status.
class StatusFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setStatus(const std::optional<QString>& status) {
        m_status = status;
        invalidateFilter();
    }

protected:
    // A row is kept when the filter is unset or its status text matches exactly. setStatus calls
    // invalidateFilter so every row is tested again.
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
        if (!m_status) return true;
        return sourceModel()->index(row, 0, parent).data(Qt::UserRole).toString() == *m_status;
    }

private:
    std::optional<QString> m_status;
};

// One message of the list, painted: the status badge, the number, the text (cut at 70, on at
// most two lines), the status label and the time. A status that changes fades from the old
// label to the new one over 300 ms.
class HistoryTile : public QStyledItemDelegate {
public:
    HistoryTile(const MessageModel& model, QAbstractItemView* view)
        : QStyledItemDelegate(view), m_model(model), m_view(view) {
        // The timer ticks about every 16 ms only while a fade runs. Each tick repaints the
        // viewport and drops fades at least 300 ms old, and the timer stops itself once none are
        // left.
        m_tick.setInterval(16);
        QObject::connect(&m_tick, &QTimer::timeout, view->viewport(), [this] {
            m_view->viewport()->update();
            for (auto it = m_fades.begin(); it != m_fades.end();)
                it = it->clock.elapsed() >= 300 ? m_fades.erase(it) : ++it;
            if (m_fades.isEmpty()) m_tick.stop();
        });
    }

    // Remembers the label a message shows before its status changes.
    void statusChanging(const Message& before) {
        // Called before the message is overwritten, so it still has the old status. A second
        // change within 300 ms replaces the pending fade and restarts its clock.
        m_fades.insert(before.id, Fade{before.statusLabel(), statusColour(before.status), {}});
        m_fades[before.id].clock.start();
        m_tick.start();
    }

    // Every row has the same height, which lets the list use uniform item sizes.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return {1, kTileHeight + kGap};  // as wide as the list
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const auto* proxy = static_cast<const QSortFilterProxyModel*>(index.model());
        // The index belongs to the proxy, so it is mapped back to a row of the source list before
        // the message is read.
        const Message& m = m_model.at(proxy->mapToSource(index).row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The card is inset by the page padding on both sides and by kGap at the bottom. The
        // half-pixel inset keeps a 1-pixel border on whole pixels.
        const QRectF card =
            QRectF(option.rect.adjusted(Theme::pagePadding, 0, -Theme::pagePadding, -kGap))
                .adjusted(0.5, 0.5, -0.5, -0.5);
        // Hover, focus and selection all draw the border in the brand colour.
        const bool hot = option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus |
                                         QStyle::State_Selected);
        p->setPen(QPen(hot ? Theme::brand : Theme::border, 1));
        p->setBrush(Theme::white);
        p->drawRoundedRect(card, Theme::cardRadius, Theme::cardRadius);

        const QColor colour = statusColour(m.status);
        // A 42-pixel circle 16 pixels in from the card's left edge, centred vertically; the
        // 23-pixel icon is centred on it by an offset of 11.5 pixels.
        const QRectF badge(card.left() + 16, card.center().y() - 21, 42, 42);
        QColor tint = colour;
        tint.setAlphaF(0.15);
        p->setPen(Qt::NoPen);
        p->setBrush(tint);
        p->drawEllipse(badge);
        p->drawPixmap(badge.center() - QPointF(11.5, 11.5),
                      iconPixmap(statusIcon(m.status), colour, 23));

        QFont small = option.font;
        small.setPointSizeF(small.pointSizeF() * 0.85);
        QFont smallBold = small;
        smallBold.setBold(true);
        const QFontMetrics smallMetrics(small);
        const QString time = formatDateTime(m.createdAt);
        // The right column is as wide as the time text but never under 90, plus 4: a time 70
        // pixels wide gives a 94-pixel column.
        const qreal rightWidth = std::max<qreal>(smallMetrics.horizontalAdvance(time), 90) + 4;
        const QRectF right(card.right() - 16 - rightWidth, card.top() + 14, rightWidth,
                           card.height() - 28);

        // The status label, fading from the old one when it just changed.
        p->setFont(smallBold);
        const auto fade = m_fades.constFind(m.id);
        // progress runs from 0 to 1 over 300 ms. With no fade it is 1, so the label is drawn
        // plainly.
        const qreal progress =
            fade == m_fades.constEnd() ? 1.0 : std::min(1.0, fade->clock.elapsed() / 300.0);
        // The first half fades the old label out and the second half fades the new one in. At 75
        // ms the old label has alpha 0.5; at 225 ms the new one has alpha 0.5.
        if (progress < 0.5 && fade != m_fades.constEnd()) {
            QColor old = fade->colour;
            old.setAlphaF(1.0 - progress * 2);
            p->setPen(old);
            p->drawText(right, Qt::AlignRight | Qt::AlignTop, fade->label);
        } else {
            QColor now = colour;
            now.setAlphaF(fade == m_fades.constEnd() ? 1.0 : (progress - 0.5) * 2);
            p->setPen(now);
            p->drawText(right, Qt::AlignRight | Qt::AlignTop, m.statusLabel());
        }
        p->setFont(small);
        p->setPen(Theme::muted);
        // The time sits at the bottom of the same column and is elided if it is wider.
        p->drawText(right, Qt::AlignRight | Qt::AlignBottom,
                    smallMetrics.elidedText(time, Qt::ElideRight, int(right.width())));

        const qreal left = badge.right() + 14;
        // The text area runs from 14 pixels right of the badge to 12 pixels left of the right
        // column.
        const QRectF textArea(left, card.top() + 12, right.left() - 12 - left, card.height() - 24);
        QFont bold = option.font;
        bold.setBold(true);
        p->setFont(bold);
        p->setPen(Theme::text);
        const QFontMetrics boldMetrics(bold);
        p->drawText(QRectF(textArea.left(), textArea.top(), textArea.width(), boldMetrics.height()),
                    Qt::AlignLeft,
                    boldMetrics.elidedText(m.toPhone, Qt::ElideRight, int(textArea.width())));
        p->setFont(option.font);
        p->setPen(Theme::secondaryText);
        // The subtitle starts two pixels under the bold number line and takes the remaining
        // height.
        drawTwoLines(p, option.font,
                     QRectF(textArea.left(), textArea.top() + boldMetrics.height() + 2,
                            textArea.width(), textArea.height() - boldMetrics.height() - 2),
                     HistoryScreen::_subtitleOf(m));
        p->restore();
    }

private:
    // The text on at most two lines, the second cut with an ellipsis.
    static void drawTwoLines(QPainter* p, const QFont& font, const QRectF& area,
                             const QString& text) {
        // Newlines become spaces so the text lays out as one paragraph. The first line breaks
        // where the layout wraps at the area's width, and everything after it is elided onto a
        // second line.
        const QFontMetricsF metrics(font);
        QTextLayout layout(QString(text).replace(u'\n', u' '), font);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        // When no line can be created, nothing is drawn.
        if (!first.isValid()) {
            layout.endLayout();
            return;
        }
        first.setLineWidth(area.width());
        const QString head = layout.text().left(first.textLength());
        const QString rest = layout.text().mid(first.textLength());
        layout.endLayout();
        p->drawText(QPointF(area.left(), area.top() + metrics.ascent()), head);
        if (!rest.isEmpty())
            p->drawText(QPointF(area.left(), area.top() + metrics.lineSpacing() + metrics.ascent()),
                        metrics.elidedText(rest, Qt::ElideRight, area.width()));
    }

    // What a fade needs after the message has changed: the old label, its colour, and when the
    // change began.
    struct Fade {
        QString label;
        QColor colour;
        QElapsedTimer clock;
    };
    const MessageModel& m_model;
    QAbstractItemView* m_view;
    // Keyed by message id, so a fade follows its message whatever row it ends up in.
    QHash<qint64, Fade> m_fades;
    QTimer m_tick;
};

// One filter choice, shown selected when it is the current filter.
QPushButton* filterChip(const QString& objectName, const QString& text, QWidget* parent) {
    // Clicking toggles the chip, then setFilter resets every chip so that exactly the current one
    // is checked.
    auto* chip = new QPushButton(text, parent);
    chip->setObjectName(objectName);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(Theme::chipStyleSheet());
    return chip;
}

// One line of the details dialog: the label in a 110-pixel column, the value beside it.
class InfoRow : public QWidget {
public:
    InfoRow(const QString& caption, const QString& value, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("infoRow"));
        setAccessibleName(caption);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 3, 0, 3);
        auto* name = new QLabel(caption, this);
        name->setTextFormat(Qt::PlainText);
        name->setObjectName(QStringLiteral("infoLabel"));
        name->setFixedWidth(110);
        name->setStyleSheet(
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
        auto* text = new QLabel(value, this);
        text->setTextFormat(Qt::PlainText);
        text->setObjectName(QStringLiteral("infoValue"));
        text->setWordWrap(true);
        // The value can be selected with the mouse, so a number or text can be copied.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(name, 0, Qt::AlignTop);
        row->addWidget(text, 1);
    }
};

// A scheduled send's time in Madagascar time: "ven. 18/12 à 09:15".
QString scheduledTime(const QString& sendAt) {
    // Built once and reused across calls.
    static const QLocale french(QLocale::French, QLocale::France);
    const auto instant = parseDateTime(sendAt);
    // An unparseable time is shown as received.
    if (!instant) return sendAt;
    // Converted to UTC+3 before formatting, so the day and hour are Madagascar's.
    return french.toString(instant->toOffsetFromUtc(3 * 3600),
                           QStringLiteral("ddd dd/MM 'à' HH:mm"));
}

// One coming send: its time, its first words, its recipients and the way to cancel it.
QFrame* scheduledRow(const ScheduledSend& send, std::function<void()> onCancel, QWidget* parent) {
    auto* row = new QFrame(parent);
    row->setObjectName(QStringLiteral("scheduledRow"));
    // The send's id is kept as a property on the row.
    row->setProperty("scheduledId", send.id);
    row->setProperty("card", true);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(14, 6, 6, 6);
    line->setSpacing(12);
    auto* clock = new QLabel(row);
    clock->setPixmap(iconPixmap(QStringLiteral("clock"), Theme::brandDark, 18));
    clock->setStyleSheet(QStringLiteral("border: none;"));
    line->addWidget(clock);
    auto* time =
        tileLabel(scheduledTime(send.sendAt), QStringLiteral("scheduledTime"),
                  QStringLiteral("font-weight: 700; color: %1;").arg(Theme::css(Theme::text)), row);
    time->setMinimumWidth(130);
    line->addWidget(time);
    // simplified collapses line breaks and runs of spaces so the words fit one elided line.
    auto* words = new ElidedLabel(send.text.simplified(), row);
    words->setObjectName(QStringLiteral("scheduledText"));
    words->setStyleSheet(
        QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::secondaryText)));
    line->addWidget(words, 1);
    line->addWidget(
        tileLabel(QStringLiteral("%1 destinataire(s)").arg(send.recipients),
                  QStringLiteral("scheduledRecipients"),
                  QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), row));
    // The button runs onCancel, which _redrawScheduled binds to _cancelScheduled for this send.
    line->addWidget(tileIconButton(QStringLiteral("cancelScheduled"), QStringLiteral("close"),
                                   Theme::failure, QStringLiteral("Annuler cet envoi"),
                                   std::move(onCancel), row));
    row->setAccessibleName(QStringLiteral("Envoi programmé ") + scheduledTime(send.sendAt));
    return row;
}

}  // namespace

// A screen built without a presentation is a page.
HistoryScreen::HistoryScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : HistoryScreen(session, realtime, Presentation::page, parent) {}

HistoryScreen::HistoryScreen(SessionService& session, RealtimeService& realtime,
                             Presentation presentation, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_header(new PageHeader(QStringLiteral("Historique"), this)),
      m_top(new QScrollArea(this)),
      m_scheduledBox(new QWidget(this)),
      m_scheduledTitle(new QLabel(this)),
      m_scheduledRows(new QVBoxLayout),
      m_board(new CampaignBoard(session, realtime, 2, this)),
      m_body(new QStackedWidget(this)),
      m_errorLabel(new QLabel(this)),
      m_list(new QListView(this)) {
    setObjectName(QStringLiteral("HistoryScreen"));
    setAttribute(Qt::WA_StyledBackground);
    // A pushed screen paints its own background and gets a back button that pops it from the
    // nearest Navigator, when there is one.
    if (presentation == Presentation::pushed) {
        setStyleSheet(QStringLiteral("QWidget#HistoryScreen { background: %1; }")
                          .arg(Theme::css(Theme::pageBackground)));
        m_header->addBackButton([this] {
            if (Navigator* n = Navigator::of(this)) n->popPage(this);
        });
    }
    // The model reads _messages in place. The list shows the proxy, and the delegate reads the
    // source model through the proxy's mapping.
    auto* model = new MessageModel(_messages, this);
    m_model = model;
    auto* proxy = new StatusFilter(this);
    proxy->setSourceModel(model);
    m_proxy = proxy;
    auto* delegate = new HistoryTile(*model, m_list);
    m_delegate = delegate;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);

    // Above the messages: the campaigns on their way, then the coming sends. They scroll on their
    // own, within half of the page's height, so the list always keeps room.
    m_top->setObjectName(QStringLiteral("historyTop"));
    m_top->setWidgetResizable(true);
    m_top->setFrameShape(QFrame::NoFrame);
    m_top->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_top->setStyleSheet(QStringLiteral(
        "QScrollArea#historyTop, QScrollArea#historyTop > QWidget > QWidget { background: "
        "transparent; }"));
    auto* topContent = new QWidget;
    auto* topColumn = new QVBoxLayout(topContent);
    topColumn->setContentsMargins(Theme::pagePadding, 14, Theme::pagePadding, 0);
    topColumn->setSpacing(12);
    m_scheduledBox->setObjectName(QStringLiteral("scheduledSection"));
    auto* scheduledColumn = new QVBoxLayout(m_scheduledBox);
    scheduledColumn->setContentsMargins(0, 0, 0, 0);
    scheduledColumn->setSpacing(6);
    m_scheduledTitle->setObjectName(QStringLiteral("scheduledTitle"));
    m_scheduledTitle->setTextFormat(Qt::PlainText);
    QFont sectionFont = m_scheduledTitle->font();
    sectionFont.setBold(true);
    sectionFont.setPointSizeF(sectionFont.pointSizeF() * 1.1);
    m_scheduledTitle->setFont(sectionFont);
    m_scheduledTitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::text)));
    scheduledColumn->addWidget(m_scheduledTitle);
    m_scheduledRows->setSpacing(6);
    scheduledColumn->addLayout(m_scheduledRows);
    m_scheduledBox->setVisible(false);
    topColumn->addWidget(m_board);
    topColumn->addWidget(m_scheduledBox);
    m_top->setWidget(topContent);
    // The screen watches the content's layout requests so the scroll area's height follows its
    // content; see eventFilter.
    topContent->installEventFilter(this);
    // Hidden until there is a campaign or a coming send to show; _redrawScheduled decides.
    m_top->setVisible(false);
    // The board's content also decides whether the top area is visible, so its changes redraw the
    // scheduled section too.
    connect(m_board, &CampaignBoard::changed, this, [this] { _redrawScheduled(); });
    column->addWidget(m_top);

    auto* chips = new QHBoxLayout;
    chips->setContentsMargins(Theme::pagePadding, 14, Theme::pagePadding, 10);
    chips->setSpacing(8);
    struct Choice {
        const char* objectName;
        const char* label;
        std::optional<QString> status;
    };
    // A null status means no filter, so the Tous chip keeps every message.
    const Choice choices[] = {{"filterAll", "Tous", std::nullopt},
                              {"filterDelivered", "Livrés", QStringLiteral("delivered")},
                              {"filterSent", "Envoyés", QStringLiteral("sent")},
                              {"filterFailed", "Échecs", QStringLiteral("failed")}};
    for (const Choice& choice : choices) {
        QPushButton* chip = filterChip(QString::fromLatin1(choice.objectName),
                                       QString::fromUtf8(choice.label), this);
        const std::optional<QString> status = choice.status;
        connect(chip, &QPushButton::clicked, this, [this, status] { setFilter(status); });
        // Tous gets an invalid property, which _redrawFilters reads as the chip for no filter.
        chip->setProperty("status", status ? QVariant(*status) : QVariant());
        m_chips.append(chip);
        chips->addWidget(chip);
    }
    chips->addStretch(1);
    column->addLayout(chips);
    column->addWidget(m_body, 1);

    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setModel(proxy);
    m_list->setItemDelegate(delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(true);
    m_list->setMouseTracking(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setStyleSheet(
        QStringLiteral("QListView { background: transparent; } QListView::item { border: none; }"));
    m_list->viewport()->setAutoFillBackground(false);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        // A clicked index is a proxy index; mapping it gives the row in _messages.
        _openDetails(static_cast<MessageModel*>(m_model)->at(m_proxy->mapToSource(index).row()));
    });
    // Enter on the current message opens it too.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // WidgetShortcut makes the key act only while the list has focus.
        auto* open = new QShortcut(QKeySequence(key), m_list, nullptr, nullptr, Qt::WidgetShortcut);
        connect(open, &QShortcut::activated, this, [this] {
            const QModelIndex current = m_list->currentIndex();
            if (current.isValid())
                _openDetails(
                    static_cast<MessageModel*>(m_model)->at(m_proxy->mapToSource(current).row()));
        });
    }
    // Pulling the list and pulling the empty page both run _load; the callback hands back its
    // task.
    m_pull = new PullToRefresh(m_list, this, [this] { return _load(); });
    m_header->addTextAction(QStringLiteral("exportButton"), QStringLiteral("download"),
                            QStringLiteral("Exporter…"),
                            QStringLiteral("Exporter une période en CSV"), [this] { _export(); });
    m_header->addAction(QStringLiteral("refreshButton"), QStringLiteral("refresh"),
                        QStringLiteral("Actualiser"), [this] { m_pull->refresh(); });

    auto* spinnerPage = new QWidget(m_body);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new ProgressRing(36, 3.5, Theme::brand, spinnerPage), 0,
                             Qt::AlignCenter);
    m_errorLabel->setObjectName(QStringLiteral("historyError"));
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(
        QStringLiteral("color: %1; padding: 24px;").arg(Theme::css(Theme::failure)));
    // The empty state scrolls, so that it can be pulled too.
    auto* empty = new QScrollArea(m_body);
    empty->setObjectName(QStringLiteral("historyEmptyScroll"));
    empty->setFrameShape(QFrame::NoFrame);
    empty->setWidgetResizable(true);
    auto* emptyContent = new QWidget;
    auto* emptyLayout = new QVBoxLayout(emptyContent);
    emptyLayout->setContentsMargins(24, 80, 24, 24);
    auto* emptyText =
        new QLabel(QStringLiteral("Aucun message dans cette catégorie."), emptyContent);
    emptyText->setTextFormat(Qt::PlainText);
    emptyText->setObjectName(QStringLiteral("historyEmpty"));
    emptyText->setAlignment(Qt::AlignHCenter);
    emptyText->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)));
    emptyLayout->addWidget(emptyText);
    emptyLayout->addStretch(1);
    empty->setWidget(emptyContent);
    m_emptyPull = new PullToRefresh(empty, this, [this] { return _load(); });

    // _buildList relies on these four indexes.
    m_body->addWidget(spinnerPage);   // 0
    m_body->addWidget(m_errorLabel);  // 1
    m_body->addWidget(m_list);        // 2
    m_body->addWidget(empty);         // 3

    // Removed in the destructor with an equal handler built the same way.
    m_realtime.addEventHandler(RealtimeHandler::of(this, &HistoryScreen::_onRealtimeEvent));
    _redrawFilters();
    _buildList();
    // The first load; its result replaces whatever _buildList showed just before.
    _load();
}

HistoryScreen::~HistoryScreen() {
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &HistoryScreen::_onRealtimeEvent));
}

// The proxy and the chips are both updated, then the body is rebuilt, since the filter may leave
// no rows and call for the empty page.
void HistoryScreen::setFilter(const std::optional<QString>& filter) {
    _filter = filter;
    static_cast<StatusFilter*>(m_proxy)->setStatus(filter);
    _redrawFilters();
    _buildList();
}

void HistoryScreen::_redrawFilters() {
    for (QPushButton* chip : m_chips) {
        const QVariant status = chip->property("status");
        // Exactly one chip matches: the Tous chip when there is no filter, otherwise the chip
        // whose status equals it.
        chip->setChecked(status.isValid() ? _filter == status.toString() : !_filter.has_value());
    }
}

// Applies the same rule as StatusFilter, on a copy of the messages.
QList<Message> HistoryScreen::_visible() const {
    QList<Message> visible;
    for (const Message& m : _messages)
        if (!_filter || m.status == *_filter) visible.append(m);
    return visible;
}

QCoro::Task<> HistoryScreen::_load() {
    QPointer<HistoryScreen> self(this);
    // The scheduled sends load alongside without being awaited, so a failure there cannot stop the
    // history.
    _loadScheduled();
    // Marking the load before rebuilding shows the spinner only when no message is on screen yet;
    // a refresh keeps the current list.
    _loading = true;
    _buildList();
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/sms/history?limit=50"));
        if (!self) co_return;
        // The latest 50 replace the whole list, including messages added by realtime events, so
        // the model is reset.
        _messages = readList<Message>(answer, QStringLiteral("messages"));
        static_cast<MessageModel*>(m_model)->reset();
        _loading = false;
        _error.reset();
    } catch (const ApiException& e) {
        if (!self) co_return;
        _loading = false;
        _error = e.message;
    } catch (...) {
        if (!self) co_return;
        _loading = false;
        _error = networkErrorText();  // a lost connection, the time-out, an unreadable answer
    }
    _buildList();
}

void HistoryScreen::_buildList() {
    // The checks run in order. Loading with nothing to show gives the spinner, and an error with
    // nothing to show gives the error text. Otherwise the list appears if the filter keeps any
    // row, else the empty page. For example, a failed refresh over 20 messages that the Échecs
    // filter hides completely shows the empty page.
    if (_loading && _messages.isEmpty()) {
        m_body->setCurrentIndex(0);
    } else if (_error && _messages.isEmpty()) {
        m_errorLabel->setText(*_error);
        m_body->setCurrentIndex(1);
    } else if (m_proxy->rowCount() > 0) {
        m_body->setCurrentIndex(2);
    } else {
        m_body->setCurrentIndex(3);
    }
}

QString HistoryScreen::_subtitleOf(const Message& message) {
    // Shared with the tile, which paints this text on at most two lines.
    return cutText(message.text, 70);
}

// Rebuilds the message under the server's field names so that a partial realtime payload can be
// merged over it. Absent optional fields become JSON null.
QJsonObject HistoryScreen::_jsonOf(const Message& m) {
    const auto text = [](const std::optional<QString>& value) {
        return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
    };
    return QJsonObject{{QStringLiteral("id"), m.id},
                       {QStringLiteral("to_phone"), m.toPhone},
                       {QStringLiteral("text"), m.text},
                       {QStringLiteral("char_count"), m.charCount},
                       {QStringLiteral("segments"), m.segments},
                       {QStringLiteral("status"), m.status},
                       {QStringLiteral("orange_status"), text(m.orangeStatus)},
                       {QStringLiteral("sender_name"), text(m.senderName)},
                       {QStringLiteral("created_at"), m.createdAt},
                       {QStringLiteral("updated_at"), text(m.updatedAt)},
                       {QStringLiteral("batch_id"),
                        m.batchId ? QJsonValue(*m.batchId) : QJsonValue(QJsonValue::Null)}};
}

void HistoryScreen::_onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload) {
    auto* model = static_cast<MessageModel*>(m_model);
    try {
        if (event == RealtimeEvent::messageNew) {
            // Prepended, so the new message lands on row 0, which is the row inserted() announces.
            _messages.prepend(Message::fromJson(payload));
            model->inserted();
        } else if (event == RealtimeEvent::scheduledUpdate) {
            // A scheduled change never touches the message list, so the body is not rebuilt.
            _setScheduled(ScheduledSend::fromJson(payload));
            return;
        } else if (event == RealtimeEvent::messageStatus) {
            const QJsonValue id = payload.value(QStringLiteral("id"));
            if (!isJsonInteger(id)) return;  // an id sent as text matches nothing
            const qint64 wanted = id.toInteger();
            const auto it = std::find_if(_messages.begin(), _messages.end(),
                                         [wanted](const Message& m) { return m.id == wanted; });
            if (it == _messages.end()) return;
            // The payload's keys overwrite the current values: a payload with only id and status
            // changes the status and keeps everything else.
            QJsonObject merged = _jsonOf(*it);
            for (auto key = payload.begin(); key != payload.end(); ++key)
                merged.insert(key.key(), key.value());
            Message updated = Message::fromJson(merged);
            // Compared before the overwrite, so the fade starts from the old label.
            if (updated.status != it->status)
                static_cast<HistoryTile*>(m_delegate)->statusChanging(*it);
            *it = std::move(updated);
            // The position in _messages is also the source model's row.
            model->changed(int(it - _messages.begin()));
        } else {
            return;
        }
    } catch (const FormatError&) {
        return;  // an event the records cannot read changes nothing
    }
    // A prepended message may turn the empty page into the list.
    _buildList();
}

// The message is taken by value, so the dialog keeps its own copy even if the list changes while
// it is open.
QCoro::Task<> HistoryScreen::_openDetails(Message m) {
    co_await showMessageDetails(this, std::move(m));
}

// Builds a details dialog with the full text and one row per field; the orangeStatus row appears
// only when the message has one.
QCoro::Task<> showMessageDetails(QWidget* parent, Message m) {
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("MessageDetailsDialog"));
    dialog->setWindowTitle(QStringLiteral("Message à ") + m.toPhone);
    dialog->setMinimumWidth(460);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    QLabel* title = dialogTitle(QStringLiteral("Message à ") + m.toPhone, dialog);
    title->setObjectName(QStringLiteral("detailsTitle"));
    column->addWidget(title);

    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("detailsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea#detailsScroll, QScrollArea#detailsScroll > QWidget > QWidget { "
                       "background: transparent; }"));
    auto* content = new QWidget;
    auto* lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(m.text, content);
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("detailsText"));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lines->addWidget(text);
    auto* divider = new QFrame(content);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::border)));
    lines->addWidget(divider);
    lines->addWidget(new InfoRow(QStringLiteral("Destinataire"), m.toPhone, content));
    // A message without a sender name shows the default sender text.
    lines->addWidget(new InfoRow(QStringLiteral("Expéditeur"),
                                 m.senderName.value_or(QStringLiteral("Vantiro (par défaut)")),
                                 content));
    lines->addWidget(new InfoRow(QStringLiteral("Statut"), m.statusLabel(), content));
    if (m.orangeStatus)
        lines->addWidget(new InfoRow(QStringLiteral("Statut Orange"), *m.orangeStatus, content));
    lines->addWidget(
        new InfoRow(QStringLiteral("Caractères"), QString::number(m.charCount), content));
    lines->addWidget(new InfoRow(QStringLiteral("Crédits"), QString::number(m.segments), content));
    lines->addWidget(
        new InfoRow(QStringLiteral("Envoyé le"), formatDateTime(m.createdAt), content));
    lines->addWidget(
        new InfoRow(QStringLiteral("Mis à jour"), formatDateTime(m.updatedAt), content));
    lines->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(dialog);
    auto* close = new QPushButton(QStringLiteral("Fermer"), dialog);
    close->setObjectName(QStringLiteral("detailsClose"));
    close->setProperty("filled", true);
    close->setDefault(true);
    buttons->addButton(close, QDialogButtonBox::AcceptRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    column->addWidget(buttons);
    dialog->resize(480, 440);
    co_await showDialog(dialog);
}

QCoro::Task<> HistoryScreen::_export() {
    QPointer<HistoryScreen> self(this);
    auto* dialog = new HistoryExportDialog(m_session.api(), this);
    // The guard tells whether the dialog was deleted while shown. The notice appears only for an
    // export that reached done, and it shows that export's count.
    QPointer<HistoryExportDialog> guard(dialog);
    co_await showDialog(dialog);
    if (!self || !guard || guard->stage() != HistoryExportDialog::Stage::done) co_return;
    showNotice(this, QStringLiteral("%1 message(s) exporté(s)").arg(guard->exported()));
}

QList<ScheduledSend> HistoryScreen::_coming() const {
    // Only sends still in the scheduled status are coming. They are ordered by their sendAt text,
    // and the id breaks ties so the order is stable.
    QList<ScheduledSend> coming;
    for (const ScheduledSend& send : _scheduled)
        if (send.status == QLatin1String("scheduled")) coming.append(send);
    std::sort(coming.begin(), coming.end(), [](const ScheduledSend& a, const ScheduledSend& b) {
        return std::pair(a.sendAt, a.id) < std::pair(b.sendAt, b.id);
    });
    return coming;
}

QCoro::Task<> HistoryScreen::_loadScheduled() {
    QPointer<HistoryScreen> self(this);
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/sms/scheduled"));
        if (!self) co_return;
        _scheduled = readList<ScheduledSend>(answer, QStringLiteral("scheduled"));
    } catch (...) {
        // Not reported: the history shows its messages without the section.
        if (!self) co_return;
    }
    // The section is redrawn even after a failure, from whatever _scheduled already held.
    _redrawScheduled();
}

void HistoryScreen::_setScheduled(const ScheduledSend& send) {
    // Replaces the send with the same id or appends it. A send that left the scheduled status
    // stays in _scheduled, but _coming leaves it out, so its row disappears.
    const auto it = std::find_if(_scheduled.begin(), _scheduled.end(),
                                 [&send](const ScheduledSend& s) { return s.id == send.id; });
    if (it != _scheduled.end())
        *it = send;
    else
        _scheduled.append(send);
    _redrawScheduled();
}

QCoro::Task<> HistoryScreen::_cancelScheduled(ScheduledSend send) {
    QPointer<HistoryScreen> self(this);
    const bool yes = co_await confirm(
        this, QStringLiteral("Annuler l’envoi programmé ?"),
        QStringLiteral("L’envoi du %1 à %2 destinataire(s) n’aura pas lieu ; ses %3 crédit(s) "
                       "vous sont rendus.")
            .arg(scheduledTime(send.sendAt), QString::number(send.recipients),
                 QString::number(send.segments)),
        QStringLiteral("Annuler l’envoi"), QStringLiteral("Garder"), true);
    if (!self || !yes) co_return;
    const auto answer = co_await runPageAction(
        QPointer<QWidget>(this),
        m_session.api().del(QStringLiteral("/sms/scheduled/%1").arg(send.id)));
    // An empty answer ends the cancel with nothing changed here.
    if (!self || !answer) co_return;
    try {
        // The answer's updated send replaces the local one; when it cannot be read, the whole list
        // is reloaded instead.
        _setScheduled(
            ScheduledSend::fromJson(answer->toObject().value(QStringLiteral("scheduled"))));
    } catch (const FormatError&) {
        _loadScheduled();
    }
    const QJsonValue credits = answer->toObject().value(QStringLiteral("credits"));
    // The balance is updated only when the answer carries an integer credits value.
    if (isJsonInteger(credits)) m_session.updateCredits(credits.toInteger());
    // The credit count comes from the local copy of the send, not from the answer.
    showNotice(this,
               QStringLiteral("Envoi programmé annulé : %1 crédit(s) rendu(s)").arg(send.segments));
}

void HistoryScreen::_redrawScheduled() {
    // Every old row leaves the layout first. hide takes it out of sight at once, and deleteLater
    // frees it once control returns to the event loop.
    while (QLayoutItem* item = m_scheduledRows->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    const QList<ScheduledSend> coming = _coming();
    // Each row's cancel callback captures its own copy of the send.
    for (const ScheduledSend& send : coming)
        m_scheduledRows->addWidget(scheduledRow(
            send, [this, send] { _cancelScheduled(send); }, m_scheduledBox));
    m_scheduledTitle->setText(QStringLiteral("Programmés (%1)").arg(coming.size()));
    m_scheduledBox->setVisible(!coming.isEmpty());
    // The top area shows when either the coming sends or the campaign board has something to
    // display.
    m_top->setVisible(!coming.isEmpty() || !m_board->shown().isEmpty());
    _fitTop();
}

void HistoryScreen::_fitTop() {
    // The content's preferred height plus 4 pixels, capped at half the screen: content wanting 520
    // pixels on an 800-pixel screen gets 400 and scrolls.
    const int wanted = m_top->widget()->sizeHint().height() + 4;
    m_top->setFixedHeight(std::min(wanted, height() / 2));
}

bool HistoryScreen::eventFilter(QObject* watched, QEvent* event) {
    // Deferred with a zero timer so the layout has settled and sizeHint reflects the new rows.
    if (watched == m_top->widget() && event->type() == QEvent::LayoutRequest)
        QTimer::singleShot(0, this, [this] { _fitTop(); });
    return QWidget::eventFilter(watched, event);
}

void HistoryScreen::resizeEvent(QResizeEvent* event) {
    // The cap depends on the screen's height, so a resize refits the top area.
    QWidget::resizeEvent(event);
    _fitTop();
}
