/*
 * Shows sender-name requests in segments by status, on top of StatusListPage, which gets the
 * segment list and the realtime event that concerns it. _fetch loads one status into _senders, and
 * _tiles turns each request into a SenderTile whose buttons call _approve, _reject, _edit or
 * _delete with a copy of that request. Each of these actions asks for confirmation or input where
 * it needs it, sends its request and goes through _act, which reloads the list on success. _add is
 * separate: it loads the clients, opens a form checked by _nameRe, creates an approved name and
 * then switches to the approved segment.
 */
#include "screens/admin_senders_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/floating_button.h"
#include "ui/form_dialog.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/notices.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"

namespace {

// Uses the theme's pending-status colour for the rename button.
const QColor kBlueGrey = Theme::statusPending;  // #607D8B
const QColor kDarkRed{0xD3, 0x2F, 0x2F};        // #D32F2F

// One request: the initial, the name, the client; its status icon, date, reason; the decision
// buttons while pending; renaming and removal always.
class SenderTile : public QFrame {
public:
    // The four callbacks are moved into the tile's buttons. Approve and reject are used only when
    // the request is pending; otherwise they are dropped unused.
    SenderTile(const AdminSenderRequest& r, std::function<void()> onApprove,
               std::function<void()> onReject, std::function<void()> onEdit,
               std::function<void()> onDelete)
        : QFrame(nullptr) {
        setObjectName(QStringLiteral("senderTile"));
        setProperty("card", true);
        setProperty("senderId", r.id);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 12, 10);
        column->setSpacing(8);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        QColor tint = Theme::brand;
        tint.setAlphaF(0.12);
        top->addWidget(new InitialBadge(r.name, tint, Theme::brand, 42, this));
        auto* who = new QVBoxLayout;
        who->setSpacing(2);
        who->addWidget(tileLabel(r.name, QStringLiteral("senderName"),
                                 QStringLiteral("font-weight: 700;"), this));
        // The client's name and e-mail are built by one loop over (text, object name, font size)
        // tuples, so both lines get the same layout rules.
        for (const auto& [text, name, size] :
             {std::tuple{r.clientName, "senderClientName", "9pt"},
              std::tuple{r.clientEmail, "senderClientEmail", "8.5pt"}}) {
            auto* line = tileLabel(text, QString::fromLatin1(name),
                                   QStringLiteral("color: %1; font-size: %2;")
                                       .arg(Theme::css(Theme::muted), QLatin1String(size)),
                                   this);
            // With a minimum width of 0 and an Ignored horizontal policy, a long name or address
            // cannot force the tile wider. The tooltip still carries the whole text.
            line->setMinimumWidth(0);
            line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            line->setToolTip(plainToolTip(text));
            who->addWidget(line);
        }
        top->addLayout(who, 1);
        // An icon appears only for a status other than pending. "approved" gets the verified icon
        // in the success colour; any other status, including an unknown one, gets the cancel icon
        // in the failure colour.
        if (r.status != QLatin1String("pending")) {
            const bool approved = r.status == QLatin1String("approved");
            auto* icon = new QLabel(this);
            icon->setObjectName(QStringLiteral("statusIcon"));
            icon->setProperty("status", approved ? "approved" : "other");
            icon->setPixmap(
                iconPixmap(approved ? QStringLiteral("verified") : QStringLiteral("cancel_circle"),
                           approved ? Theme::success : Theme::failure, 24));
            top->addWidget(icon, 0, Qt::AlignTop);
        }
        column->addLayout(top);
        column->addWidget(tileLabel(
            QStringLiteral("Demandé le ") + formatDateTime(r.createdAt),
            QStringLiteral("senderDate"),
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), this));
        // The reason is shown only when the status is "rejected" and a reason is present. A
        // rejected request without one shows only its date.
        if (r.status == QLatin1String("rejected") && r.rejectReason) {
            auto* reason = tileLabel(QStringLiteral("Raison : ") + *r.rejectReason,
                                     QStringLiteral("senderReason"),
                                     QStringLiteral("color: %1;").arg(Theme::css(kDarkRed)), this);
            reason->setWordWrap(true);
            column->addWidget(reason);
        }
        // The decision buttons appear only for pending requests. Renaming and removal below are
        // added for every status.
        if (r.status == QLatin1String("pending")) {
            auto* decisions = new QHBoxLayout;
            decisions->setSpacing(10);
            decisions->addWidget(
                decisionButton(QStringLiteral("approveButton"), QStringLiteral("check"),
                               QStringLiteral("Approuver"), Theme::success, std::move(onApprove),
                               this),
                1);
            decisions->addWidget(decisionButton(QStringLiteral("rejectButton"),
                                                QStringLiteral("close"), QStringLiteral("Rejeter"),
                                                Theme::failure, std::move(onReject), this),
                                 1);
            column->addLayout(decisions);
        }
        auto* tools = new QHBoxLayout;
        tools->addStretch(1);
        tools->addWidget(tileIconButton(QStringLiteral("renameButton"), QStringLiteral("edit"),
                                        kBlueGrey, QStringLiteral("Modifier le nom"),
                                        std::move(onEdit), this));
        tools->addWidget(tileIconButton(QStringLiteral("deleteButton"), QStringLiteral("delete"),
                                        Theme::failure, QStringLiteral("Supprimer"),
                                        std::move(onDelete), this));
        column->addLayout(tools);
    }
};

}  // namespace

// The segments are passed as (status, label, icon) triples. Their first values are the status
// strings that _fetch puts into the query, "all" included.
AdminSendersScreen::AdminSendersScreen(SessionService& session, RealtimeService& realtime,
                                       QWidget* parent)
    : StatusListPage(
          realtime,
          {QStringLiteral("AdminSendersScreen"),
           QStringLiteral("senders"),
           {{QStringLiteral("pending"), QStringLiteral("En attente"), QStringLiteral("hourglass")},
            {QStringLiteral("approved"), QStringLiteral("Approuvés"), QStringLiteral("verified")},
            {QStringLiteral("rejected"), QStringLiteral("Rejetés"),
             QStringLiteral("cancel_circle")},
            {QStringLiteral("all"), QStringLiteral("Tous"), QStringLiteral("list")}},
           RealtimeEvent::adminNewSender},
          parent),
      m_session(session) {
    auto* add = new FloatingButton(
        QStringLiteral("addSenderButton"), QStringLiteral("add"), QStringLiteral("Ajouter"),
        QStringLiteral("Ajouter un nom d’expéditeur pour un client"), this);
    add->setToolTip(QStringLiteral("Ajouter un nom d’expéditeur pour un client"));
    connect(add, &QPushButton::clicked, this, [this] { _add(); });
    // _start is called last, once m_session is set and the floating button exists.
    _start();
}

const QRegularExpression& AdminSendersScreen::_nameRe() {
    // Built once and shared. After trimming, a name must be 3 to 11 characters, each an ASCII
    // letter, a digit or a space. "Mon Shop" (8) passes, "AB" is too short, and "Café" fails
    // because of the é.
    static const QRegularExpression rule(QStringLiteral("^[a-zA-Z0-9 ]{3,11}$"));
    return rule;
}

QCoro::Task<std::optional<QString>> AdminSendersScreen::_fetch(QString status) {
    QPointer<AdminSendersScreen> self(this);
    // The status is appended to the query as it stands, for example
    // "/admin/senders?status=pending".
    const QString path = QStringLiteral("/admin/senders?status=") + status;
    auto load = loadList<AdminSenderRequest>(m_session.api(), path, QStringLiteral("senders"),
                                             QStringLiteral("Impossible de charger les demandes"));
    ListLoad<AdminSenderRequest> result = co_await std::move(load);
    // When the screen is gone or the load failed, the result's error text is returned and _senders
    // is left as it was. On success the list replaces _senders, and nullopt marks success.
    if (!self || !result.value) co_return std::optional<QString>(result.error);
    _senders = std::move(*result.value);
    co_return std::nullopt;
}

QList<QWidget*> AdminSendersScreen::_tiles() {
    QList<QWidget*> tiles;
    // Each callback captures a copy of its request, so an action uses the id and name as they were
    // when the tiles were built, even if _senders is reloaded in the meantime.
    for (const AdminSenderRequest& r : _senders)
        tiles.append(new SenderTile(
            r, [this, r] { _approve(r); }, [this, r] { _reject(r); }, [this, r] { _edit(r); },
            [this, r] { _delete(r); }));
    return tiles;
}

QCoro::Task<> AdminSendersScreen::_act(QCoro::Task<QJsonValue> request, QString done) {
    // runPageAction sends the request and is given the done message. A true result triggers
    // _reloadAfterAction, so the changed request moves to its new segment.
    QCoro::Task<bool> run = runPageAction(this, std::move(request), done);
    if (co_await std::move(run)) _reloadAfterAction();
}

QCoro::Task<> AdminSendersScreen::_approve(AdminSenderRequest request) {
    // Approval asks for no confirmation and sends an empty JSON object.
    const QString path = QStringLiteral("/admin/senders/%1/approve").arg(request.id);
    const QString done = QStringLiteral("✓ Nom d’expéditeur approuvé");
    QCoro::Task<QJsonValue> call = m_session.api().post(path, OrderedJsonObject());
    co_await _act(std::move(call), done);
}

QCoro::Task<> AdminSendersScreen::_reject(AdminSenderRequest request) {
    QPointer<AdminSendersScreen> self(this);
    const QString title = QStringLiteral("Rejeter « ") + request.name + QStringLiteral(" »");
    const QString hint = QStringLiteral("Ex : nom trop proche d’une marque déposée");
    // A nullopt means the reason prompt was cancelled, and nothing is sent. The self check covers
    // a screen destroyed while the prompt was open.
    const std::optional<QString> reason = co_await askRejectReason(this, title, hint);
    if (!reason || !self) co_return;
    const QString path = QStringLiteral("/admin/senders/%1/reject").arg(request.id);
    const OrderedJsonObject body = OrderedJsonObject().add(QStringLiteral("reason"), *reason);
    const QString done = QStringLiteral("Nom d’expéditeur rejeté");
    QCoro::Task<QJsonValue> call = m_session.api().post(path, body);
    co_await _act(std::move(call), done);
}

QCoro::Task<> AdminSendersScreen::_edit(AdminSenderRequest request) {
    QPointer<AdminSendersScreen> self(this);
    auto* dialog =
        new FormDialog(QStringLiteral("RenameSenderDialog"),
                       QStringLiteral("Modifier « ") + request.name + QStringLiteral(" »"), this);
    dialog->addLine(QStringLiteral("renameHelp"),
                    QStringLiteral("3 à 11 caractères (lettres, chiffres, espaces). Le client sera "
                                   "notifié de la modification."),
                    FormDialog::LineStyle::muted);
    QLineEdit* field =
        dialog->addField(QStringLiteral("renameField"), QStringLiteral("Nom d’expéditeur"),
                         QStringLiteral("Exemple : MonBusiness"), request.name, 11);
    dialog->setConfirm(QStringLiteral("Enregistrer"));
    QString name;
    // Confirming never keeps the dialog open here: it only records the trimmed text, which the
    // coroutine frame keeps alive across the await below. No local name rule is applied, unlike in
    // _add.
    dialog->onConfirm = [field, &name] {
        name = field->text().trimmed();
        return true;
    };
    field->setFocus();
    // The current name is selected, so typing replaces it.
    field->selectAll();
    const int answer = co_await showDialog(dialog);
    // The server judges the name; an empty one is not sent.
    if (answer != QDialog::Accepted || !self || name.isEmpty()) co_return;
    const QString path = QStringLiteral("/admin/senders/%1").arg(request.id);
    const OrderedJsonObject body = OrderedJsonObject().add(QStringLiteral("name"), name);
    const QString done = QStringLiteral("✓ Nom modifié : « ") + name + QStringLiteral(" »");
    QCoro::Task<QJsonValue> call = m_session.api().put(path, body);
    co_await _act(std::move(call), done);
}

QCoro::Task<> AdminSendersScreen::_delete(AdminSenderRequest request) {
    QPointer<AdminSendersScreen> self(this);
    // Removal needs an explicit confirmation in the danger tone; cancelling or closing sends
    // nothing.
    const bool yes = co_await confirmWith(
        this, QStringLiteral("Supprimer ?"),
        QStringLiteral("Supprimer le nom d’expéditeur « ") + request.name +
            QStringLiteral(" » ? Le client en sera notifié."),
        QStringLiteral("Supprimer"), QStringLiteral("Annuler"), ButtonTone::danger);
    if (!yes || !self) co_return;
    const QString path = QStringLiteral("/admin/senders/%1").arg(request.id);
    const QString done = QStringLiteral("Nom d’expéditeur supprimé");
    QCoro::Task<QJsonValue> call = m_session.api().del(path);
    co_await _act(std::move(call), done);
}

QCoro::Task<> AdminSendersScreen::_add() {
    QPointer<AdminSendersScreen> self(this);
    QList<AdminClient> clients;
    try {
        const QString path = QStringLiteral("/admin/users");
        // The client list is fetched on each press of the add button, so the picker reflects the
        // accounts that exist now.
        const QJsonValue answer = co_await m_session.api().get(path);
        if (!self) co_return;
        clients = readList<AdminClient>(answer, QStringLiteral("users"));
    } catch (const ApiException& e) {
        // An API error is shown only if the screen still exists. Any other exception ends the
        // action silently.
        if (self) showNotice(this, e.message);
        co_return;
    } catch (...) {
        co_return;
    }
    // With no clients, the dialog is never opened.
    if (clients.isEmpty()) {
        showNotice(this, QStringLiteral("Aucun client — créez d’abord un compte client."));
        co_return;
    }

    // The add dialog: the client and the name, checked before it closes.
    auto* dialog = new FormDialog(QStringLiteral("AddSenderDialog"),
                                  QStringLiteral("Ajouter un expéditeur"), this);
    dialog->addLine(QStringLiteral("addHelp"),
                    QStringLiteral("Approuvé d’office : le client pourra utiliser ce nom "
                                   "immédiatement."),
                    FormDialog::LineStyle::muted);
    auto* caption = new QLabel(QStringLiteral("Client"), dialog);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
    auto* picker = new QComboBox(dialog);
    picker->setObjectName(QStringLiteral("addClient"));
    picker->setAccessibleName(QStringLiteral("Client"));
    picker->setMinimumHeight(40);
    picker->setMaximumWidth(520);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    picker->setMinimumContentsLength(30);
    for (const AdminClient& client : clients)
        picker->addItem(client.name + QStringLiteral(" — ") + client.email, client.id);
    picker->setCurrentIndex(0);
    caption->setBuddy(picker);
    dialog->content()->addSpacing(4);
    dialog->content()->addWidget(caption);
    dialog->content()->addWidget(picker);
    QLineEdit* field =
        dialog->addField(QStringLiteral("addName"), QStringLiteral("Nom d’expéditeur"),
                         QStringLiteral("Exemple : MonBusiness"), QString(), 11);
    dialog->setConfirm(QStringLiteral("Créer"));
    std::optional<AdminClient> chosen;
    QString name;
    // Returning false keeps the dialog open with a notice. A valid choice and name are copied into
    // chosen and name, which the coroutine reads after the dialog closes. For example, "  Shop 24
    // " is trimmed to "Shop 24" (7 characters) and accepted.
    dialog->onConfirm = [dialog, picker, field, &clients, &chosen, &name] {
        const QString trimmed = field->text().trimmed();
        const int index = picker->currentIndex();
        // The index can be -1 when nothing is selected.
        if (index < 0 || index >= clients.size()) {
            showNotice(dialog, QStringLiteral("Sélectionnez un client"));
            return false;
        }
        if (!_nameRe().match(trimmed).hasMatch()) {
            showNotice(dialog,
                       QStringLiteral("Nom invalide : 3 à 11 caractères (lettres, chiffres, "
                                      "espaces)"));
            return false;
        }
        chosen = clients[index];
        name = trimmed;
        return true;
    };
    field->setFocus();
    const int answer = co_await showDialog(dialog);
    // chosen is set only by an accepted onConfirm, so a rejected or closed dialog ends here.
    if (answer != QDialog::Accepted || !self || !chosen) co_return;
    const OrderedJsonObject body = OrderedJsonObject()
                                       .add(QStringLiteral("user_id"), chosen->id)
                                       .add(QStringLiteral("name"), name);
    const QString path = QStringLiteral("/admin/senders");
    QCoro::Task<QJsonValue> call = m_session.api().post(path, body);
    // This overload gets no done message and returns the server's answer. A nullopt means the call
    // did not succeed, and then no notice is shown and the segment is left as it is.
    QCoro::Task<std::optional<QJsonValue>> run = runPageAction(self.data(), std::move(call));
    const std::optional<QJsonValue> created = co_await std::move(run);
    if (!created || !self) co_return;
    showNotice(this, QStringLiteral("✓ « ") + name + QStringLiteral(" » ajouté à ") + chosen->name);
    // The new name is seen in its list.
    setStatus(QStringLiteral("approved"));
}
