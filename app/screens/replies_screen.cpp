/*
 * Shows what recipients sent back, as a list of tiles kept current by loads and by live events.
 * The constructor subscribes to the realtime service and asks the ReloadGate for a first load.
 * _load fetches the replies and the contacts together, stores them, and _buildBody turns the
 * stored list into tiles, or into a loading, error or empty state of the ListBody. A replyNew
 * event prepends one reply without a reload, skipping ids already listed. Showing and hiding the
 * screen tell UnreadReplies whether the user is reading, and a tile's button opens the details of
 * the message the reply answers.
 */
#include "screens/replies_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include "screens/history_screen.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "services/unread_replies.h"
#include "ui/badges.h"
#include "ui/list_body.h"
#include "ui/notices.h"
#include "ui/page_header.h"
#include "ui/pull_to_refresh.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"
#include "utils/reload_gate.h"

namespace {

// One reply: the initial, the contact's name (or the number) over the number, the text, the time
// and the way to the message it answers.
class ReplyTile : public QFrame {
public:
    // onOpenMessage is attached to a button only when the reply carries a messageId, so a tile
    // without one has no button and the callback is dropped.
    ReplyTile(const Reply& reply, const std::optional<QString>& name,
              std::function<void()> onOpenMessage)
        : QFrame(nullptr) {
        setObjectName(QStringLiteral("replyTile"));
        setProperty("card", true);
        setProperty("replyId", reply.id);
        setFocusPolicy(Qt::StrongFocus);
        // Screen readers hear the contact's name, or the number when no contact matches, then " :
        // " and the text.
        setAccessibleName(name.value_or(reply.fromPhone) + QStringLiteral(" : ") + reply.text);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(12);
        // The badge gets the contact's name, or "#" when the number matches no contact.
        row->addWidget(new InitialBadge(name.value_or(QStringLiteral("#")), Theme::primaryContainer,
                                        Theme::onPrimaryContainer, 42, this),
                       0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        top->addWidget(tileLabel(
            name.value_or(reply.fromPhone), QStringLiteral("replyFrom"),
            QStringLiteral("font-weight: 700; color: %1;").arg(Theme::css(Theme::text)), this));
        // The number is shown a second time only when a name took its place in the first label;
        // otherwise the first label already is the number.
        if (name)
            top->addWidget(tileLabel(
                reply.fromPhone, QStringLiteral("replyPhone"),
                QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::secondaryText)),
                this));
        top->addStretch(1);
        top->addWidget(tileLabel(
            formatDateTime(reply.receivedAt), QStringLiteral("replyTime"),
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), this));
        column->addLayout(top);
        QLabel* text = tileLabel(reply.text, QStringLiteral("replyText"),
                                 QStringLiteral("color: %1;").arg(Theme::css(Theme::text)), this);
        text->setWordWrap(true);
        // Only the reply text is selectable, so it can be copied while the rest of the tile stays
        // plain.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(text);
        row->addLayout(column, 1);
        if (reply.messageId)
            row->addWidget(
                tileIconButton(QStringLiteral("openMessage"), QStringLiteral("sms"),
                               Theme::secondaryText, QStringLiteral("Voir le message envoyé"),
                               std::move(onOpenMessage), this),
                0, Qt::AlignTop);
    }
};

}  // namespace

// Loads go through the ReloadGate, which calls _load; the list's pull-to-refresh uses
// requestAndWait, so the pull awaits that same load.
RepliesScreen::RepliesScreen(SessionService& session, RealtimeService& realtime,
                             UnreadReplies& unread, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_unread(unread),
      m_reloads(new ReloadGate([this](bool) { return _load(); }, this)),
      m_body(new ListBody(QStringLiteral("repliesList"), this,
                          [this] { return m_reloads->requestAndWait(false); })) {
    setObjectName(QStringLiteral("RepliesScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new PageHeader(QStringLiteral("Réponses"), this);
    header->addAction(QStringLiteral("refreshButton"), QStringLiteral("refresh"),
                      QStringLiteral("Actualiser (F5)"), [this] { m_body->pull()->refresh(); });
    column->addWidget(header);
    column->addWidget(m_body, 1);
    // Subscribed before the first load, so a reply that arrives during it is already added. The
    // destructor removes a handler built the same way from this and the same member function.
    m_realtime.addEventHandler(RealtimeHandler::of(this, &RepliesScreen::_onRealtimeEvent));
    // Runs while _loading is still true and _replies is empty, so the body shows its loading state
    // until _load finishes.
    _buildBody();
    m_reloads->request(false);
}

// Unsubscribes so the realtime service does not call into a destroyed screen.
RepliesScreen::~RepliesScreen() {
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &RepliesScreen::_onRealtimeEvent));
}

// Looks up by the same normalized form used to fill _names, so two spellings that normalize alike
// find the same contact; gives nothing before the contacts have loaded and for unknown numbers.
std::optional<QString> RepliesScreen::nameOf(const QString& phone) const {
    const auto it = _names.constFind(normalizePhoneForDedup(phone));
    if (it == _names.cend()) return std::nullopt;
    return *it;
}

// Both loads are created before either is awaited. After each await the QPointer check stops
// everything if the screen was destroyed in the meantime.
QCoro::Task<> RepliesScreen::_load() {
    QPointer<RepliesScreen> self(this);
    ApiClient& api = m_session.api();
    auto replies = loadList<Reply>(api, QStringLiteral("/sms/replies?limit=%1").arg(pageSize),
                                   QStringLiteral("replies"),
                                   QStringLiteral("Impossible de charger les réponses"));
    // The contacts load gets no error text; its failure shows nothing, and the names from an
    // earlier load stay.
    auto contacts =
        loadList<Contact>(api, QStringLiteral("/contacts"), QStringLiteral("contacts"), QString());
    ListLoad<Reply> result = co_await std::move(replies);
    if (!self) co_return;
    ListLoad<Contact> book = co_await std::move(contacts);
    if (!self) co_return;
    // Cleared after the first load whatever its outcome, so _buildBody can then choose between the
    // error and the empty text.
    _loading = false;
    if (result.value) {
        _replies = std::move(*result.value);
        _error.reset();
    } else {
        // On failure the replies loaded earlier are kept; the error is shown only when there are
        // no replies to show.
        _error = result.error;
    }
    if (book.value) {
        // The names are rebuilt only when the contacts load succeeded, each number stored in
        // normalized form.
        _names.clear();
        for (const Contact& contact : *book.value)
            _names.insert(normalizePhoneForDedup(contact.phone), contact.name);
    }
    _buildBody();
    Q_EMIT loaded();
}

// Only replyNew events are read; every other event is ignored.
void RepliesScreen::_onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload) {
    if (event != RealtimeEvent::replyNew) return;
    Reply reply;
    try {
        reply = Reply::fromJson(payload);
    } catch (const FormatError&) {
        return;  // an event the records cannot read changes nothing
    }
    // A reply already listed by id is not added again, e.g. one a reload brought in before its
    // event was handled.
    for (const Reply& known : std::as_const(_replies))
        if (known.id == reply.id) return;
    // Prepended to keep the newest first.
    _replies.prepend(reply);
    _buildBody();
}

void RepliesScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // While the screen is visible, UnreadReplies is told the user is reading; hideEvent turns that
    // off again.
    m_unread.setReading(true);
}

void RepliesScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_unread.setReading(false);
}

// Fetches the one message, read from the "message" member of the answer. A failed load is shown as
// a notice and nothing opens.
QCoro::Task<> RepliesScreen::_openMessage(qint64 messageId) {
    QPointer<RepliesScreen> self(this);
    auto load = loadPage<Message>(
        m_session.api(), QStringLiteral("/sms/history/%1").arg(messageId),
        [](const QJsonValue& answer) {
            return Message::fromJson(answer.toObject().value(QStringLiteral("message")));
        },
        networkErrorText());
    PageLoad<Message> message = co_await std::move(load);
    if (!self) co_return;
    if (!message.value) {
        showNotice(this, message.error);
        co_return;
    }
    // The QPointer check above ensures the details open only on a screen that still exists.
    co_await showMessageDetails(this, *message.value);
}

// Stored replies always win, so a failed reload keeps the list on screen. With no replies the
// state is chosen in order: loading, only before the first load ends; then the error; then the
// empty text.
void RepliesScreen::_buildBody() {
    if (_replies.isEmpty()) {
        if (_loading) return m_body->showLoading();
        if (_error) return m_body->showError(*_error);
        return m_body->showEmpty(
            QStringLiteral("Aucune réponse pour l’instant. Les réponses de vos destinataires "
                           "s’afficheront ici."));
    }
    QList<QWidget*> tiles;
    tiles.reserve(_replies.size());
    for (const Reply& reply : std::as_const(_replies)) {
        // The optional id is captured by value, so the callback does not refer to the Reply in
        // _replies, which a later load replaces.
        const std::optional<qint64> message = reply.messageId;
        tiles.append(new ReplyTile(reply, nameOf(reply.fromPhone), [this, message] {
            if (message) _openMessage(*message);
        }));
    }
    // Each call replaces the entries of the body with tiles built from scratch.
    m_body->showEntries(tiles);
}
