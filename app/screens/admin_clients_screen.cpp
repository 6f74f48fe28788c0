/*
 * The administration screen for accounts, with a switch between the client list and the
 * administrator list. A ReloadGate runs _load, which fetches both lists, parses them and rebuilds
 * the body. A reload can be a visible one (first load, pull to refresh, after an action) or a
 * quiet one (realtime adminStats). _buildBody shows the loading, error or empty state, or else one
 * tile per account that matches the search text in the current segment. Each tile button starts a
 * coroutine that asks for confirmation or values, sends the request and reloads when it succeeds.
 * Every coroutine holds a QPointer to the screen and checks it after each await.
 */
#include "screens/admin_clients_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/client_records.h"
#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/form_dialog.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/notices.h"
#include "ui/pull_to_refresh.h"
#include "ui/segmented_switch.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/date_time.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"
#include "utils/reload_gate.h"

namespace {

const QColor kGold{0xF9, 0xA8, 0x25};  // #F9A825 the administrators' badge

const QColor kGreyText{0x75, 0x75, 0x75};   // #757575
const QColor kGreyPill{0xEE, 0xEE, 0xEE};   // #EEEEEE
const QColor kRedText{0xD3, 0x2F, 0x2F};    // #D32F2F
const QColor kRedPill{0xFF, 0xEB, 0xEE};    // #FFEBEE
const QColor kGreenText{0x38, 0x8E, 0x3C};  // #388E3C
const QColor kGreenPill{0xE8, 0xF5, 0xE9};  // #E8F5E9

// One client: the initial, name, e-mail and chips (balance, "Inactif"); adjust and promote.
class ClientTile : public QFrame {
public:
    // Tiles are built without a parent and handed to ListBody as a list; the two callbacks are run
    // by the tile's icon buttons.
    ClientTile(const AdminClient& client, std::function<void()> onAdjust,
               std::function<void()> onPromote)
        : QFrame(nullptr) {
        setObjectName(QStringLiteral("clientTile"));
        setProperty("card", true);
        // The account id is stored as a dynamic property on the tile so that the tile can be
        // matched back to its account.
        setProperty("accountId", client.id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(12);
        QColor tint = Theme::brand;
        tint.setAlphaF(0.12);
        row->addWidget(new InitialBadge(client.name, tint, Theme::brand, 42, this));
        auto* middle = new QVBoxLayout;
        middle->setSpacing(3);
        middle->addWidget(tileLabel(client.name, QStringLiteral("clientName"),
                                    QStringLiteral("font-weight: 700;"), this));
        middle->addWidget(tileLabel(
            client.email, QStringLiteral("clientEmail"),
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), this));
        auto* chips = new QHBoxLayout;
        chips->setSpacing(6);
        // The chip is chosen in order: expiry first, then the balance. A client with 200 credits
        // and an expiry in the past shows the red "0 SMS (expiré)" chip. A client with 0 or fewer
        // credits gets a grey chip, and 1 or more gets a green one.
        if (AdminClientsScreen::_expired(client, QDateTime::currentDateTimeUtc()))
            chips->addWidget(tileChip(QStringLiteral("0 SMS (expiré)"),
                                      QStringLiteral("balanceChip"), kRedText, kRedPill, this));
        else if (client.credits < 1)
            chips->addWidget(tileChip(QStringLiteral("%1 SMS").arg(client.credits),
                                      QStringLiteral("balanceChip"), kGreyText, kGreyPill, this));
        else
            chips->addWidget(tileChip(QStringLiteral("%1 SMS").arg(client.credits),
                                      QStringLiteral("balanceChip"), kGreenText, kGreenPill, this));
        // The "Inactif" chip is added next to the balance chip, not in its place.
        if (!client.active)
            chips->addWidget(tileChip(QStringLiteral("Inactif"), QStringLiteral("inactiveChip"),
                                      kGreyText, kGreyPill, this));
        // The stretch pushes the chips to the left instead of spreading them across the row.
        chips->addStretch(1);
        middle->addLayout(chips);
        row->addLayout(middle, 1);
        row->addWidget(tileIconButton(QStringLiteral("adjustButton"), QStringLiteral("tune"),
                                      Theme::secondaryText, QStringLiteral("Ajuster les crédits"),
                                      std::move(onAdjust), this));
        // The promote button is on every client tile; what a promotion is allowed to do is left to
        // the server.
        row->addWidget(tileIconButton(QStringLiteral("promoteButton"), QStringLiteral("premium"),
                                      kGold, QStringLiteral("Promouvoir en administrateur"),
                                      std::move(onPromote), this));
    }
};

// One administrator: the gold badge, name (" (vous)" for oneself), "Inactif", e-mail, phone;
// edit, demote and delete, except on one's own entry.
class AdminTile : public QFrame {
public:
    AdminTile(const AdminAccount& admin, bool isMe, std::function<void()> onEdit,
              std::function<void()> onDemote, std::function<void()> onDelete)
        : QFrame(nullptr) {
        setObjectName(QStringLiteral("adminTile"));
        setProperty("card", true);
        setProperty("accountId", admin.id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 10, 12);
        row->setSpacing(12);
        row->addWidget(new IconBadge(QStringLiteral("premium"), kGold, 42, 0.15, this));
        auto* middle = new QVBoxLayout;
        middle->setSpacing(3);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        // The suffix is part of the stored full text, so it is elided together with the name when
        // space runs short.
        const QString name = admin.name + (isMe ? QStringLiteral(" (vous)") : QString());
        auto* nameLabel =
            tileLabel(name, QStringLiteral("adminName"), QStringLiteral("font-weight: 700;"), this);
        // With a zero minimum width and an Ignored horizontal policy, the layout can make the
        // label narrower than its text, and resizeEvent then elides it.
        nameLabel->setMinimumWidth(0);
        nameLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The unelided text is kept here because resizeEvent overwrites the label's own text with
        // the elided form.
        nameLabel->setProperty("fullText", name);
        top->addWidget(nameLabel, 1);
        if (!admin.active)
            top->addWidget(tileChip(QStringLiteral("Inactif"), QStringLiteral("inactiveChip"),
                                    kGreyText, kGreyPill, this));
        middle->addLayout(top);
        middle->addWidget(tileLabel(
            admin.email, QStringLiteral("adminEmail"),
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)), this));
        if (admin.phone && !admin.phone->isEmpty())
            middle->addWidget(tileLabel(
                *admin.phone, QStringLiteral("adminPhone"),
                QStringLiteral("color: %1; font-size: 8.5pt;").arg(Theme::css(Theme::muted)),
                this));
        row->addLayout(middle, 1);
        // No edit, demote or delete button is shown on one's own entry, so the three callbacks for
        // that tile are dropped unused.
        if (!isMe) {
            row->addWidget(tileIconButton(QStringLiteral("editButton"), QStringLiteral("edit"),
                                          Theme::secondaryText, QStringLiteral("Modifier"),
                                          std::move(onEdit), this));
            row->addWidget(tileIconButton(
                QStringLiteral("demoteButton"), QStringLiteral("swap"), Theme::secondaryText,
                QStringLiteral("Rétrograder en client"), std::move(onDemote), this));
            row->addWidget(tileIconButton(QStringLiteral("deleteButton"), QStringLiteral("delete"),
                                          Theme::failure, QStringLiteral("Supprimer"),
                                          std::move(onDelete), this));
        }
        // This is set only after construction, and the label already holds the full name, so until
        // the first resize the name shows unelided.
        m_name = nameLabel;
    }

protected:
    // Each resize elides from the stored full text, not from the current label text, so widening
    // the tile brings back characters cut off earlier.
    void resizeEvent(QResizeEvent* event) override {
        QFrame::resizeEvent(event);
        m_name->setText(m_name->fontMetrics().elidedText(m_name->property("fullText").toString(),
                                                         Qt::ElideRight, m_name->width()));
    }

private:
    QLabel* m_name;
};

// This works for any record type with name, email and optional phone members. The match is a
// case-insensitive substring test on each of the three, and a record without a phone is tested
// against an empty string. For example, the query " Dup " becomes "dup" and keeps "Dupont". A
// query that is blank after trimming returns the list unchanged.
template <typename Record>
QList<Record> filtered(const QList<Record>& list, const QString& query) {
    const QString wanted = query.trimmed().toLower();
    if (wanted.isEmpty()) return list;
    QList<Record> kept;
    for (const Record& r : list)
        if (r.name.toLower().contains(wanted) || r.email.toLower().contains(wanted) ||
            r.phone.value_or(QString()).toLower().contains(wanted))
            kept.append(r);
    return kept;
}

}  // namespace

// The list body's pull-to-refresh callback waits for a visible reload to finish, not a quiet one.
AdminClientsScreen::AdminClientsScreen(SessionService& session, RealtimeService& realtime,
                                       QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_realtime(realtime),
      m_reloads(new ReloadGate([this](bool quiet) { return _load(quiet); }, this)),
      m_switch(new SegmentedSwitch(QStringLiteral("accountsSwitch"), this)),
      m_search(new QLineEdit(this)),
      m_body(new ListBody(QStringLiteral("accountsList"), this,
                          [this] { return m_reloads->requestAndWait(false); })) {
    setObjectName(QStringLiteral("AdminClientsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(12);
    auto* top = new QVBoxLayout;
    top->setContentsMargins(Theme::pagePadding, 0, Theme::pagePadding, 0);
    top->setSpacing(12);
    m_switch->addSegment(QStringLiteral("clients"), QStringLiteral("Clients"),
                         QStringLiteral("people"));
    m_switch->addSegment(QStringLiteral("admins"), QStringLiteral("Administrateurs"),
                         QStringLiteral("premium"));
    m_switch->setMaximumWidth(480);
    connect(m_switch, &SegmentedSwitch::chosen, this, &AdminClientsScreen::setSegment);
    m_search->setObjectName(QStringLiteral("accountsSearch"));
    m_search->setAccessibleName(QStringLiteral("Rechercher"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(themedIcon(QStringLiteral("search"), Theme::muted, 20),
                        QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(42);
    // Typing only re-filters the lists already loaded; no request is sent.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        _query = text;
        _buildBody();
    });
    auto* switchRow = new QHBoxLayout;
    switchRow->setSpacing(12);
    switchRow->addWidget(m_switch, 1);
    auto* replies = new QPushButton(themedIcon(QStringLiteral("reply"), Theme::secondaryText, 18),
                                    QStringLiteral("Réponses non attribuées"), this);
    replies->setObjectName(QStringLiteral("unattributedRepliesButton"));
    replies->setToolTip(
        QStringLiteral("Les réponses reçues qu’aucun envoi des 7 derniers jours n’explique"));
    replies->setProperty("outlined", true);
    replies->setCursor(Qt::PointingHandCursor);
    connect(replies, &QPushButton::clicked, this, [this] { _showUnattributedReplies(); });
    switchRow->addWidget(replies);
    top->addLayout(switchRow);
    top->addWidget(m_search);
    column->addLayout(top);
    column->addWidget(m_body, 1);
    // The handler added here is removed in the destructor with an equal handler built the same
    // way, so events stop reaching the screen once it is gone.
    m_realtime.addEventHandler(RealtimeHandler::of(this, &AdminClientsScreen::_onRealtimeEvent));
    // This first build runs before any data has arrived; the visible reload requested just after
    // sets _loading and shows the loading state.
    setSegment(_segment);
    m_reloads->request(false);
}

AdminClientsScreen::~AdminClientsScreen() {
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &AdminClientsScreen::_onRealtimeEvent));
}

// Changing segment resets the search. clear() emits textChanged when the field held text, which
// already rebuilds the body once through the lambda above, so the body can be built twice here.
void AdminClientsScreen::setSegment(const QString& segment) {
    _segment = segment;
    m_switch->setCurrent(segment);
    m_search->setPlaceholderText(segment == QLatin1String("clients")
                                     ? QStringLiteral("Rechercher un client…")
                                     : QStringLiteral("Rechercher un administrateur…"));
    m_search->clear();
    _query.clear();
    _buildBody();
}

// The event's data is ignored; a quiet reload leaves the current lists on screen while it runs.
void AdminClientsScreen::_onRealtimeEvent(RealtimeEvent event, const QJsonObject&) {
    if (event == RealtimeEvent::adminStats) m_reloads->request(true);
}

// Without a signed-in user this returns nothing, so no administrator tile is treated as one's own
// and every tile shows all three buttons.
std::optional<qint64> AdminClientsScreen::_me() const {
    const auto& user = m_session.user();
    if (!user) return std::nullopt;
    return user->id;
}

// This is static so that ClientTile can call it with a given instant; the choice of the current
// UTC time is made by the tile.
bool AdminClientsScreen::_expired(const AdminClient& client, const QDateTime& now) {
    return hasExpired(client.creditsExpiry, now);
}

QList<AdminClient> AdminClientsScreen::_filteredClients() const {
    return filtered(_users, _query);
}

QList<AdminAccount> AdminClientsScreen::_filteredAdmins() const {
    return filtered(_admins, _query);
}

// The QPointer is taken first because the screen can be destroyed while either request is awaited,
// and every later path checks it before touching a member.
QCoro::Task<> AdminClientsScreen::_load(bool quiet) {
    QPointer<AdminClientsScreen> self(this);
    if (!quiet) {
        _loading = true;
        _buildBody();
    }
    ApiClient& api = m_session.api();
    try {
        // Both requests start at once; either failing fails the load.
        QCoro::Task<QJsonValue> usersRequest = api.get(QStringLiteral("/admin/users"));
        QCoro::Task<QJsonValue> adminsRequest = api.get(QStringLiteral("/admin/admins"));
        const QJsonValue usersAnswer = co_await std::move(usersRequest);
        const QJsonValue adminsAnswer = co_await std::move(adminsRequest);
        // The check comes after both awaits and before parsing, so a destroyed screen is never
        // written to.
        if (!self) co_return;
        // Both lists are parsed into locals first, so a failure in either one throws before
        // anything is assigned and the previous lists stay whole.
        QList<AdminClient> users = readList<AdminClient>(usersAnswer, QStringLiteral("users"));
        QList<AdminAccount> admins = readList<AdminAccount>(adminsAnswer, QStringLiteral("admins"));
        _users = std::move(users);
        _admins = std::move(admins);
        _loading = false;
        // A success clears any earlier error message.
        _error.reset();
    } catch (const ApiException& e) {
        if (!self) co_return;
        _loading = false;
        // On failure the previous lists are kept; the error is only displayed when both lists are
        // empty, so otherwise the older entries stay visible.
        _error = e.message;
    } catch (...) {
        if (!self) co_return;
        _loading = false;
        // Any other exception, such as a FormatError from readList when FormatError is not an
        // ApiException, gets this fixed message instead of its own text.
        _error = QStringLiteral("Impossible de charger les comptes");
    }
    _buildBody();
}

void AdminClientsScreen::_buildBody() {
    // The loading and error states only replace the body when nothing has ever loaded. Once either
    // list has entries, a later failure still shows the entries or the empty message.
    if (_users.isEmpty() && _admins.isEmpty()) {
        if (_loading) return m_body->showLoading();
        if (_error) return m_body->showError(*_error);
    }
    QList<QWidget*> tiles;
    if (_segment == QLatin1String("admins")) {
        // The own id is read once per build and compared with each administrator's id.
        const auto me = _me();
        for (const AdminAccount& admin : _filteredAdmins())
            tiles.append(new AdminTile(
                admin, me && *me == admin.id, [this, admin] { _editAdmin(admin); },
                [this, admin] { _demote(admin); }, [this, admin] { _deleteAdmin(admin); }));
        // A filtered-out list and a list with no records get different messages; for example, the
        // query "xyz" shows "Aucun résultat pour « xyz »."
        if (tiles.isEmpty())
            return m_body->showEmpty(_query.isEmpty()
                                         ? QStringLiteral("Aucun administrateur pour le moment.")
                                         : QStringLiteral("Aucun résultat pour « ") + _query +
                                               QStringLiteral(" »."));
    } else {
        for (const AdminClient& client : _filteredClients())
            tiles.append(new ClientTile(
                client, [this, client] { _adjustCredits(client); },
                [this, client] { _promote(client); }));
        if (tiles.isEmpty())
            return m_body->showEmpty(_query.isEmpty()
                                         ? QStringLiteral("Aucun client pour le moment.")
                                         : QStringLiteral("Aucun résultat pour « ") + _query +
                                               QStringLiteral(" »."));
    }
    // Tiles are created fresh on every build, so each one holds its own copy of the record for its
    // callbacks.
    m_body->showEntries(tiles);
}

// The action is run through runPageAction with the success text. A visible reload follows only
// when it reports true; failures are left to runPageAction.
QCoro::Task<> AdminClientsScreen::_act(QCoro::Task<QJsonValue> request, QString done) {
    QCoro::Task<bool> run = runPageAction(this, std::move(request), done);
    if (co_await std::move(run)) m_reloads->request(false);
}

QCoro::Task<> AdminClientsScreen::_promote(AdminClient client) {
    QPointer<AdminClientsScreen> self(this);
    const bool yes = co_await confirmWith(
        this, QStringLiteral("Promouvoir « ") + client.name + QStringLiteral(" » ?"),
        QStringLiteral("Ce client deviendra administrateur et obtiendra l’accès complet à "
                       "l’administration (clients, expéditeurs, rechargements, autres "
                       "administrateurs)."),
        QStringLiteral("Promouvoir"), QStringLiteral("Annuler"), ButtonTone::primary);
    // This stops when the dialog is cancelled or the screen was destroyed while it was open; no
    // request has been made yet at this point.
    if (!yes || !self) co_return;
    const QString path = QStringLiteral("/admin/users/%1/role").arg(client.id);
    const OrderedJsonObject body =
        OrderedJsonObject().add(QStringLiteral("role"), QStringLiteral("admin"));
    const QString done =
        QStringLiteral("✓ ") + client.name + QStringLiteral(" est maintenant administrateur");
    // The request is only built after the confirmation, so cancelling sends nothing.
    QCoro::Task<QJsonValue> request = m_session.api().patch(path, body);
    co_await _act(std::move(request), done);
}

QCoro::Task<> AdminClientsScreen::_adjustCredits(AdminClient client) {
    QPointer<AdminClientsScreen> self(this);
    auto* dialog = new FormDialog(QStringLiteral("CreditsDialog"),
                                  QStringLiteral("Crédits — ") + client.name, this);
    dialog->addLine(QStringLiteral("creditsBalance"),
                    QStringLiteral("Solde actuel : %1 SMS").arg(client.credits),
                    FormDialog::LineStyle::strong);
    if (client.creditsExpiry)
        dialog->addLine(QStringLiteral("creditsValidity"),
                        QStringLiteral("Validité : ") + formatDateTime(client.creditsExpiry),
                        FormDialog::LineStyle::muted);
    QLineEdit* amount = dialog->addField(QStringLiteral("creditsAmount"),
                                         QStringLiteral("Ajustement (positif ou négatif)"),
                                         QStringLiteral("Ex : 100 ou -50"));
    amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    QLineEdit* note =
        dialog->addField(QStringLiteral("creditsNote"), QStringLiteral("Note (facultatif)"),
                         QStringLiteral("Ex : offre de bienvenue"), QString(), 200);
    dialog->setConfirm(QStringLiteral("Enregistrer"));
    // delta and noteText live in the coroutine frame, which stays alive while showDialog is
    // awaited, so onConfirm can write them by reference.
    qint64 delta = 0;
    QString noteText;
    dialog->onConfirm = [dialog, amount, note, &delta, &noteText] {
        // The pattern accepts an optional sign and digits only, which rejects "1.5", "1e3" and
        // inner spaces. toLongLong still fails on overflow, for example "99999999999999999999".
        // Zero is refused after the parse, so "+0" and "-0" fail too, and each failure shows the
        // notice and returns false.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = amount->text().trimmed();
        bool ok = whole.match(text).hasMatch();
        const qint64 value = ok ? text.toLongLong(&ok) : 0;
        if (!ok || value == 0) {
            showNotice(dialog, QStringLiteral("Saisissez un ajustement non nul"));
            return false;
        }
        delta = value;
        // The note is trimmed and may be empty; it is sent as an empty string, not left out.
        noteText = note->text().trimmed();
        return true;
    };
    amount->setFocus();
    const int answer = co_await showDialog(dialog);
    if (answer != QDialog::Accepted || !self) co_return;
    const QString path = QStringLiteral("/admin/users/%1/credits").arg(client.id);
    const OrderedJsonObject body = OrderedJsonObject()
                                       .add(QStringLiteral("credits"), delta)
                                       .add(QStringLiteral("note"), noteText);
    QCoro::Task<QJsonValue> request = m_session.api().post(path, body);
    // No success text is passed here; the notice below is built from the server's reply instead.
    QCoro::Task<std::optional<QJsonValue>> run = runPageAction(self.data(), std::move(request));
    const std::optional<QJsonValue> reply = co_await std::move(run);
    if (!reply || !self) co_return;
    // The new balance comes from the reply's "credits" key. For example, {"credits": 150} shows "✓
    // Nouveau solde : 150 SMS". A missing or non-numeric value shows "—".
    const QJsonValue credits = reply->toObject().value(QStringLiteral("credits"));
    showNotice(this, QStringLiteral("✓ Nouveau solde : ") +
                         (credits.isDouble() ? QString::number(credits.toInteger())
                                             : QStringLiteral("—")) +
                         QStringLiteral(" SMS"));
    // The reload runs even though the new balance is already known, so the tiles pick up the
    // server's full record.
    m_reloads->request(false);
}

QCoro::Task<> AdminClientsScreen::_editAdmin(AdminAccount admin) {
    QPointer<AdminClientsScreen> self(this);
    auto* dialog = new FormDialog(QStringLiteral("EditAdminDialog"),
                                  QStringLiteral("Modifier l’administrateur"), this);
    QLineEdit* name = dialog->addField(QStringLiteral("editName"), QStringLiteral("Nom complet"),
                                       QString(), admin.name);
    QLineEdit* email = dialog->addField(QStringLiteral("editEmail"), QStringLiteral("Email"),
                                        QString(), admin.email);
    QLineEdit* phone =
        dialog->addField(QStringLiteral("editPhone"), QStringLiteral("Téléphone (optionnel)"),
                         QString(), admin.phone.value_or(QString()));
    QLineEdit* password =
        dialog->addField(QStringLiteral("editPassword"),
                         QStringLiteral("Nouveau mot de passe (optionnel)"), QString());
    password->setEchoMode(QLineEdit::Password);
    dialog->setConfirm(QStringLiteral("Enregistrer"));
    // The dialog checks nothing: the server judges the values. The password goes as typed.
    OrderedJsonObject body;
    // The body is rebuilt from scratch on each confirmation. Name and email are trimmed, an empty
    // phone is sent as null, and the password key is added only when the field is not empty, with
    // its text untrimmed.
    dialog->onConfirm = [&body, name, email, phone, password] {
        const QString phoneText = phone->text().trimmed();
        body = OrderedJsonObject();
        body.add(QStringLiteral("name"), name->text().trimmed())
            .add(QStringLiteral("email"), email->text().trimmed())
            .add(QStringLiteral("phone"),
                 phoneText.isEmpty() ? std::nullopt : std::optional<QString>(phoneText));
        if (!password->text().isEmpty()) body.add(QStringLiteral("password"), password->text());
        return true;
    };
    name->setFocus();
    const int answer = co_await showDialog(dialog);
    if (answer != QDialog::Accepted || !self) co_return;
    const QString path = QStringLiteral("/admin/users/%1").arg(admin.id);
    const QString done = QStringLiteral("✓ Administrateur modifié");
    // The whole record is replaced with PUT on the same path that _deleteAdmin sends DELETE to.
    QCoro::Task<QJsonValue> request = m_session.api().put(path, body);
    co_await _act(std::move(request), done);
}

QCoro::Task<> AdminClientsScreen::_demote(AdminAccount admin) {
    QPointer<AdminClientsScreen> self(this);
    const bool yes = co_await confirmWith(
        this, QStringLiteral("Rétrograder « ") + admin.name + QStringLiteral(" » ?"),
        QStringLiteral("Cet administrateur redeviendra un simple client et perdra l’accès à "
                       "l’administration."),
        QStringLiteral("Rétrograder"), QStringLiteral("Annuler"), ButtonTone::primary);
    if (!yes || !self) co_return;
    // This uses the same role endpoint as _promote, with "client" in place of "admin".
    const QString path = QStringLiteral("/admin/users/%1/role").arg(admin.id);
    const OrderedJsonObject body =
        OrderedJsonObject().add(QStringLiteral("role"), QStringLiteral("client"));
    const QString done = admin.name + QStringLiteral(" est redevenu client");
    QCoro::Task<QJsonValue> request = m_session.api().patch(path, body);
    co_await _act(std::move(request), done);
}

QCoro::Task<> AdminClientsScreen::_deleteAdmin(AdminAccount admin) {
    QPointer<AdminClientsScreen> self(this);
    const bool yes = co_await confirmWith(
        this, QStringLiteral("Supprimer « ") + admin.name + QStringLiteral(" » ?"),
        QStringLiteral("Ce compte administrateur sera définitivement supprimé et perdra l’accès au "
                       "portail."),
        QStringLiteral("Supprimer"), QStringLiteral("Annuler"), ButtonTone::danger);
    if (!yes || !self) co_return;
    // Deletion uses the account path itself, not a role path, and sends no body.
    const QString path = QStringLiteral("/admin/users/%1").arg(admin.id);
    const QString done = QStringLiteral("Administrateur supprimé");
    QCoro::Task<QJsonValue> request = m_session.api().del(path);
    co_await _act(std::move(request), done);
}

QCoro::Task<> AdminClientsScreen::_showUnattributedReplies() {
    QPointer<AdminClientsScreen> self(this);
    // At most 200 replies are requested. The result carries either a list in value or an error
    // text, and the message given here is used when the load fails.
    auto load = loadList<Reply>(m_session.api(), QStringLiteral("/admin/replies?limit=200"),
                                QStringLiteral("replies"),
                                QStringLiteral("Impossible de charger les réponses"));
    ListLoad<Reply> result = co_await std::move(load);
    // The dialog is only built after the load, so nothing opens when the screen was destroyed in
    // the meantime.
    if (!self) co_return;
    auto* dialog = new FormDialog(QStringLiteral("UnattributedRepliesDialog"),
                                  QStringLiteral("Réponses non attribuées"), this);
    // Three cases are handled: a failed load shows the error in the error colour, an empty list
    // shows a muted line, and otherwise each reply gets a header line with the number and time,
    // followed by its wrapped text.
    if (!result.value) {
        dialog->addLine(QStringLiteral("repliesError"), result.error, FormDialog::LineStyle::normal)
            ->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::error)));
    } else if (result.value->isEmpty()) {
        dialog->addLine(QStringLiteral("repliesEmpty"),
                        QStringLiteral("Aucune réponse non attribuée"),
                        FormDialog::LineStyle::muted);
    } else {
        dialog->addLine(QStringLiteral("repliesHelp"),
                        QStringLiteral("Réponses reçues sans envoi à ce numéro dans les 7 jours "
                                       "précédents, les plus récentes d’abord."),
                        FormDialog::LineStyle::muted);
        for (const Reply& reply : std::as_const(*result.value)) {
            dialog->addLine(
                QStringLiteral("replyFrom"),
                reply.fromPhone + QStringLiteral(" · ") + formatDateTime(reply.receivedAt),
                FormDialog::LineStyle::strong);
            dialog->addLine(QStringLiteral("replyText"), reply.text, FormDialog::LineStyle::normal)
                ->setWordWrap(true);
        }
    }
    // The dialog only offers a close button, and its result is ignored.
    dialog->setConfirm(QStringLiteral("Fermer"));
    co_await showDialog(dialog);
}
