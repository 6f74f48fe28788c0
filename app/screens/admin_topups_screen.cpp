/*
 * Shows top-up requests by status, on top of StatusListPage, with segments for pending, approved
 * and rejected. _fetch loads one status into _topups, and _tiles builds a TopupTile for each,
 * wired to approve, reject and verify with a copy of that request. Verification checks the SMS
 * permission, searches the phone's inbox for a message that quotes the request's Trans Id, shows
 * that message in a dialog, and on acceptance goes straight to _doApprove. A plain approval goes
 * there only after a confirmation dialog; _doApprove and _reject reload the list when the server
 * call succeeds.
 */
#include "screens/admin_topups_screen.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "services/sms_reader.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/form_dialog.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/notices.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"

using namespace std::chrono_literals;

namespace {

const QColor kTeal{0x00, 0x89, 0x7B};  // #00897B

// One request: the client, the amount and its credits, the date, the transfer band, the note;
// while pending the payment check and the decisions.
class TopupTile : public QFrame {
public:
    // Unlike the sender tile, this tile has no rename or delete tools. All its controls depend on
    // the status being pending.
    TopupTile(const AdminTopupRequest& t, std::function<void()> onApprove,
              std::function<void()> onReject, std::function<void()> onVerify)
        : QFrame(nullptr) {
        setObjectName(QStringLiteral("topupTile"));
        setProperty("card", true);
        setProperty("topupId", t.id);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 14, 16, 14);
        column->setSpacing(10);
        auto* top = new QHBoxLayout;
        top->setSpacing(12);
        top->addWidget(new IconBadge(QStringLiteral("payments"), kTeal, 42, 0.12, this));
        auto* who = new QVBoxLayout;
        who->setSpacing(2);
        who->addWidget(tileLabel(t.clientName, QStringLiteral("topupClientName"),
                                 QStringLiteral("font-weight: 700;"), this));
        auto* email = tileLabel(
            t.clientEmail, QStringLiteral("topupClientEmail"),
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), this);
        email->setMinimumWidth(0);
        email->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        who->addWidget(email);
        top->addLayout(who, 1);
        const bool pending = t.status == QLatin1String("pending");
        // Same rule as for senders: a status other than "pending" gets an icon, check for
        // "approved" and cancel for anything else.
        if (!pending) {
            const bool approved = t.status == QLatin1String("approved");
            auto* icon = new QLabel(this);
            icon->setObjectName(QStringLiteral("statusIcon"));
            icon->setProperty("status", approved ? "approved" : "other");
            icon->setPixmap(iconPixmap(
                approved ? QStringLiteral("check_circle") : QStringLiteral("cancel_circle"),
                approved ? Theme::success : Theme::failure, 24));
            top->addWidget(icon, 0, Qt::AlignTop);
        }
        column->addLayout(top);

        auto* figures = new QHBoxLayout;
        auto* amounts = new QVBoxLayout;
        amounts->setSpacing(2);
        auto* amount = tileLabel(formatAr(t.amountAr), QStringLiteral("topupAmount"),
                                 QStringLiteral("font-weight: 700; font-size: 15pt;"), this);
        amounts->addWidget(amount);
        // The credits are shown as the number given in the request; no calculation is done here.
        amounts->addWidget(tileLabel(
            QStringLiteral("≈ %1 SMS").arg(t.credits), QStringLiteral("topupCredits"),
            QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::brand)), this));
        figures->addLayout(amounts, 1);
        figures->addWidget(
            tileLabel(formatDateTime(t.createdAt), QStringLiteral("topupDate"),
                      QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)),
                      this),
            0, Qt::AlignTop);
        column->addLayout(figures);

        // A Trans Id that is present but empty counts as none: no band is shown and no verify
        // button is offered.
        const bool hasTransfer = t.omTransferId && !t.omTransferId->isEmpty();
        if (hasTransfer) {
            auto* band = tileLabel(
                QStringLiteral("📱 ") + t.omPhone.value_or(QStringLiteral("—")) +
                    QStringLiteral(" • 🧾 ") + *t.omTransferId,
                QStringLiteral("transferBand"),
                QStringLiteral("background: %1; color: %2; border-radius: 8px;"
                               " padding: 8px 10px; font-size: 9pt;"
                               " font-weight: 600;")
                    .arg(Theme::css(Theme::primaryContainer), Theme::css(Theme::brandDark)),
                this);
            // The band's text can be selected with the mouse, so the phone number and Trans Id can
            // be copied.
            band->setTextInteractionFlags(Qt::TextSelectableByMouse);
            column->addWidget(band);
        }
        if (t.note && !t.note->isEmpty()) {
            auto* note = tileLabel(
                *t.note, QStringLiteral("topupNote"),
                QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), this);
            note->setWordWrap(true);
            column->addWidget(note);
        }
        if (pending) {
            // The verify button needs both a pending status and a Trans Id, because _verifyPayment
            // searches for that Id.
            if (hasTransfer) {
                auto* verify = new QPushButton(themedIcon(QStringLiteral("sms"), Theme::brand, 18),
                                               QStringLiteral("Vérifier le paiement"), this);
                verify->setObjectName(QStringLiteral("verifyButton"));
                verify->setCursor(Qt::PointingHandCursor);
                verify->setStyleSheet(
                    QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px"
                                   " solid rgba(255, 121, 0, 0.35); border-radius: 10px;"
                                   " padding: 8px 14px; font-weight: 600; }"
                                   "QPushButton:hover, QPushButton:focus { background: %2; }")
                        .arg(Theme::css(Theme::brandDark), Theme::css(Theme::brandTint)));
                QObject::connect(verify, &QPushButton::clicked, this, std::move(onVerify));
                column->addWidget(verify);
            }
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
    }
};

// The SMS that quotes the Trans Id, shown whole before the administrator confirms.
QCoro::Task<bool> confirmFoundSms(QWidget* parent, QString transId, SmsMessageLite sms) {
    auto* dialog = new FormDialog(QStringLiteral("FoundSmsDialog"),
                                  QStringLiteral("SMS de paiement trouvé"), parent);
    auto* scroll = new QScrollArea(dialog);
    scroll->setObjectName(QStringLiteral("foundSmsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area's height is capped, so a long message scrolls instead of growing the dialog.
    scroll->setMaximumHeight(420);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(
        tileLabel(QStringLiteral("Trans Id recherché : ") + transId, QStringLiteral("foundTransId"),
                  QStringLiteral("background: %1; color: %2; border-radius: 8px;"
                                 " padding: 8px 10px; font-weight: 700;")
                      .arg(Theme::css(Theme::primaryContainer), Theme::css(Theme::brandDark)),
                  content));
    column->addWidget(tileLabel(QStringLiteral("SMS reçu trouvé :"), QStringLiteral("foundCaption"),
                                QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)),
                                content));
    auto* body = new QLabel(sms.body, content);
    body->setObjectName(QStringLiteral("foundBody"));
    // The SMS body is shown as plain text, so any markup in a received message is displayed as it
    // is and not rendered.
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 10px;")
                            .arg(Theme::css(Theme::border)));
    column->addWidget(body);
    // sms.date is read as milliseconds since the epoch in UTC, then shown in local time. For
    // example, 86400000 is 02/01/1970 00:00 in UTC, and that moment is shown in the device's time
    // zone.
    const QString when = QDateTime::fromMSecsSinceEpoch(sms.date, Qt::UTC)
                             .toLocalTime()
                             .toString(QStringLiteral("dd/MM/yyyy HH:mm"));
    column->addWidget(tileLabel(
        sms.address + QStringLiteral(" • ") + when, QStringLiteral("foundFrom"),
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), content));
    scroll->setWidget(content);
    dialog->content()->addWidget(scroll);
    dialog->setConfirm(QStringLiteral("✓ Valider le paiement"), ButtonTone::positive);
    // True only when the dialog was accepted; closing it counts as refusal.
    co_return co_await showDialog(dialog) == QDialog::Accepted;
}

}  // namespace

AdminTopupsScreen::AdminTopupsScreen(SessionService& session, RealtimeService& realtime,
                                     QWidget* parent)
    : StatusListPage(
          realtime,
          {QStringLiteral("AdminTopupsScreen"),
           QStringLiteral("topups"),
           {{QStringLiteral("pending"), QStringLiteral("En attente"), QStringLiteral("hourglass")},
            {QStringLiteral("approved"), QStringLiteral("Approuvés"),
             QStringLiteral("check_circle")},
            {QStringLiteral("rejected"), QStringLiteral("Rejetés"),
             QStringLiteral("cancel_circle")}},
           RealtimeEvent::adminNewTopup,
           640},
          parent),
      m_session(session) {
    _start();
}

QCoro::Task<std::optional<QString>> AdminTopupsScreen::_fetch(QString status) {
    QPointer<AdminTopupsScreen> self(this);
    const QString path = QStringLiteral("/admin/topups?status=") + status;
    auto load =
        loadList<AdminTopupRequest>(m_session.api(), path, QStringLiteral("topups"),
                                    QStringLiteral("Impossible de charger les rechargements"));
    ListLoad<AdminTopupRequest> result = co_await std::move(load);
    // When the screen is gone or the load failed, the error text is returned and _topups is left
    // unchanged. Otherwise the list replaces _topups and nullopt marks success.
    if (!self || !result.value) co_return std::optional<QString>(result.error);
    _topups = std::move(*result.value);
    co_return std::nullopt;
}

QList<QWidget*> AdminTopupsScreen::_tiles() {
    QList<QWidget*> tiles;
    for (const AdminTopupRequest& t : _topups)
        tiles.append(new TopupTile(
            t, [this, t] { _approve(t); }, [this, t] { _reject(t); },
            [this, t] { _verifyPayment(t); }));
    return tiles;
}

bool AdminTopupsScreen::_isOrangeMoneySms(const SmsMessageLite& sms) {
    // The address is lowercased, and both substrings must appear somewhere in it, in any order and
    // not necessarily side by side.
    const QString sender = sms.address.toLower();
    return sender.contains(QLatin1String("orange")) && sender.contains(QLatin1String("money"));
}

QCoro::Task<> AdminTopupsScreen::_verifyPayment(AdminTopupRequest topup) {
    QPointer<AdminTopupsScreen> self(this);
    // The Id is trimmed first, so one made only of spaces is treated as missing.
    const QString transId = topup.omTransferId.value_or(QString()).trimmed();
    if (transId.isEmpty()) {
        showNotice(this, QStringLiteral("Le client n’a pas fourni de Trans Id pour cette demande"));
        co_return;
    }
    // Permission is requested only when not already granted. The self check follows both awaits,
    // because the screen may be destroyed while a system prompt is open.
    bool allowed = co_await SmsReader::hasPermission();
    if (!allowed) allowed = co_await SmsReader::requestPermission();
    if (!self) co_return;
    if (!allowed) {
        showNotice(this, QStringLiteral("Accès aux SMS refusé — autorisez la lecture des SMS dans "
                                        "les paramètres"));
        co_return;
    }
    const QList<SmsMessageLite> inbox = co_await SmsReader::readInbox();
    if (!self) co_return;
    QList<SmsMessageLite> orangeMoney;
    for (const SmsMessageLite& sms : inbox)
        if (_isOrangeMoneySms(sms)) orangeMoney.append(sms);
    // Matching ignores case: the first filtered message whose lowercased body contains the
    // lowercased Id is taken, in inbox order.
    const QString wanted = transId.toLower();
    const auto found = std::find_if(
        orangeMoney.cbegin(), orangeMoney.cend(),
        [&wanted](const SmsMessageLite& sms) { return sms.body.toLower().contains(wanted); });
    // The notice differs between having no matching-sender SMS at all and having some without the
    // Id; in the second case the count of messages searched is included.
    if (found == orangeMoney.cend()) {
        showNotice(this,
                   orangeMoney.isEmpty()
                       ? QStringLiteral("Aucun SMS Orange Money trouvé sur ce téléphone. Vérifiez "
                                        "manuellement ou rejetez la demande.")
                       : QStringLiteral("Trans Id « %1 » introuvable dans les %2 SMS Orange Money "
                                        "récents. Vérifiez manuellement ou rejetez la demande.")
                             .arg(transId, QString::number(orangeMoney.size())),
                   6000ms);
        co_return;
    }
    const SmsMessageLite sms = *found;
    const bool yes = co_await confirmFoundSms(this, transId, sms);
    if (!yes || !self) co_return;
    // Accepting the SMS dialog is taken as the confirmation, so _approve's dialog is skipped.
    co_await _doApprove(topup);
}

QCoro::Task<> AdminTopupsScreen::_approve(AdminTopupRequest topup) {
    QPointer<AdminTopupsScreen> self(this);
    // The confirmation shows the client, the credits and the formatted amount, so they can be
    // checked before crediting.
    const bool yes = co_await confirmWith(
        this, QStringLiteral("Approuver le rechargement"),
        QStringLiteral("Créditer %1 de %2 SMS (%3) ? Les crédits seront ajoutés immédiatement.")
            .arg(topup.clientName, QString::number(topup.credits), formatAr(topup.amountAr)),
        QStringLiteral("Approuver"), QStringLiteral("Annuler"), ButtonTone::positive);
    if (!yes || !self) co_return;
    co_await _doApprove(topup);
}

// Shared by a confirmed approval and a verified payment. It posts an empty object and reloads the
// list when runPageAction reports success.
QCoro::Task<> AdminTopupsScreen::_doApprove(AdminTopupRequest topup) {
    const QString path = QStringLiteral("/admin/topups/%1/approve").arg(topup.id);
    const QString done = QStringLiteral("✓ Paiement validé — client crédité");
    QCoro::Task<QJsonValue> call = m_session.api().post(path, OrderedJsonObject());
    QCoro::Task<bool> run = runPageAction(this, std::move(call), done);
    if (co_await std::move(run)) _reloadAfterAction();
}

QCoro::Task<> AdminTopupsScreen::_reject(AdminTopupRequest topup) {
    QPointer<AdminTopupsScreen> self(this);
    const QString title = QStringLiteral("Rejeter le rechargement");
    const QString hint = QStringLiteral("Ex : paiement non reçu");
    // A nullopt reason means the prompt was cancelled, and nothing is sent. The self check covers
    // a screen destroyed while the prompt was open.
    const std::optional<QString> reason = co_await askRejectReason(this, title, hint);
    if (!reason || !self) co_return;
    const QString path = QStringLiteral("/admin/topups/%1/reject").arg(topup.id);
    const OrderedJsonObject body = OrderedJsonObject().add(QStringLiteral("reason"), *reason);
    const QString done = QStringLiteral("Rechargement rejeté");
    QCoro::Task<QJsonValue> call = m_session.api().post(path, body);
    QCoro::Task<bool> run = runPageAction(this, std::move(call), done);
    // The list is reloaded only after a successful rejection, so a failed call leaves the request
    // where it is.
    if (co_await std::move(run)) _reloadAfterAction();
}
