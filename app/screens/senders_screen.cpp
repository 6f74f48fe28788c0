/*
 * Shows the client's sender names and lets the user request a new one, or rename or withdraw a
 * pending one, each through a dialog followed by a server call. The first load, each successful
 * action and each live sender event go through the reload gate into _load. _load fetches the list
 * and the default name, then _buildBody picks one of three stack pages: progress, error or list.
 * The realtime handler is registered in the constructor and removed in the destructor, so it only
 * runs while the screen exists.
 */
#include "screens/senders_screen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/floating_button.h"
#include "ui/form_field.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/notices.h"
#include "ui/page_header.h"
#include "ui/page_states.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"
#include "utils/reload_gate.h"

namespace {

// The three status values compared with sender.status and with a live event's "status"; any other
// value gets the pending colour and icon but shows its own raw text as the label.
const QString kApproved = QStringLiteral("approved");
const QString kRejected = QStringLiteral("rejected");
const QString kPending = QStringLiteral("pending");

// Approved maps to the success colour and rejected to the failure colour; pending and any unknown
// status both get the brand colour.
QColor statusColour(const QString& status) {
    if (status == kApproved) return Theme::success;
    if (status == kRejected) return Theme::failure;
    return Theme::brand;
}

QString statusIcon(const QString& status) {
    if (status == kApproved) return QStringLiteral("verified");
    if (status == kRejected) return QStringLiteral("cancel_circle");
    return QStringLiteral("hourglass");
}

// An unknown status is returned unchanged, so the tile still shows readable text rather than
// nothing.
QString statusLabel(const QString& status) {
    if (status == kPending) return QStringLiteral("En attente de validation");
    if (status == kApproved) return QStringLiteral("Approuvé");
    if (status == kRejected) return QStringLiteral("Rejeté");
    return status;
}

// Plain text keeps user-typed names from being read as rich text; " border: none;" is appended to
// whatever style the caller gives, so the label draws no border of its own.
QLabel* line(const QString& text, const QString& objectName, const QString& style,
             QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style + QStringLiteral(" border: none;"));
    return label;
}

// Takes the place of the edit and delete buttons on locked rows; it has no text, so it gets an
// accessible name instead.
QLabel* padlock(QWidget* parent) {
    auto* lock = new QLabel(parent);
    lock->setObjectName(QStringLiteral("lockedIcon"));
    lock->setPixmap(iconPixmap(QStringLiteral("lock"), Theme::muted, 20));
    lock->setAccessibleName(QStringLiteral("Verrouillé"));
    lock->setStyleSheet(QStringLiteral("border: none; padding: 0 8px;"));
    return lock;
}

// One sender name: its status badge, the name, the status, the reason of a rejection, the time
// of the request; a pending name can be renamed or withdrawn, any other is locked.
class SenderTile : public QFrame {
public:
    // onEdit and onDelete are wired to buttons only when the status is pending; for any other
    // status they are dropped and the padlock is shown. The id and status are also set as dynamic
    // properties on the widget.
    SenderTile(const SenderName& sender, std::function<void()> onEdit,
               std::function<void()> onDelete, QWidget* parent)
        : QFrame(parent) {
        setObjectName(QStringLiteral("senderTile"));
        setProperty("card", true);
        setProperty("senderId", sender.id);
        setProperty("status", sender.status);
        // The accessible name joins the name and the status label, for example "Promo, Rejeté".
        setAccessibleName(sender.name + QStringLiteral(", ") + statusLabel(sender.status));
        const QColor colour = statusColour(sender.status);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(14);
        row->addWidget(new IconBadge(statusIcon(sender.status), colour, 44, 0.15, this), 0,
                       Qt::AlignTop);
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        text->addWidget(line(sender.name, QStringLiteral("senderName"),
                             QStringLiteral("font-weight: 700; font-size: 11.5pt; color: %1;")
                                 .arg(Theme::css(Theme::text)),
                             this));
        text->addWidget(line(
            statusLabel(sender.status), QStringLiteral("senderStatus"),
            QStringLiteral("font-weight: 600; font-size: 9pt; color: %1;").arg(Theme::css(colour)),
            this));
        const QString grey =
            QStringLiteral("font-size: 9pt; color: %1;").arg(Theme::css(Theme::muted));
        // The reason line appears only for a rejected name whose reason is present and not blank
        // after trimming; a reason of "  " shows nothing.
        if (sender.status == kRejected && sender.rejectReason &&
            !sender.rejectReason->trimmed().isEmpty())
            text->addWidget(line(QStringLiteral("Raison : ") + *sender.rejectReason,
                                 QStringLiteral("senderReason"), grey, this));
        text->addWidget(line(QStringLiteral("Demandé le ") + formatDateTime(sender.createdAt),
                             QStringLiteral("senderRequested"), grey, this));
        row->addLayout(text, 1);
        if (sender.status == kPending) {
            row->addWidget(tileIconButton(QStringLiteral("editSender"), QStringLiteral("edit"),
                                          Theme::blueGrey, QStringLiteral("Modifier"),
                                          std::move(onEdit), this));
            row->addWidget(tileIconButton(QStringLiteral("deleteSender"), QStringLiteral("delete"),
                                          Theme::failure, QStringLiteral("Supprimer"),
                                          std::move(onDelete), this));
        } else {
            row->addWidget(padlock(this));
        }
    }
};

// The request and rename dialogs: a help line and one name field; the answer is the text
// trimmed.
class SenderNameDialog : public QDialog {
public:
    // A maxLength of 0 or less adds no limit and no counter; _create passes 0 and _edit passes
    // renameMaxLength (11). The heading is used both as the window title and as the large bold
    // title.
    SenderNameDialog(const QString& heading, const QString& help, const QString& initial,
                     int maxLength, const QString& okLabel, QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("SenderNameDialog"));
        setWindowTitle(heading);
        setMinimumWidth(460);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(10);
        auto* title = new QLabel(heading, this);
        title->setObjectName(QStringLiteral("senderDialogTitle"));
        title->setTextFormat(Qt::PlainText);
        title->setWordWrap(true);
        QFont font = title->font();
        // The title font is 1.35 times the default size, so 9 pt becomes 12.15 pt.
        font.setPointSizeF(font.pointSizeF() * 1.35);
        font.setBold(true);
        title->setFont(font);
        auto* note = new QLabel(help, this);
        note->setTextFormat(Qt::PlainText);
        note->setObjectName(QStringLiteral("senderDialogHelp"));
        note->setWordWrap(true);
        note->setStyleSheet(
            QStringLiteral("color: %1; font-size: 9.5pt;").arg(Theme::css(Theme::muted)));
        auto* caption = new QLabel(QStringLiteral("Nom d’expéditeur"), this);
        caption->setTextFormat(Qt::PlainText);
        caption->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
        m_field = new QLineEdit(initial, this);
        m_field->setObjectName(QStringLiteral("senderNameField"));
        m_field->setAccessibleName(QStringLiteral("Nom d’expéditeur"));
        m_field->setPlaceholderText(QStringLiteral("Exemple : MonBusiness"));
        m_field->setMinimumHeight(42);
        m_field->addAction(themedIcon(QStringLiteral("badge"), Theme::muted, 20),
                           QLineEdit::LeadingPosition);
        caption->setBuddy(m_field);
        column->addWidget(title);
        column->addWidget(note);
        column->addSpacing(4);
        column->addWidget(caption);
        column->addWidget(m_field);
        if (maxLength > 0)
            column->addWidget(limitLengthWithCounter(m_field, maxLength,
                                                     QStringLiteral("senderNameCounter"), this));
        auto* buttons = new QDialogButtonBox(this);
        addDialogButton(buttons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole,
                        QStringLiteral("senderDialogCancel"), "outlined");
        QPushButton* ok = addDialogButton(buttons, okLabel, QDialogButtonBox::AcceptRole,
                                          QStringLiteral("senderDialogOk"), "filled");
        // Making this the default button lets Enter in the field accept the dialog.
        ok->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addSpacing(6);
        column->addWidget(buttons);
        m_field->setFocus();
    }
    // The text is trimmed, so "  Shop  " gives "Shop" and an all-blank entry gives "", which
    // callers treat the same as a cancel.
    QString name() const { return m_field->text().trimmed(); }

private:
    QLineEdit* m_field;
};

// Opens the dialog and answers the trimmed name, or "" when it was cancelled or dismissed.
QCoro::Task<QString> askName(QWidget* parent, QString heading, QString help, QString initial,
                             int maxLength, QString okLabel) {
    // The dialog can be destroyed while the coroutine waits, for example when its parent goes
    // away. The guard turns null in that case, and the dialog is then treated as cancelled instead
    // of its field being read.
    auto* dialog = new SenderNameDialog(heading, help, initial, maxLength, okLabel, parent);
    QPointer<SenderNameDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    if (answer != QDialog::Accepted || !guard) co_return QString();
    co_return guard->name();
}

// A text of an event's data: "" when absent or null.
QString eventText(const QJsonObject& data, const QString& key) {
    const QJsonValue value = data.value(key);
    if (value.isString()) return value.toString();
    if (value.isNull() || value.isUndefined()) return QString();
    return value.toVariant().toString();
}

}  // namespace

// The gate wraps _load and ignores its boolean argument. The stack pages are added in a fixed
// order whose indices _buildBody relies on. The constructor then registers for live events, shows
// the loading page and asks the gate for the first load.
SendersScreen::SendersScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_reloads(new ReloadGate([this](bool) { return _load(); }, this)),
      m_body(new QStackedWidget(this)),
      m_errorLabel(errorState(QStringLiteral("sendersError"), this)),
      m_list(listArea(QStringLiteral("sendersList"), this)) {
    setObjectName(QStringLiteral("SendersScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PageHeader(QStringLiteral("Noms d’expéditeur"), this));
    column->addWidget(m_body, 1);
    m_body->setObjectName(QStringLiteral("sendersBody"));
    m_body->addWidget(progressState(m_body));  // 0
    m_body->addWidget(m_errorLabel);           // 1
    m_body->addWidget(m_list);                 // 2
    auto* add =
        new FloatingButton(QStringLiteral("newSenderButton"), QStringLiteral("add"),
                           QStringLiteral("Nouveau nom"), QStringLiteral("Nouveau nom"), this);
    connect(add, &QPushButton::clicked, this, [this] { _create(); });
    m_realtime.addEventHandler(RealtimeHandler::of(this, &SendersScreen::_onRealtimeEvent));
    _buildBody();
    m_reloads->request(false);
}

SendersScreen::~SendersScreen() {
    // Unregisters the handler added in the constructor, so events that arrive later no longer call
    // into this screen.
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &SendersScreen::_onRealtimeEvent));
}

// Until a load brings back a non-blank name, a fixed fallback name is shown.
QString SendersScreen::defaultSenderName() const {
    return _defaultSenderName.value_or(QStringLiteral("Vantiro"));
}

QCoro::Task<> SendersScreen::_load() {
    // self turns null if the screen is destroyed during an await; each point where the coroutine
    // resumes checks it before touching members.
    QPointer<SendersScreen> self(this);
    // The progress page shows at once, even when a list is already displayed.
    _loading = true;
    _buildBody();
    // Both requests go at once: the names, and the platform's default name, a setting of the
    // server that may change, asked with each load (the last one known stays when it fails).
    auto load =
        loadList<SenderName>(m_session.api(), QStringLiteral("/senders"), QStringLiteral("senders"),
                             QStringLiteral("Impossible de charger les noms d’expéditeur"));
    auto dashboard = loadPage<QString>(
        m_session.api(), QStringLiteral("/dashboard"),
        [](const QJsonValue& answer) {
            return answer.toObject().value(QStringLiteral("default_sender_name")).toString();
        },
        QString());
    ListLoad<SenderName> result = co_await std::move(load);
    if (!self) co_return;
    PageLoad<QString> name = co_await std::move(dashboard);
    if (!self) co_return;
    // A failed or blank answer keeps the previously known default name.
    if (name.value && !name.value->trimmed().isEmpty()) _defaultSenderName = *name.value;
    _loading = false;
    // On success the list is replaced and the error cleared. On failure the old list stays and
    // only the error is stored, so _buildBody shows the error page only when there is nothing to
    // list.
    if (result.value) {
        _senders = std::move(*result.value);
        _error.reset();
    } else {
        _error = result.error;
    }
    _buildBody();
}

QCoro::Task<> SendersScreen::_create() {
    QPointer<SendersScreen> self(this);
    const QString heading = QStringLiteral("Nouveau nom d’expéditeur");
    const QString help = QStringLiteral(
        "3 à 11 caractères (lettres minuscules et majuscules, chiffres, espaces). "
        "Le nom sera validé par l’administration avant utilisation.");
    const QString okLabel = QStringLiteral("Demander");
    // An empty answer means the dialog was cancelled, dismissed or left blank; no request is sent
    // then. The create dialog is opened with 0, so its field has no length cap.
    const QString name = co_await askName(this, heading, help, QString(), 0, okLabel);
    if (!self || name.isEmpty()) co_return;
    OrderedJsonObject body;
    body.add(QStringLiteral("name"), name);
    QCoro::Task<bool> run = runPageAction(
        this, m_session.api().post(QStringLiteral("/senders"), body),
        QStringLiteral("Demande envoyée — en attente de validation par l’administration."));
    // Only a true result from runPageAction leads to a reload. The reload is awaited, so this task
    // ends after the list has been refreshed.
    if (co_await std::move(run)) co_await m_reloads->requestAndWait(false);
}

QCoro::Task<> SendersScreen::_edit(SenderName sender) {
    QPointer<SendersScreen> self(this);
    // The heading quotes the current name, for example Modifier « Promo ».
    const QString heading = QStringLiteral("Modifier « ") + sender.name + QStringLiteral(" »");
    const QString help = QStringLiteral(
        "3 à 11 caractères (lettres minuscules et majuscules, chiffres, espaces). "
        "Le nom reste soumis à la validation de l’administration.");
    const QString okLabel = QStringLiteral("Enregistrer");
    // The field starts with the current name, so confirming without changes still sends a PUT with
    // the same name.
    const QString name =
        co_await askName(this, heading, help, sender.name, renameMaxLength, okLabel);
    if (!self || name.isEmpty()) co_return;
    OrderedJsonObject body;
    body.add(QStringLiteral("name"), name);
    // The id goes into the path, so id 7 gives "/senders/7".
    const QString path = QStringLiteral("/senders/") + QString::number(sender.id);
    QCoro::Task<bool> run =
        runPageAction(this, m_session.api().put(path, body),
                      QStringLiteral("✓ Nom modifié : « ") + name + QStringLiteral(" »"));
    if (co_await std::move(run)) co_await m_reloads->requestAndWait(false);
}

QCoro::Task<> SendersScreen::_delete(SenderName sender) {
    QPointer<SendersScreen> self(this);
    const QString title = QStringLiteral("Supprimer ?");
    const QString text =
        QStringLiteral("Supprimer le nom d’expéditeur « ") + sender.name + QStringLiteral(" » ?");
    const QString yesLabel = QStringLiteral("Supprimer");
    const QString noLabel = QStringLiteral("Annuler");
    const bool yes = co_await confirm(this, title, text, yesLabel, noLabel, true);
    // Nothing is sent unless the user confirms; self is checked because the screen may be gone
    // once the dialog closes.
    if (!self || !yes) co_return;
    const QString path = QStringLiteral("/senders/") + QString::number(sender.id);
    QCoro::Task<bool> run =
        runPageAction(this, m_session.api().del(path), QStringLiteral("Nom d’expéditeur supprimé"));
    if (co_await std::move(run)) co_await m_reloads->requestAndWait(false);
}

// Builds a notice for the three sender events. Every other event returns early and causes neither
// a reload nor a notice.
void SendersScreen::_onRealtimeEvent(RealtimeEvent event, const QJsonObject& data) {
    QString notice;
    const QString name = eventText(data, QStringLiteral("name"));
    switch (event) {
        case RealtimeEvent::senderStatus:
            // Any status other than "approved" is announced as a rejection. For example, name
            // "Promo", status "rejected" and reason "Doublon" give "✗ Votre nom d’expéditeur «
            // Promo » a été rejeté : Doublon".
            if (eventText(data, QStringLiteral("status")) == kApproved) {
                notice = QStringLiteral("✓ Votre nom d’expéditeur « ") + name +
                         QStringLiteral(" » a été approuvé !");
            } else {
                notice = QStringLiteral("✗ Votre nom d’expéditeur « ") + name +
                         QStringLiteral(" » a été rejeté");
                const QJsonValue reason = data.value(QStringLiteral("reason"));
                // A reason that is null or absent adds nothing; an empty string still adds " : ".
                if (!reason.isNull() && !reason.isUndefined())
                    notice += QStringLiteral(" : ") + eventText(data, QStringLiteral("reason"));
            }
            break;
        case RealtimeEvent::senderUpdated:
            notice = QStringLiteral("Votre nom d’expéditeur a été modifié : « ") + name +
                     QStringLiteral(" »");
            break;
        case RealtimeEvent::senderDeleted:
            notice = QStringLiteral("Votre nom d’expéditeur « ") + name +
                     QStringLiteral(" » a été supprimé par l’administration");
            break;
        default:
            return;
    }
    // The reload goes through the gate, as it does after actions, and the notice is shown at once
    // without waiting for the reload.
    m_reloads->request(false);
    showNotice(this, notice);
}

// Shows progress while loading, and the error page only when a load failed with nothing listed; in
// every other case the list is rebuilt.
void SendersScreen::_buildBody() {
    if (_loading) {
        m_body->setCurrentIndex(0);
    } else if (_error && _senders.isEmpty()) {
        m_errorLabel->setText(*_error);
        m_body->setCurrentIndex(1);
    } else {
        // The list's content widget is replaced, so the scroll position is saved first and
        // restored afterwards to keep the user's place across reloads.
        const int scroll = m_list->verticalScrollBar()->value();
        m_list->setWidget(_buildList());
        m_list->verticalScrollBar()->setValue(scroll);
        m_body->setCurrentIndex(2);
    }
}

// Builds a fresh content widget each time: the info card, the default-sender card when it applies,
// a note when the list is empty, then one tile per name.
QWidget* SendersScreen::_buildList() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("sendersContent"));
    QVBoxLayout* column = centredColumn(content, 96);
    column->setSpacing(10);

    auto* info = new QFrame(content);
    info->setObjectName(QStringLiteral("senderInfoCard"));
    info->setStyleSheet(
        QStringLiteral("QFrame#senderInfoCard { background: %1; border-radius: %2px; }")
            .arg(Theme::css(Theme::strongestSurface))
            .arg(Theme::cardRadius));
    auto* infoRow = new QHBoxLayout(info);
    infoRow->setContentsMargins(16, 14, 16, 14);
    infoRow->setSpacing(12);
    auto* infoIcon = new QLabel(info);
    infoIcon->setPixmap(iconPixmap(QStringLiteral("info"), Theme::secondaryText, 22));
    infoRow->addWidget(infoIcon, 0, Qt::AlignTop);
    infoRow->addWidget(
        line(QStringLiteral("Chaque nom d’expéditeur est soumis à la validation de "
                            "l’administration avant de pouvoir être utilisé pour vos envois. Vous "
                            "pouvez en demander plusieurs."),
             QStringLiteral("senderInfoText"),
             QStringLiteral("color: %1;").arg(Theme::css(Theme::secondaryText)), info),
        1);
    column->addWidget(info);

    // The default card shows while no name is approved, including when the list is empty; a single
    // approved name hides it.
    const bool anyApproved = std::any_of(_senders.begin(), _senders.end(),
                                         [](const SenderName& s) { return s.status == kApproved; });
    if (!anyApproved) {
        auto* card = new QFrame(content);
        card->setObjectName(QStringLiteral("defaultSenderCard"));
        // The border is the success colour at 25 % opacity, built from that colour's red, green
        // and blue parts.
        card->setStyleSheet(QStringLiteral("QFrame#defaultSenderCard { background: %1; border: "
                                           "1px solid %2; border-radius: %3px; }")
                                .arg(Theme::css(Theme::defaultSenderCard))
                                .arg(QStringLiteral("rgba(%1, %2, %3, 0.25)")
                                         .arg(Theme::success.red())
                                         .arg(Theme::success.green())
                                         .arg(Theme::success.blue()))
                                .arg(Theme::cardRadius));
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(14);
        row->addWidget(new IconBadge(QStringLiteral("verified"), Theme::success, 44, 0.15, card));
        auto* text = new QVBoxLayout;
        text->setSpacing(3);
        text->addWidget(line(defaultSenderName(), QStringLiteral("defaultSenderName"),
                             QStringLiteral("font-weight: 700; font-size: 11.5pt; color: %1;")
                                 .arg(Theme::css(Theme::text)),
                             card));
        text->addWidget(
            line(QStringLiteral("Expéditeur par défaut — utilisé tant qu'aucun de vos "
                                "noms n'est approuvé"),
                 QStringLiteral("defaultSenderNote"),
                 QStringLiteral("font-size: 9pt; color: %1;").arg(Theme::css(Theme::secondaryText)),
                 card));
        row->addLayout(text, 1);
        row->addWidget(padlock(card));
        column->addWidget(card);
    }

    // With no names at all, this note appears below the default card.
    if (_senders.isEmpty()) {
        auto* none = line(
            QStringLiteral("Aucun nom personnalisé. Créez-en un !"), QStringLiteral("noSenders"),
            QStringLiteral("color: %1; padding: 24px;").arg(Theme::css(Theme::muted)), content);
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none);
    }
    // Each callback captures its own copy of the sender, so it does not read _senders, which a
    // later load replaces.
    for (const SenderName& sender : _senders) {
        column->addWidget(new SenderTile(
            sender, [this, sender] { _edit(sender); }, [this, sender] { _delete(sender); },
            content));
    }
    column->addStretch(1);
    return content;
}
