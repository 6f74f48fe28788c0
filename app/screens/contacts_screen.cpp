/*
 * Shows the account's address book as a column of cards that fills in as the list scrolls, and
 * sends every change to it through the server. _load fetches the contacts and the opt-out list,
 * then _buildBody picks one of four stacked pages: progress, error, empty or list. _buildList and
 * _showMoreCards add the cards a batch at a time. Each edit, deletion, opt-out change or import
 * first waits for a dialog or a confirmation, then calls the API, then reloads everything through
 * _load, so the page never patches its list in place. Every coroutine holds a QPointer to the
 * screen and stops if the screen was destroyed while it waited.
 */
#include "screens/contacts_screen.h"

#include <QDate>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <functional>

#include "models/json_reader.h"
#include "screens/contact_import_dialog.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/floating_button.h"
#include "ui/form_field.h"
#include "ui/icons.h"
#include "ui/list_body.h"
#include "ui/notices.h"
#include "ui/page_header.h"
#include "ui/page_states.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/csv_export.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"

namespace {

// One contact: the initial, the name over the phone, a pencil and a red bin. The card itself
// does nothing on a click; Delete while it has the focus asks for its deletion.
class ContactCard : public QFrame {
public:
    // Builds the card from the contact's fields. The three callbacks come from the page, so the
    // card never calls the server itself. optedOut decides both whether the chip shows and which
    // of the two toggle buttons is added.
    ContactCard(const Contact& contact, bool optedOut, std::function<void()> onEdit,
                std::function<void()> onDelete, std::function<void()> onOptOut, QWidget* parent)
        : QFrame(parent), m_onDelete(std::move(onDelete)) {
        setObjectName(QStringLiteral("contactCard"));
        setProperty("card", true);
        setProperty("contactId", contact.id);
        // StrongFocus lets the card take focus by Tab or by click, which keyPressEvent needs
        // before Delete can reach it.
        setFocusPolicy(Qt::StrongFocus);
        // Screen readers hear the name and then the number; ", désinscrit" is appended below when
        // the number opted out.
        setAccessibleName(contact.name + QStringLiteral(", ") + contact.phone);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 10, 10);
        row->setSpacing(12);
        row->addWidget(new InitialBadge(contact.name, Theme::primaryContainer,
                                        Theme::onPrimaryContainer, 42, this));
        auto* text = new QVBoxLayout;
        text->setSpacing(2);
        auto* name = new QLabel(contact.name, this);
        name->setObjectName(QStringLiteral("contactName"));
        // Plain text, so a name or number that came from a file or from the server is never read
        // as rich text.
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight: 700; color: %1; border: none;")
                                .arg(Theme::css(Theme::text)));
        auto* phone = new QLabel(contact.phone, this);
        phone->setObjectName(QStringLiteral("contactPhone"));
        phone->setTextFormat(Qt::PlainText);
        phone->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::secondaryText)));
        // The Ignored horizontal policy and a zero minimum width let both labels shrink below
        // their text width, so a long name is clipped instead of widening the card and the whole
        // column.
        for (QLabel* label : {name, phone}) {
            label->setMinimumWidth(0);
            label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        auto* nameRow = new QHBoxLayout;
        nameRow->setSpacing(8);
        nameRow->addWidget(name, 1);
        if (optedOut) {
            nameRow->addWidget(tileChip(QStringLiteral("Désinscrit"),
                                        QStringLiteral("optedOutChip"), Theme::onErrorContainer,
                                        Theme::errorContainer, this));
            setAccessibleName(accessibleName() + QStringLiteral(", désinscrit"));
        }
        text->addLayout(nameRow);
        text->addWidget(phone);
        row->addLayout(text, 1);
        // The toggle shows the reverse of the current state: an opted-out number gets the green
        // re-subscribe button, any other number the grey block button. Both run the same onOptOut,
        // which the page builds to flip the state.
        row->addWidget(
            optedOut
                ? tileIconButton(QStringLiteral("optInContact"), QStringLiteral("check_circle"),
                                 Theme::success, QStringLiteral("Réinscrire ce numéro"),
                                 std::move(onOptOut), this)
                : tileIconButton(QStringLiteral("optOutContact"), QStringLiteral("block"),
                                 Theme::secondaryText, QStringLiteral("Désinscrire ce numéro"),
                                 std::move(onOptOut), this));
        row->addWidget(tileIconButton(QStringLiteral("editContact"), QStringLiteral("edit"),
                                      Theme::secondaryText, QStringLiteral("Modifier"),
                                      std::move(onEdit), this));
        // m_onDelete is passed as an lvalue, so the button gets its own copy and the member stays
        // usable for the Delete key.
        row->addWidget(tileIconButton(QStringLiteral("deleteContact"), QStringLiteral("delete"),
                                      Theme::failure, QStringLiteral("Supprimer"), m_onDelete,
                                      this));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Delete is consumed here; every other key goes on to QFrame, so focus navigation and
        // other keys keep working.
        if (event->key() == Qt::Key_Delete) {
            m_onDelete();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onDelete;
};

// "Nouveau contact" or "Modifier le contact": a name and a phone, checked by the server only.
class ContactEditorDialog : public QDialog {
public:
    // Given a contact, the fields start filled and the title reads "Modifier le contact"; without
    // one they start empty. The page trims both texts after the dialog is accepted.
    ContactEditorDialog(const std::optional<Contact>& contact, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("ContactEditorDialog"));
        const QString heading =
            contact ? QStringLiteral("Modifier le contact") : QStringLiteral("Nouveau contact");
        setWindowTitle(heading);
        setMinimumWidth(420);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(12);
        auto* title = new QLabel(heading, this);
        title->setTextFormat(Qt::PlainText);
        title->setObjectName(QStringLiteral("editorTitle"));
        QFont font = title->font();
        font.setPointSizeF(font.pointSizeF() * 1.35);
        font.setBold(true);
        title->setFont(font);
        m_name = new FormField(QStringLiteral("contactNameField"), QStringLiteral("Nom"),
                               QStringLiteral("person"), this);
        m_phone = new FormField(QStringLiteral("contactPhoneField"), QStringLiteral("Téléphone"),
                                QStringLiteral("phone"), this);
        m_phone->edit()->setPlaceholderText(QStringLiteral("032 12 345 67"));
        // Tells the input method to offer phone-dialing characters for this field.
        m_phone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
        if (contact) {
            m_name->setText(contact->name);
            m_phone->setText(contact->phone);
        }
        auto* buttons = new QDialogButtonBox(this);
        addDialogButton(buttons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole,
                        QStringLiteral("editorCancel"), "outlined");
        QPushButton* save =
            addDialogButton(buttons, QStringLiteral("Enregistrer"), QDialogButtonBox::AcceptRole,
                            QStringLiteral("editorSave"), "filled");
        // As the default button, "Enregistrer" is what Enter presses inside the fields.
        save->setDefault(true);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(title);
        column->addWidget(m_name);
        column->addWidget(m_phone);
        column->addSpacing(4);
        column->addWidget(buttons);
        m_name->edit()->setFocus();
    }
    QString name() const { return m_name->text(); }
    QString phone() const { return m_phone->text(); }

private:
    FormField* m_name;
    FormField* m_phone;
};

// "Numéros désinscrits": each opted-out number with why and since when, and a way to take it off;
// a field adds one by hand. The dialog closes on a choice, which the page then carries out.
class OptOutsDialog : public QDialog {
public:
    // The number to act on, and whether to put it on the list (true) or take it off (false).
    struct Choice {
        QString phone;
        bool optOut = false;
    };

    // The entries are only displayed. The dialog never calls the server: each row's button, and
    // the add button, records a Choice and accepts, and _openOptOuts carries the choice out.
    OptOutsDialog(const QList<OptOut>& entries, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("OptOutsDialog"));
        setWindowTitle(QStringLiteral("Numéros désinscrits"));
        setMinimumWidth(460);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(10);
        auto* title = new QLabel(QStringLiteral("Numéros désinscrits"), this);
        title->setTextFormat(Qt::PlainText);
        QFont font = title->font();
        font.setPointSizeF(font.pointSizeF() * 1.35);
        font.setBold(true);
        title->setFont(font);
        column->addWidget(title);
        QLabel* help = tileLabel(
            QStringLiteral("Ces numéros ne reçoivent plus vos SMS : ils ont répondu STOP ou vous "
                           "les avez ajoutés."),
            QStringLiteral("optOutsHelp"),
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::secondaryText)),
            this);
        help->setWordWrap(true);
        column->addWidget(help);
        auto* scroll = new QScrollArea(this);
        scroll->setObjectName(QStringLiteral("optOutsScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setStyleSheet(
            QStringLiteral("QScrollArea#optOutsScroll, QScrollArea#optOutsScroll > QWidget > "
                           "QWidget { background: transparent; }"));
        auto* list = new QWidget;
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        // With no entries, a single muted line takes the list's place and the loop below adds
        // nothing.
        if (entries.isEmpty())
            rows->addWidget(
                tileLabel(QStringLiteral("Aucun numéro désinscrit"), QStringLiteral("optOutsEmpty"),
                          QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)), list));
        for (const OptOut& entry : entries) {
            auto* line = new QWidget(list);
            line->setObjectName(QStringLiteral("optOutRow"));
            auto* row = new QHBoxLayout(line);
            row->setContentsMargins(0, 2, 0, 2);
            // Only the reason "stop" reads as a STOP reply. Any other value, an empty one
            // included, is shown as added by hand.
            const QString why = entry.reason == QLatin1String("stop")
                                    ? QStringLiteral("a répondu STOP")
                                    : QStringLiteral("ajouté à la main");
            row->addWidget(tileLabel(entry.phone, QStringLiteral("optOutPhone"),
                                     QStringLiteral("font-weight: 600;"), line));
            row->addWidget(
                tileLabel(
                    why + QStringLiteral(" · ") + formatDateTime(entry.createdAt),
                    QStringLiteral("optOutReason"),
                    QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)),
                    line),
                1);
            // The number is copied, so each row's button keeps its own number without referring
            // back to the list entry.
            const QString phone = entry.phone;
            row->addWidget(tileIconButton(
                QStringLiteral("removeOptOut"), QStringLiteral("check_circle"), Theme::success,
                QStringLiteral("Réinscrire ") + phone,
                [this, phone] {
                    choose({phone, false});
                },
                line));
            rows->addWidget(line);
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        column->addWidget(scroll, 1);
        m_phone =
            new FormField(QStringLiteral("optOutPhoneField"),
                          QStringLiteral("Désinscrire un numéro"), QStringLiteral("phone"), this);
        m_phone->edit()->setPlaceholderText(QStringLiteral("032 12 345 67"));
        column->addWidget(m_phone);
        auto* buttons = new QDialogButtonBox(this);
        addDialogButton(buttons, QStringLiteral("Fermer"), QDialogButtonBox::RejectRole,
                        QStringLiteral("optOutsClose"), "outlined");
        QPushButton* add =
            addDialogButton(buttons, QStringLiteral("Désinscrire"), QDialogButtonBox::AcceptRole,
                            QStringLiteral("optOutsAdd"), "filled");
        add->setDefault(true);
        // The "Désinscrire" button is wired to this lambda instead of accept(). With an empty or
        // blank field nothing happens and the dialog stays open; a filled field yields a Choice
        // with optOut true and the trimmed number.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] {
            if (!m_phone->text().trimmed().isEmpty()) choose({m_phone->text().trimmed(), true});
        });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(buttons);
        resize(480, 460);
        m_phone->edit()->setFocus();
    }
    const std::optional<Choice>& choice() const { return m_choice; }

private:
    // The choice is stored before accept(), so the caller can read it as soon as the dialog's
    // result is known.
    void choose(Choice choice) {
        m_choice = std::move(choice);
        accept();
    }
    FormField* m_phone;
    std::optional<Choice> m_choice;
};

}  // namespace

// Stack pages are added in a fixed order that _buildBody relies on. The initial _buildBody shows
// the progress page because _loading starts true, then _load starts the first fetch; its task is
// not awaited here.
ContactsScreen::ContactsScreen(SessionService& session, QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_body(new QStackedWidget(this)),
      m_errorLabel(errorState(QStringLiteral("contactsError"), this)),
      m_list(listArea(QStringLiteral("contactsList"), this)) {
    setObjectName(QStringLiteral("ContactsScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new PageHeader(QStringLiteral("Carnet d’adresses"), this);
    header->addTextAction(
        QStringLiteral("importButton"), QStringLiteral("upload"), QStringLiteral("Importer…"),
        QStringLiteral("Importer un fichier CSV ou vCard (Ctrl+I)"), [this] { _import(); });
    header->addTextAction(QStringLiteral("exportButton"), QStringLiteral("download"),
                          QStringLiteral("Exporter…"), QStringLiteral("Exporter en CSV"),
                          [this] { _export(); });
    m_optOutsButton = header->addTextAction(
        QStringLiteral("optOutsButton"), QStringLiteral("block"), QStringLiteral("Désinscrits"),
        QStringLiteral("Les numéros qui ne reçoivent plus vos SMS"), [this] { _openOptOuts(); });
    // Only the page on show answers (a hidden widget's shortcut is inactive).
    auto* importShortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
    importShortcut->setContext(Qt::WindowShortcut);
    connect(importShortcut, &QShortcut::activated, this, [this] { _import(); });
    column->addWidget(header);
    column->addWidget(m_body, 1);
    m_body->setObjectName(QStringLiteral("contactsBody"));
    m_body->addWidget(progressState(m_body));  // 0
    m_body->addWidget(m_errorLabel);           // 1
    m_body->addWidget(emptyState(
        QStringLiteral("contactsEmpty"), QStringLiteral("contacts"), Theme::muted,
        QStringLiteral("Aucun contact"),
        QStringLiteral("Ajoutez vos premiers contacts ou importez un fichier (Ctrl+I)"), false,
        m_body));               // 2
    m_body->addWidget(m_list);  // 3
    // Builds the next batch of cards once the scroll position comes within two viewport heights of
    // the bottom. With a maximum of 5000 and a 600-pixel viewport, any value from 3800 up triggers
    // it. Once every card is shown, _showMoreCards returns at once, so later signals do nothing.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        const QScrollBar* bar = m_list->verticalScrollBar();
        if (value >= bar->maximum() - 2 * m_list->viewport()->height()) _showMoreCards();
    });
    auto* add = new FloatingButton(QStringLiteral("addContactButton"), QStringLiteral("add"),
                                   QString(), QStringLiteral("Nouveau contact"), this);
    connect(add, &QPushButton::clicked, this, [this] { _openEditor(); });
    // _buildBody runs first, so the progress page is up before the first fetch starts.
    _buildBody();
    _load();
}

// Both loads are created before either is awaited. The contacts result is read first, then the
// opt-outs, and each await is followed by a check that the screen still exists.
QCoro::Task<> ContactsScreen::_load() {
    QPointer<ContactsScreen> self(this);
    // Setting _loading and rebuilding puts the progress page up for every reload, hiding the
    // current list until the new one arrives.
    _loading = true;
    _buildBody();
    auto load = loadList<Contact>(m_session.api(), QStringLiteral("/contacts"),
                                  QStringLiteral("contacts"), networkErrorText());
    auto optOuts = loadList<OptOut>(m_session.api(), QStringLiteral("/opt-outs"),
                                    QStringLiteral("opt_outs"), networkErrorText());
    ListLoad<Contact> result = co_await std::move(load);
    if (!self) co_return;
    ListLoad<OptOut> stopped = co_await std::move(optOuts);
    if (!self) co_return;
    _loading = false;
    // When the load fails, the previous contacts are kept; _buildBody shows the error page only
    // when there are none.
    if (result.value) {
        _contacts = std::move(*result.value);
        _error.reset();
    } else {
        _error = result.error;
    }
    // Without the list the contacts still show, without their chips.
    if (stopped.value) {
        _optOuts = std::move(*stopped.value);
        // The reason map is rebuilt from scratch, keyed by normalizePhoneForDedup of each number.
        // If the opt-out load failed, the previous list and map stay as they were.
        _optOutReasons.clear();
        for (const OptOut& entry : std::as_const(_optOuts))
            _optOutReasons.insert(normalizePhoneForDedup(entry.phone), entry.reason);
    }
    // For example, three opt-outs give "Désinscrits (3)"; none leaves the bare label.
    m_optOutsButton->setText(_optOuts.isEmpty()
                                 ? QStringLiteral("Désinscrits")
                                 : QStringLiteral("Désinscrits (%1)").arg(_optOuts.size()));
    _buildBody();
}

// Applies the same normalisation as the keys of _optOutReasons, so the lookup compares numbers in
// one form.
bool ContactsScreen::isOptedOut(const QString& phone) const {
    return _optOutReasons.contains(normalizePhoneForDedup(phone));
}

// phone is what the server receives; label appears only in the confirmation text. From a card the
// label is the contact's name; from the opt-outs dialog it is the number itself.
QCoro::Task<> ContactsScreen::_setOptedOut(QString phone, QString label, bool optOut) {
    QPointer<ContactsScreen> self(this);
    const QString title = optOut ? QStringLiteral("Désinscrire ce numéro ?")
                                 : QStringLiteral("Réinscrire ce numéro ?");
    const QString text =
        optOut ? label + QStringLiteral(" ne recevra plus vos SMS : vos envois l’ignoreront.")
               : label + QStringLiteral(" recevra de nouveau vos SMS.");
    const QString yes = optOut ? QStringLiteral("Désinscrire") : QStringLiteral("Réinscrire");
    const bool confirmed =
        co_await confirm(this, title, text, yes, QStringLiteral("Annuler"), optOut);
    if (!self || !confirmed) co_return;
    ApiClient& api = m_session.api();
    OrderedJsonObject body;
    body.add(QStringLiteral("phone"), phone);
    // The number is percent-encoded into the DELETE path, so characters such as "+" or spaces stay
    // inside one path segment. The POST sends it in the JSON body instead.
    const QString path =
        QStringLiteral("/opt-outs/") + QString::fromLatin1(QUrl::toPercentEncoding(phone));
    // Only one of the two requests is built. An empty result from runPageAction ends the coroutine
    // here, with no notice and no reload.
    QCoro::Task<std::optional<QJsonValue>> run =
        optOut ? runPageAction(this, api.post(QStringLiteral("/opt-outs"), body))
               : runPageAction(this, api.del(path));
    if (!co_await std::move(run) || !self) co_return;
    showNotice(this,
               optOut ? QStringLiteral("Numéro désinscrit") : QStringLiteral("Numéro réinscrit"));
    // The reload refreshes the chips, the button's count and the list the dialog will show next
    // time.
    co_await _load();
}

// The dialog lists _optOuts as of the last successful load. The choice is read through the guard
// because the dialog may be gone once showDialog returns.
QCoro::Task<> ContactsScreen::_openOptOuts() {
    QPointer<ContactsScreen> self(this);
    auto* dialog = new OptOutsDialog(_optOuts, this);
    QPointer<OptOutsDialog> guard(dialog);
    co_await showDialog(dialog);
    if (!self || !guard || !guard->choice()) co_return;
    const OptOutsDialog::Choice choice = *guard->choice();
    // The number serves both as the request's value and as the confirmation's label.
    co_await _setOptedOut(choice.phone, choice.phone, choice.optOut);
}

// Without a contact this creates one with POST /contacts; with one it updates /contacts/<id> with
// PUT. Both texts are trimmed before sending.
QCoro::Task<> ContactsScreen::_openEditor(std::optional<Contact> contact) {
    QPointer<ContactsScreen> self(this);
    auto* dialog = new ContactEditorDialog(contact, this);
    QPointer<ContactEditorDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    if (!self || !guard || answer != QDialog::Accepted) co_return;
    OrderedJsonObject body;
    body.add(QStringLiteral("name"), guard->name().trimmed())
        .add(QStringLiteral("phone"), guard->phone().trimmed());
    ApiClient& api = m_session.api();
    const QString path = contact ? QStringLiteral("/contacts/") + QString::number(contact->id)
                                 : QStringLiteral("/contacts");
    QCoro::Task<std::optional<QJsonValue>> run =
        runPageAction(this, contact ? api.put(path, body) : api.post(path, body));
    // Only a successful request leads to the reload.
    if (co_await std::move(run)) co_await _load();
}

// The contact is taken by value, so its name, phone and id outlive the card that asked for the
// deletion, which the reload replaces.
QCoro::Task<> ContactsScreen::_delete(Contact contact) {
    QPointer<ContactsScreen> self(this);
    const QString title = QStringLiteral("Supprimer ce contact ?");
    const QString text = contact.name + QStringLiteral(" (") + contact.phone + QStringLiteral(")");
    const QString yesLabel = QStringLiteral("Supprimer");
    const QString noLabel = QStringLiteral("Annuler");
    const bool yes = co_await confirm(this, title, text, yesLabel, noLabel, true);
    if (!self || !yes) co_return;
    ApiClient& api = m_session.api();
    const QString path = QStringLiteral("/contacts/") + QString::number(contact.id);
    // Errors are handled here rather than through runPageAction. An ApiException shows the
    // server's message, anything else the generic network text, and in either case no reload
    // follows.
    try {
        co_await api.del(path);
        if (!self) co_return;
    } catch (const ApiException& e) {
        if (self) showNotice(this, e.message);
        co_return;
    } catch (...) {
        if (self) showNotice(this, networkErrorText());
        co_return;
    }
    co_await _load();
}

// The page indices come from the constructor: 0 progress, 1 error, 2 empty, 3 list. The error page
// needs both an error and no contacts, so a failed reload with earlier contacts still shows the
// list.
void ContactsScreen::_buildBody() {
    if (_loading) {
        m_body->setCurrentIndex(0);
    } else if (_error && _contacts.isEmpty()) {
        m_errorLabel->setText(*_error);
        m_body->setCurrentIndex(1);
    } else if (_contacts.isEmpty()) {
        m_body->setCurrentIndex(2);
    } else {
        // Each build gives the scroll area a new content widget in place of the previous one, and
        // the cards start again from the first batch.
        m_list->setWidget(_buildList());
        m_body->setCurrentIndex(3);
    }
}

QWidget* ContactsScreen::_buildList() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("contactsContent"));
    // The stretch added here stays last in the column; _showMoreCards inserts every card just
    // before it.
    m_cards = centredColumn(content, 96);
    m_cards->setSpacing(8);
    m_cards->addStretch(1);
    // Reset before the first batch, so a rebuilt list starts again at contact 0.
    m_shownCards = 0;
    _showMoreCards();
    return content;
}

// Adds up to cardsPerBatch more cards. With 450 contacts, the first call shows cards 0–199, the
// next 200–399, the third 400–449, and any later call returns at once. m_cards is null until the
// first list is built.
void ContactsScreen::_showMoreCards() {
    if (!m_cards || m_shownCards >= _contacts.size()) return;
    QWidget* content = m_cards->parentWidget();
    const int until = int(std::min<qsizetype>(_contacts.size(), m_shownCards + cardsPerBatch));
    for (; m_shownCards < until; ++m_shownCards) {
        const Contact& contact = _contacts[m_shownCards];
        // The opt-out state is read when the card is built, so a change to the list shows only
        // after the next load rebuilds the cards.
        const bool optedOut = isOptedOut(contact.phone);
        // Each callback captures a copy of the contact, and the opt-out one also captures the
        // state seen here. A click therefore asks for the opposite state: an opted-out card
        // re-subscribes, any other card opts out.
        m_cards->insertWidget(
            m_cards->count() - 1,
            new ContactCard(
                contact, optedOut, [this, contact] { _openEditor(contact); },
                [this, contact] { _delete(contact); },
                [this, contact, optedOut] { _setOptedOut(contact.phone, contact.name, !optedOut); },
                content));
    }
}

// A cancelled file picker ends here. The dialog does all the reading and sending; the page only
// reads its Outcome once it closes.
QCoro::Task<> ContactsScreen::_import() {
    QPointer<ContactsScreen> self(this);
    auto choose = FileDialogs::openFile(
        this, QStringLiteral("Importer des contacts"),
        QStringLiteral("Contacts (*.csv *.vcf *.txt);;Tous les fichiers (*)"));
    const std::optional<QString> path = co_await std::move(choose);
    if (!self || !path) co_return;
    auto* dialog = new ContactImportDialog(m_session.api(), *path, this);
    QPointer<ContactImportDialog> guard(dialog);
    co_await showDialog(dialog);
    if (!self || !guard) co_return;
    const ContactImportDialog::Outcome outcome = guard->outcome();
    // Nothing was sent, so there is nothing to report or reload.
    if (!outcome.started) co_return;
    // A stopped import gets no summary notice but still reloads, since chunks sent before the stop
    // may have created contacts.
    if (!outcome.stoppedBy)
        showNotice(this, ContactImportDialog::resultText(outcome.created, outcome.ignored));
    co_await _load();
}

// Exports a fresh copy fetched from the server, not the list on screen, so the file matches the
// server even when the page is out of date. The suggested file name carries today's date in ISO
// form.
QCoro::Task<> ContactsScreen::_export() {
    QPointer<ContactsScreen> self(this);
    const QString suggested =
        QStringLiteral("contacts-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate));
    auto choose = FileDialogs::saveFile(this, QStringLiteral("Exporter les contacts"), suggested,
                                        QStringLiteral("CSV (*.csv)"));
    const std::optional<QString> path = co_await std::move(choose);
    if (!self || !path) co_return;
    auto load = loadList<Contact>(m_session.api(), QStringLiteral("/contacts"),
                                  QStringLiteral("contacts"), networkErrorText());
    ListLoad<Contact> result = co_await std::move(load);
    if (!self) co_return;
    if (!result.value) {
        showNotice(this, result.error);
        co_return;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit. A failure to
    // open, write or commit therefore leaves any existing file as it was, and all three give the
    // same notice.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(csvexport::contacts(*result.value)) < 0 ||
        !file.commit()) {
        showNotice(this, QStringLiteral("Impossible d’écrire le fichier."));
        co_return;
    }
    // Reports the number of exported contacts, for example "12 contact(s) exporté(s)".
    showNotice(this, QStringLiteral("%1 contact(s) exporté(s)").arg(result.value->size()));
}
