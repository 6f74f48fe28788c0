/*
 * Composes an SMS and sends it, now or at a chosen time, to a typed number, to contacts of the
 * address book and to numbers picked from the phone's contacts. Input lives in the widgets and in
 * member lists (selected contact ids, device numbers and names, opted-out numbers, sender names).
 * The derived-value methods recompute the recipients, the names, the preview and the cost from
 * these on each call, and _redraw, _redrawSenders and _redrawRecipients repaint from them, so each
 * change is followed by one of these calls. Contacts, opt-outs and sender names load
 * asynchronously from the constructor, each repainting when it lands. _send and _schedule both end
 * in _submit, which posts a single request and clears the form on success.
 */
#include "screens/send_sms_screen.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "models/json_reader.h"
#include "protocol/sms_text.h"
#include "screens/device_contacts_screen.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/flow_layout.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"
#include "utils/observable_text.h"
#include "utils/text_limit.h"
#include "widgets/gradient_button.h"

namespace {

// Contact chips shown while the list is folded; the toggle button appears only when there are more
// contacts than this.
constexpr int kVisibleContacts = 12;

// A section title: the widget's font, bold and 1.1 times larger, in plain text.
QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont bold = label->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    label->setFont(bold);
    label->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::text)));
    return label;
}

// The send button's face: the send icon and its label.
QWidget* sendContent(QWidget* parent = nullptr) {
    // Transparent to the mouse, so clicks on the icon or the label reach the button that hosts
    // this face.
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(box);
    icon->setPixmap(iconPixmap(QStringLiteral("send"), Theme::white, 20));
    row->addWidget(icon);
    row->addWidget(buttonLabel(QStringLiteral("Envoyer le SMS"), box));
    return box;
}

}  // namespace

// Builds the page top to bottom inside a scroll area. The loads are started last, so when their
// results arrive every widget they repaint already exists.
SendSmsScreen::SendSmsScreen(SessionService& session, ObservableText& sendPrefill, QWidget* parent)
    : QWidget(parent), m_session(session), m_prefill(sendPrefill) {
    setObjectName(QStringLiteral("SendSmsScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new PageHeader(QStringLiteral("Envoyer un SMS"), this));
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("composerScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("composerContent"));
    scroll->setWidget(content);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(Theme::pagePadding, Theme::pagePadding, Theme::pagePadding,
                                 Theme::pagePadding);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    auto* columnBox = new QWidget(content);
    columnBox->setLayout(column);
    columnBox->setMaximumWidth(Theme::contentMaxWidth);
    centring->addStretch(1);
    // Stretch 100 against 1 on each side gives the column nearly all the width up to its maximum;
    // the side stretches share what is left and keep it centred.
    centring->addWidget(columnBox, 100);
    centring->addStretch(1);
    column->setContentsMargins(0, 0, 0, 0);

    // The message.
    column->addWidget(heading(QStringLiteral("Votre message"), content));
    _messageCtrl = new QPlainTextEdit(content);
    _messageCtrl->setObjectName(QStringLiteral("messageField"));
    _messageCtrl->setAccessibleName(QStringLiteral("Votre message"));
    _messageCtrl->setPlaceholderText(
        QStringLiteral("Saisissez votre message ici… (max 320 caractères)"));
    // Tab moves the focus on instead of typing a tab into the message.
    _messageCtrl->setTabChangesFocus(true);
    // Six lines of the field's font plus 24 pixels for the frame and the margins.
    _messageCtrl->setFixedHeight(_messageCtrl->fontMetrics().lineSpacing() * 6 + 24);
    // The filter notes the first focus (for _insertNom) and catches Ctrl+Enter and
    // Ctrl+Shift+Enter.
    _messageCtrl->installEventFilter(this);
    // Only user edits are limited; changes made in code raise m_programmatic and skip
    // _limitMessage. m_lastMessage is stored after the limit has run, so the next edit is compared
    // with the text as it now stands.
    connect(_messageCtrl, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_programmatic) _limitMessage();
        m_lastMessage = _messageCtrl->toPlainText();
        _redraw();
    });
    column->addWidget(_messageCtrl);

    auto* counterRow = new QHBoxLayout;
    auto* smsIcon = new QLabel(content);
    smsIcon->setPixmap(iconPixmap(QStringLiteral("sms"), Theme::muted, 16));
    m_counter = new QLabel(content);
    m_counter->setTextFormat(Qt::PlainText);
    m_counter->setObjectName(QStringLiteral("charCounter"));
    m_counter->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
    auto* perSms = new QLabel(QStringLiteral("≈ 1 SMS"), content);
    perSms->setTextFormat(Qt::PlainText);
    perSms->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
    counterRow->addWidget(smsIcon);
    counterRow->addWidget(m_counter);
    counterRow->addStretch(1);
    counterRow->addWidget(perSms);
    column->addLayout(counterRow);
    // The bar fills up to maxLength; _redraw shows it only past 300 characters.
    m_lengthBar = new QProgressBar(content);
    m_lengthBar->setObjectName(QStringLiteral("lengthBar"));
    m_lengthBar->setRange(0, maxLength);
    m_lengthBar->setTextVisible(false);
    m_lengthBar->setFixedHeight(4);
    m_lengthBar->setStyleSheet(
        QStringLiteral("QProgressBar { background: rgba(229, 57, 53, 0.15); border: none; "
                       "border-radius: 2px; }"
                       "QProgressBar::chunk { background: %1; border-radius: 2px; }")
            .arg(Theme::css(Theme::failure)));
    column->addWidget(m_lengthBar);

    m_nomChip = new QPushButton(themedIcon(QStringLiteral("person_pin"), Theme::brandDark, 18),
                                QStringLiteral("{{nom}}"), content);
    m_nomChip->setObjectName(QStringLiteral("nomChip"));
    m_nomChip->setToolTip(
        QStringLiteral("Insérer la variable {{nom}} : remplacée par le nom du destinataire"));
    m_nomChip->setCursor(Qt::PointingHandCursor);
    m_nomChip->setStyleSheet(Theme::chipStyleSheet());
    connect(m_nomChip, &QPushButton::clicked, this, [this] { _insertNom(); });
    column->addWidget(m_nomChip, 0, Qt::AlignLeft);

    m_preview = new QFrame(content);
    m_preview->setObjectName(QStringLiteral("previewBox"));
    QColor container = Theme::primaryContainer;
    // The container colour at 35 % opacity, written out as rgba() for the style sheet.
    container.setAlphaF(0.35);
    m_preview->setStyleSheet(
        QStringLiteral(
            "QFrame#previewBox { background: rgba(%1, %2, %3, %4); border-radius: 12px; }")
            .arg(container.red())
            .arg(container.green())
            .arg(container.blue())
            .arg(container.alphaF()));
    auto* previewLayout = new QVBoxLayout(m_preview);
    previewLayout->setContentsMargins(14, 10, 14, 10);
    auto* previewCaption =
        new QLabel(QStringLiteral("Aperçu avec le 1er destinataire :"), m_preview);
    previewCaption->setTextFormat(Qt::PlainText);
    previewCaption->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 9pt;"));
    m_previewText = new QLabel(m_preview);
    m_previewText->setObjectName(QStringLiteral("previewText"));
    m_previewText->setWordWrap(true);
    m_previewText->setTextFormat(Qt::PlainText);
    m_unnamed = new QLabel(m_preview);
    m_unnamed->setTextFormat(Qt::PlainText);
    m_unnamed->setObjectName(QStringLiteral("unnamedWarning"));
    m_unnamed->setWordWrap(true);
    m_unnamed->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::error)));
    previewLayout->addWidget(previewCaption);
    previewLayout->addWidget(m_previewText);
    previewLayout->addWidget(m_unnamed);
    column->addWidget(m_preview);

    // The sender name.
    column->addSpacing(8);
    column->addWidget(heading(QStringLiteral("Nom d’expéditeur"), content));
    // Page 0 is the busy bar, page 1 the list; _redrawSenders switches between them.
    m_senderArea = new QStackedWidget(content);
    auto* loadingBar = new QProgressBar(m_senderArea);
    loadingBar->setObjectName(QStringLiteral("sendersLoading"));
    // A range of 0 to 0 makes the bar a busy indicator with no value.
    loadingBar->setRange(0, 0);
    loadingBar->setTextVisible(false);
    loadingBar->setFixedHeight(4);
    m_senderList = new QComboBox(m_senderArea);
    m_senderList->setObjectName(QStringLiteral("senderList"));
    m_senderList->setAccessibleName(QStringLiteral("Nom d’expéditeur"));
    m_senderList->setMinimumHeight(42);
    // activated fires only for a user choice, not when code sets the current index, so
    // repopulating the list in _redrawSenders keeps _selectedSenderId. The platform default item
    // carries 0.
    connect(m_senderList, &QComboBox::activated, this, [this](int index) {
        _selectedSenderId = m_senderList->itemData(index).toLongLong();
        _redraw();
    });
    m_senderArea->addWidget(loadingBar);
    m_senderArea->addWidget(m_senderList);
    // A fixed height, so switching from the busy bar to the list does not move the widgets below.
    m_senderArea->setFixedHeight(44);
    column->addWidget(m_senderArea);
    // Shown by _redrawSenders only once the senders have loaded and none is approved.
    m_defaultSenderNote = new QLabel(
        QStringLiteral("Envoi avec l’expéditeur par défaut de la plateforme. Créez le vôtre dans "
                       "l’onglet Expéditeurs — il sera utilisable après validation par "
                       "l’administration."),
        content);
    m_defaultSenderNote->setTextFormat(Qt::PlainText);
    m_defaultSenderNote->setObjectName(QStringLiteral("defaultSenderNote"));
    m_defaultSenderNote->setWordWrap(true);
    m_defaultSenderNote->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
    column->addWidget(m_defaultSenderNote);

    // The recipients.
    column->addSpacing(8);
    auto* recipientsRow = new QHBoxLayout;
    recipientsRow->addWidget(heading(QStringLiteral("Destinataires"), content));
    recipientsRow->addStretch(1);
    m_deviceButton = new QPushButton(
        themedIcon(QStringLiteral("phone_contact"), Theme::brandDark, 18), QString(), content);
    m_deviceButton->setObjectName(QStringLiteral("deviceContactsButton"));
    m_deviceButton->setFlat(true);
    m_deviceButton->setCursor(Qt::PointingHandCursor);
    m_deviceButton->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; font-weight: 600; border: none; padding: 4px 8px; }"
            "QPushButton:focus { text-decoration: underline; }")
            .arg(Theme::css(Theme::brandDark)));
    connect(m_deviceButton, &QPushButton::clicked, this, [this] { _pickDeviceContacts(); });
    recipientsRow->addWidget(m_deviceButton);
    column->addLayout(recipientsRow);
    _numberCtrl = new QLineEdit(content);
    _numberCtrl->setObjectName(QStringLiteral("numberField"));
    _numberCtrl->setAccessibleName(QStringLiteral("Numéro"));
    _numberCtrl->setPlaceholderText(QStringLiteral("Numéro (ex : 032 12 345 67)"));
    // Asks input methods for a dialling keypad.
    _numberCtrl->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    _numberCtrl->addAction(themedIcon(QStringLiteral("phone"), Theme::muted, 20),
                           QLineEdit::LeadingPosition);
    _numberCtrl->setMinimumHeight(44);
    column->addWidget(_numberCtrl);
    m_deviceChipsBox = new QWidget(content);
    m_deviceChipsBox->setObjectName(QStringLiteral("deviceChips"));
    m_deviceChips = new FlowLayout(m_deviceChipsBox);
    QSizePolicy wrapping(QSizePolicy::Preferred, QSizePolicy::Preferred);
    wrapping.setHeightForWidth(true);  // the chips wrap: their height follows the width
    m_deviceChipsBox->setSizePolicy(wrapping);
    column->addWidget(m_deviceChipsBox);
    m_contactChipsBox = new QWidget(content);
    m_contactChipsBox->setObjectName(QStringLiteral("contactChips"));
    m_contactChips = new FlowLayout(m_contactChipsBox);
    // Both chip boxes share the height-for-width policy, so each grows as its chips wrap.
    m_contactChipsBox->setSizePolicy(wrapping);
    column->addWidget(m_contactChipsBox);
    m_allContacts = new QPushButton(content);
    m_allContacts->setObjectName(QStringLiteral("allContactsButton"));
    m_allContacts->setFlat(true);
    m_allContacts->setCursor(Qt::PointingHandCursor);
    m_allContacts->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; font-weight: 600; border: none; padding: 4px 8px; }"
            "QPushButton:focus { text-decoration: underline; }")
            .arg(Theme::css(Theme::brandDark)));
    // Folding or unfolding only changes how many contact chips are built; the selection is kept.
    connect(m_allContacts, &QPushButton::clicked, this, [this] {
        _showAllContacts = !_showAllContacts;
        _redrawRecipients();
    });
    column->addWidget(m_allContacts, 0, Qt::AlignHCenter);

    // The outcome and the send.
    m_errorBox = new QLabel(content);
    m_errorBox->setTextFormat(Qt::PlainText);
    m_errorBox->setObjectName(QStringLiteral("sendError"));
    m_errorBox->setWordWrap(true);
    m_errorBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorBox->setStyleSheet(Theme::errorBoxStyleSheet());
    m_successBox = new QLabel(content);
    m_successBox->setTextFormat(Qt::PlainText);
    m_successBox->setObjectName(QStringLiteral("sendSuccess"));
    m_successBox->setWordWrap(true);
    m_successBox->setStyleSheet(Theme::successBoxStyleSheet());
    column->addSpacing(6);
    column->addWidget(m_errorBox);
    column->addWidget(m_successBox);
    m_sendButton = new GradientButton(content);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setAccessibleName(QStringLiteral("Envoyer le SMS"));
    m_scheduleButton = new QPushButton(themedIcon(QStringLiteral("clock"), Theme::brandDark, 20),
                                       QStringLiteral("Programmer"), content);
    m_scheduleButton->setObjectName(QStringLiteral("scheduleButton"));
    m_scheduleButton->setProperty("outlined", true);
    m_scheduleButton->setCursor(Qt::PointingHandCursor);
    m_scheduleButton->setToolTip(
        QStringLiteral("Choisir la date et l’heure de l’envoi (Ctrl+Maj+Entrée)"));
    // As tall as the send button's visible face: its size hint minus the shadow margins
    // GradientButton adds above and below, with the top alignment below lining up the two faces.
    m_scheduleButton->setMinimumHeight(m_sendButton->sizeHint().height() -
                                       GradientButton::shadowMargins.top() -
                                       GradientButton::shadowMargins.bottom());
    connect(m_scheduleButton, &QPushButton::clicked, this, [this] { _schedule(); });
    auto* sendRow = new QHBoxLayout;
    sendRow->setSpacing(12);
    sendRow->addWidget(m_sendButton, 1);
    sendRow->addWidget(m_scheduleButton, 0, Qt::AlignTop);
    column->addLayout(sendRow);
    m_cost = new QLabel(content);
    m_cost->setTextFormat(Qt::PlainText);
    m_cost->setObjectName(QStringLiteral("costEstimate"));
    m_cost->setAlignment(Qt::AlignCenter);
    m_cost->setWordWrap(true);
    m_cost->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
    column->addWidget(m_cost);
    column->addStretch(1);

    // The listener handle is kept so the destructor can unregister it.
    m_prefillListener = m_prefill.observe([this] { _handlePrefill(); });
    _handlePrefill();  // a text handed over before the composer was first shown
    _redraw();
    _redrawSenders();
    _redrawRecipients();
    // Both loads run on their own; nothing waits for them here.
    _loadSenders();
    _loadContacts();
}

SendSmsScreen::~SendSmsScreen() {
    m_prefill.unobserve(m_prefillListener);
}

void SendSmsScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Deferred to after the show has been handled; a screen hidden again before the timer fires
    // does not take the focus.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) _messageCtrl->setFocus(Qt::OtherFocusReason);
    });
}

bool SendSmsScreen::eventFilter(QObject* watched, QEvent* event) {
    // From the first focus on, _insertNom uses the field's caret instead of the end of the text.
    if (watched == _messageCtrl && event->type() == QEvent::FocusIn) m_caretValid = true;
    if (watched == _messageCtrl && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Enter sends and Ctrl+Shift+Enter schedules, each only when its button would act:
        // schedule when enabled, send when _redraw gave the button an action. The key is consumed
        // either way, so no newline is typed.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            key->modifiers().testFlag(Qt::ControlModifier)) {
            if (key->modifiers().testFlag(Qt::ShiftModifier)) {
                if (m_scheduleButton->isEnabled()) _schedule();
            } else if (m_sendButton->hasAction()) {
                _send();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- derived values ----

qsizetype SendSmsScreen::_charCount() const {
    return sms::codePoints(_messageCtrl->toPlainText());
}

bool SendSmsScreen::_hasVariables() const {
    return sms::hasVariables(_messageCtrl->toPlainText());
}

// Phones in address-book order, not the order of selection; an id whose contact is no longer in
// _contacts adds nothing.
QStringList SendSmsScreen::_selectedContacts() const {
    QStringList phones;
    for (const Contact& contact : _contacts)
        if (_selectedContactIds.contains(contact.id)) phones.append(contact.phone);
    return phones;
}

// Gathers selected contacts, then numbers from the phone, then the typed number. Each is
// normalized, and a normalized number already seen is skipped, keeping the first: a contact number
// typed again in another spelling that normalizes alike counts once. The list holds normalized
// numbers, which is also what _submit sends as "to".
QStringList SendSmsScreen::_recipientList() const {
    QStringList raw = _selectedContacts() + _devicePhones;
    const QString typed = _numberCtrl->text().trimmed();
    if (!typed.isEmpty()) raw.append(typed);
    QStringList list;
    QSet<QString> seen;
    for (const QString& number : raw) {
        const QString normalized = normalizePhoneForDedup(number);
        if (seen.contains(normalized)) continue;
        seen.insert(normalized);
        list.append(normalized);
    }
    return list;
}

// Keyed by normalized number, so _recipientList entries find their names. Names from the phone are
// inserted after the contacts, so for a number in both the phone's name wins.
QHash<QString, QString> SendSmsScreen::_recipientNames() const {
    QHash<QString, QString> names;
    for (const Contact& contact : _contacts)
        names.insert(normalizePhoneForDedup(contact.phone), contact.name);
    for (const auto& [phone, name] : _deviceNames)
        names.insert(normalizePhoneForDedup(phone), name);
    return names;
}

// A recipient with no name, or with a blank one, counts as unnamed.
qsizetype SendSmsScreen::_unnamedCount() const {
    const QHash<QString, QString> names = _recipientNames();
    qsizetype count = 0;
    for (const QString& recipient : _recipientList())
        if (names.value(recipient).trimmed().isEmpty()) ++count;
    return count;
}

QString SendSmsScreen::_resolveVariables(const QString& text, const QString& name) {
    return sms::resolveVariables(text, name);
}

// The text is returned as typed unless it holds variables; they are resolved with the name of the
// first recipient in _recipientList order, with an empty name when there is none or it is unknown.
QString SendSmsScreen::_previewMessage() const {
    const QString message = _messageCtrl->toPlainText();
    if (!_hasVariables()) return message;
    const QStringList recipients = _recipientList();
    const QString name =
        recipients.isEmpty() ? QString() : _recipientNames().value(recipients.first());
    return _resolveVariables(message, name);
}

// Normalizes first, since _optedOut holds normalized numbers.
bool SendSmsScreen::_isOptedOut(const QString& phone) const {
    return _optedOut.contains(normalizePhoneForDedup(phone));
}

// _recipientList entries are already normalized, so they are looked up in _optedOut directly.
QStringList SendSmsScreen::_chargedRecipients() const {
    QStringList charged;
    for (const QString& recipient : _recipientList())
        if (!_optedOut.contains(recipient)) charged.append(recipient);
    return charged;
}

// An empty message costs 0. Without variables every charged recipient gets the same text: segments
// times recipients, e.g. 2 segments to 3 recipients gives 6. With variables each text is resolved
// with that recipient's name, empty when unknown, and counted on its own, since the name changes
// the length.
qsizetype SendSmsScreen::_charge() const {
    const QString message = _messageCtrl->toPlainText();
    if (message.isEmpty()) return 0;
    const QStringList recipients = _chargedRecipients();
    if (!_hasVariables()) return sms::segments(message) * recipients.size();
    const QHash<QString, QString> names = _recipientNames();
    qsizetype total = 0;
    for (const QString& recipient : recipients)
        total += sms::segments(_resolveVariables(message, names.value(recipient)));
    return total;
}

// A non-zero choice wins. The platform default item carries 0 and falls back to the first approved
// sender; when there is none, nothing is returned and _submit sends no sender_name_id.
std::optional<qint64> SendSmsScreen::_resolvedSender() const {
    if (_selectedSenderId && *_selectedSenderId != 0) return _selectedSenderId;
    for (const SenderName& sender : _senders)
        if (sender.status == QLatin1String("approved")) return sender.id;
    return std::nullopt;
}

// ---- operations ----

QCoro::Task<> SendSmsScreen::_loadContacts() {
    // Contacts and then opt-outs, one after the other. A failure of one does not stop the other,
    // and neither is shown.
    QPointer<SendSmsScreen> self(this);
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/contacts"));
        if (!self) co_return;
        _contacts = readList<Contact>(answer, QStringLiteral("contacts"));
        _redrawRecipients();
    } catch (...) {
        // Not reported: the composer works without the address book.
    }
    // The check is needed again here: the catch above may have been reached after the screen was
    // destroyed during the await.
    if (!self) co_return;
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/opt-outs"));
        if (!self) co_return;
        QSet<QString> optedOut;
        // Stored in normalized form, so they match _recipientList entries and _isOptedOut lookups.
        for (const OptOut& entry : readList<OptOut>(answer, QStringLiteral("opt_outs")))
            optedOut.insert(normalizePhoneForDedup(entry.phone));
        // Replaced only on success, so a failed load leaves any earlier opt-out set.
        _optedOut = std::move(optedOut);
        _redrawRecipients();
        // _redraw as well, since the cost and the count of excluded numbers depend on the
        // opt-outs.
        _redraw();
    } catch (...) {
        // Not reported: the server skips the opted-out numbers anyway.
    }
}

// Only a non-blank string replaces the name; any failure or other value leaves _defaultSenderName
// as it was, and the list then uses the built-in name.
QCoro::Task<> SendSmsScreen::_loadDefaultSender() {
    QPointer<SendSmsScreen> self(this);
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/dashboard"));
        if (!self) co_return;
        const QJsonValue name = answer.toObject().value(QStringLiteral("default_sender_name"));
        if (name.isString() && !name.toString().trimmed().isEmpty())
            _defaultSenderName = name.toString();
    } catch (...) {
    }
}

// The dashboard's default name is awaited before the senders are stored, so the single repaint at
// the end shows both. When no sender was chosen yet, the first approved one is preselected. On
// failure _senders stays as it was and only the loading state ends.
QCoro::Task<> SendSmsScreen::_loadSenders() {
    QPointer<SendSmsScreen> self(this);
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.get(QStringLiteral("/senders"));
        if (!self) co_return;
        co_await _loadDefaultSender();
        if (!self) co_return;
        _senders = readList<SenderName>(answer, QStringLiteral("senders"));
        if (!_selectedSenderId || *_selectedSenderId == 0) {
            for (const SenderName& sender : _senders) {
                if (sender.status != QLatin1String("approved")) continue;
                _selectedSenderId = sender.id;
                break;
            }
        }
        _loadingSenders = false;
    } catch (...) {
        if (!self) co_return;
        _loadingSenders = false;
    }
    // Reached after success or after a failure on a screen that still exists; the send button's
    // action and the default note depend on this state.
    _redrawSenders();
    _redraw();
}

// An empty value means nothing is waiting. The text is set as a program change, so _limitMessage
// does not cut it; the caret goes to the end and counts as placed; the value is then cleared so
// the same text is taken only once.
void SendSmsScreen::_handlePrefill() {
    const QString text = m_prefill.value();
    if (text.isEmpty()) return;
    m_programmatic = true;
    _messageCtrl->setPlainText(text);
    QTextCursor cursor = _messageCtrl->textCursor();
    cursor.movePosition(QTextCursor::End);
    _messageCtrl->setTextCursor(cursor);
    m_caretValid = true;
    m_programmatic = false;
    m_prefill.setValue(QString());
    _redraw();
}

void SendSmsScreen::_insertNom() {
    // The selection (or the caret) of the field: replaced by the variable, the caret after it.
    // A field that never had the caret inserts at the end.
    QTextCursor cursor = _messageCtrl->textCursor();
    // The insertion is marked as a program change, so textChanged skips _limitMessage for it.
    if (!m_caretValid) cursor.movePosition(QTextCursor::End);
    m_programmatic = true;
    cursor.insertText(QStringLiteral("{{nom}}"));
    _messageCtrl->setTextCursor(cursor);
    m_programmatic = false;
    _messageCtrl->setFocus(Qt::OtherFocusReason);
    _redraw();
}

// graphemeEnds gives one entry per grapheme: its size is the length checked against maxLength, and
// entry maxLength - 1 is the offset where the last allowed grapheme ends.
void SendSmsScreen::_limitMessage() {
    const QString now = _messageCtrl->toPlainText();
    const QList<qsizetype> ends = graphemeEnds(now);
    if (ends.size() <= maxLength) return;
    QTextCursor cursor(_messageCtrl->document());
    m_programmatic = true;
    // When the previous text was exactly at the limit, the edit is undone by putting back the old
    // middle; otherwise, e.g. a paste into a shorter text, everything after the limit is cut.
    if (graphemeEnds(m_lastMessage).size() == maxLength) {
        // Typing at the limit adds nothing: the edit is taken back.
        qsizetype prefix = 0;
        // Old and new texts share a prefix and a suffix; only what lies between them changed. E.g.
        // old "abc", new "abXc": prefix 2, suffix 1, so new [2, 3) "X" is replaced with the old
        // middle "", giving "abc" back with the caret at 2.
        while (prefix < now.size() && prefix < m_lastMessage.size() &&
               now[prefix] == m_lastMessage[prefix])
            ++prefix;
        qsizetype suffix = 0;
        // Both bounds subtract the prefix, so the suffix never overlaps it in either text.
        while (suffix < now.size() - prefix && suffix < m_lastMessage.size() - prefix &&
               now[now.size() - 1 - suffix] == m_lastMessage[m_lastMessage.size() - 1 - suffix])
            ++suffix;
        cursor.setPosition(int(prefix));
        cursor.setPosition(int(now.size() - suffix), QTextCursor::KeepAnchor);
        cursor.insertText(m_lastMessage.mid(prefix, m_lastMessage.size() - suffix - prefix));
        QTextCursor caret = _messageCtrl->textCursor();
        // The caret goes right after the restored middle, where the undone edit began.
        caret.setPosition(int(std::min<qsizetype>(prefix + (m_lastMessage.size() - suffix - prefix),
                                                  m_lastMessage.size())));
        _messageCtrl->setTextCursor(caret);
    } else {
        // Otherwise what goes beyond the limit is cut.
        const int caretAt = _messageCtrl->textCursor().position();
        cursor.setPosition(int(ends[maxLength - 1]));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QTextCursor caret = _messageCtrl->textCursor();
        caret.setPosition(std::min<int>(caretAt, int(ends[maxLength - 1])));
        _messageCtrl->setTextCursor(caret);
    }
    m_programmatic = false;
}

// Opens the phone's contact picker with the numbers already picked. An answer that is not a
// DevicePick changes nothing; otherwise the pick replaces both the numbers and their names, so a
// number unticked in the picker goes away.
QCoro::Task<> SendSmsScreen::_pickDeviceContacts() {
    QPointer<SendSmsScreen> self(this);
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    const QVariant answer = co_await navigator->push(new DeviceContactsScreen(_devicePhones));
    if (!self || !answer.canConvert<DevicePick>()) co_return;
    const DevicePick picked = answer.value<DevicePick>();
    _devicePhones.clear();
    for (const auto& [phone, name] : picked) _devicePhones.append(phone);
    _deviceNames = picked;
    _redrawRecipients();
    _redraw();
}

// Counts segments the same two ways as _charge, over every entry of _recipientList, and passes the
// text with its variables unresolved.
ScheduleSendDialog::Summary SendSmsScreen::_summary() const {
    const QString text = _messageCtrl->toPlainText();
    const QStringList recipients = _recipientList();
    qint64 segments = 0;
    if (_hasVariables()) {
        const QHash<QString, QString> names = _recipientNames();
        for (const QString& recipient : recipients)
            segments += sms::segments(_resolveVariables(text, names.value(recipient)));
    } else {
        segments = sms::segments(text) * recipients.size();
    }
    return {recipients.size(), segments, text};
}

// The first failing check sets the error, repaints and stops; the empty message is checked before
// the recipients.
bool SendSmsScreen::_checkReady() {
    if (_charCount() == 0) {
        _error = QStringLiteral("Écrivez votre message avant d’envoyer.");
        _redraw();
        return false;
    }
    if (_recipientList().isEmpty()) {
        _error = QStringLiteral("Ajoutez au moins un destinataire (numéro ou contact).");
        _redraw();
        return false;
    }
    return true;
}

QCoro::Task<> SendSmsScreen::_send() {
    return _submit(std::nullopt);
}

QCoro::Task<> SendSmsScreen::_schedule() {
    // Ignored while a send is in progress; an unready form shows its error and opens no dialog.
    if (_sending || !_checkReady()) co_return;
    QPointer<SendSmsScreen> self(this);
    // The dialog may be deleted while awaited, so the QPointer is checked before chosen() is read.
    auto* dialog = new ScheduleSendDialog(_summary(), QDateTime::currentDateTimeUtc(), this);
    QPointer<ScheduleSendDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    if (!self || !guard || answer != QDialog::Accepted) co_return;
    // Named first: a temporary converted into the parameter would be destroyed twice (GCC 12).
    const std::optional<QDateTime> when = guard->chosen();
    co_await _submit(when);
}

// Checks readiness again, since Ctrl+Enter also leads here. The recipients are taken before the
// await, so the success count uses the list actually sent.
QCoro::Task<> SendSmsScreen::_submit(std::optional<QDateTime> sendAt) {
    if (!_checkReady()) co_return;
    const QStringList recipients = _recipientList();
    QPointer<SendSmsScreen> self(this);
    // The repaint below takes the send action away and disables scheduling until the request ends.
    _sending = true;
    _error.reset();
    _success.reset();
    _redraw();

    OrderedJsonObject body;
    body.add(QStringLiteral("to"), QJsonValue(QJsonArray::fromStringList(recipients)));
    body.add(QStringLiteral("text"), _messageCtrl->toPlainText());
    // Names go only for numbers picked from the phone, keyed by the number as picked, not
    // normalized.
    if (!_deviceNames.isEmpty()) {
        OrderedJsonObject names;
        for (const auto& [phone, name] : _deviceNames) names.add(phone, name);
        body.add(QStringLiteral("names"), names);
    }
    if (const auto sender = _resolvedSender()) body.add(QStringLiteral("sender_name_id"), *sender);
    // Sent at UTC+3 in ISO form, e.g. 10:15 UTC becomes 13:15 with a +03:00 offset.
    if (sendAt)
        body.add(QStringLiteral("send_at"),
                 sendAt->toOffsetFromUtc(ScheduleSendDialog::offsetSeconds).toString(Qt::ISODate));

    ApiClient& api = m_session.api();
    SessionService& session = m_session;
    try {
        const QJsonValue answer = co_await api.post(QStringLiteral("/sms/send"), body);
        if (!self) co_return;
        const QJsonValue credits = answer.toObject().value(QStringLiteral("credits"));
        // An answer without a numeric "credits" throws FormatError, which the catch-all below
        // reports as the network error text.
        if (!credits.isDouble()) throw FormatError("send answer: \"credits\" must be a number");
        // The balance is truncated toward zero, e.g. 12.9 becomes 12.
        session.updateCredits(qint64(std::trunc(credits.toDouble())));
        if (sendAt) {
            const QDateTime local = sendAt->toOffsetFromUtc(ScheduleSendDialog::offsetSeconds);
            _success = QStringLiteral(
                           "Envoi programmé le %1 à %2 ✓ — retrouvez-le dans "
                           "l’historique")
                           .arg(local.toString(QStringLiteral("dd/MM/yyyy")),
                                local.toString(QStringLiteral("HH:mm")));
        } else {
            // A missing or non-array "opted_out" gives an empty array, so 0 skipped. E.g. 5
            // recipients with 2 skipped gives "3 messages envoyés…" followed by " · 2
            // désinscrit(s) ignoré(s)".
            const qsizetype skipped =
                answer.toObject().value(QStringLiteral("opted_out")).toArray().size();
            const qsizetype sent = recipients.size() - skipped;
            _success = sent == 1 ? QStringLiteral("Message envoyé avec succès ✓")
                                 : QStringLiteral("%1 messages envoyés avec succès ✓").arg(sent);
            if (skipped > 0)
                *_success += QStringLiteral(" · %1 désinscrit(s) ignoré(s)").arg(skipped);
        }
        // Clearing is marked as a program change. Message, typed number, selections and the
        // unfolded list are reset; the chosen sender is kept.
        m_programmatic = true;
        _messageCtrl->clear();
        m_programmatic = false;
        _numberCtrl->clear();
        _selectedContactIds.clear();
        _devicePhones.clear();
        _deviceNames.clear();
        _showAllContacts = false;
        _redrawRecipients();
    } catch (const ApiException& e) {
        if (!self) co_return;
        // On an error the form keeps its text and its recipients.
        _error = e.message;
    } catch (...) {
        if (!self) co_return;
        _error = networkErrorText();
    }
    // Reached on success and on failure alike when the screen still exists, so the buttons come
    // back.
    _sending = false;
    _redraw();
}

// ---- drawing ----

void SendSmsScreen::_redraw() {
    // Repaints the counter, preview, cost, messages and buttons; senders and chips have their own
    // redraws.
    const qsizetype chars = _charCount();
    m_counter->setText(QStringLiteral("%1 / %2").arg(chars).arg(maxLength));
    m_lengthBar->setVisible(chars > 300);
    m_lengthBar->setValue(int(std::min<qsizetype>(chars, maxLength)));
    const bool variables = _hasVariables();
    m_preview->setVisible(variables);
    if (variables) {
        m_previewText->setText(_previewMessage());
        // The warning counts every recipient without a name, and shows only when there is at least
        // one.
        const qsizetype unnamed = _unnamedCount();
        m_unnamed->setVisible(unnamed > 0);
        m_unnamed->setText(
            QStringLiteral(
                "⚠️ %1 destinataire(s) sans nom — la variable sera retirée à l’envoi")
                .arg(unnamed));
    }
    const qsizetype charged = _chargedRecipients().size();
    // The recipients left out of the cost because they opted out.
    const qsizetype excluded = _recipientList().size() - charged;
    QString cost = QStringLiteral("Coût estimé : %1 crédit(s) · %2 destinataire(s)")
                       .arg(_charge())
                       .arg(charged);
    if (excluded > 0) cost += QStringLiteral(" · %1 désinscrit(s) exclu(s)").arg(excluded);
    m_cost->setText(cost);
    m_errorBox->setVisible(_error.has_value());
    m_errorBox->setText(_error.value_or(QString()));
    m_successBox->setVisible(_success.has_value());
    m_successBox->setText(_success.value_or(QString()));
    if (_sending) {
        // No press handler while sending; eventFilter checks hasAction, so Ctrl+Enter is inert
        // too.
        m_sendButton->setOnPressed(nullptr);
        m_sendButton->setChild(workingContent(QStringLiteral("Envoi en cours…")));
        m_sendButton->setAccessibleName(QStringLiteral("Envoi en cours…"));
        m_scheduleButton->setEnabled(false);
    } else {
        // Sending needs text; an empty message gives no action and a disabled schedule button.
        m_sendButton->setOnPressed(chars > 0 ? std::function<void()>([this] { _send(); })
                                             : std::function<void()>());
        m_sendButton->setChild(sendContent());
        m_sendButton->setAccessibleName(QStringLiteral("Envoyer le SMS"));
        m_scheduleButton->setEnabled(chars > 0);
    }
    m_deviceButton->setText(_devicePhones.isEmpty()
                                ? QStringLiteral("Carnet du téléphone")
                                : QStringLiteral("Téléphone (%1)").arg(_devicePhones.size()));
}

void SendSmsScreen::_redrawSenders() {
    // The busy bar while loading, the list afterwards, even when the load failed.
    m_senderArea->setCurrentIndex(_loadingSenders ? 0 : 1);
    QList<SenderName> approved;
    for (const SenderName& sender : _senders)
        if (sender.status == QLatin1String("approved")) approved.append(sender);
    m_senderList->clear();
    // With no approved sender a single default item carrying 0 is offered, named by the dashboard
    // or by the built-in name.
    if (approved.isEmpty()) {
        m_senderList->addItem(themedIcon(QStringLiteral("verified"), Theme::success, 18),
                              _defaultSenderName.value_or(QStringLiteral("Vantiro")), qint64(0));
        QFont semiBold = m_senderList->font();
        semiBold.setWeight(QFont::DemiBold);
        m_senderList->setItemData(0, semiBold, Qt::FontRole);
    }
    for (const SenderName& sender : approved) m_senderList->addItem(sender.name, sender.id);
    // Shows the chosen sender, else the first approved one, else the default item. When the id is
    // not in the list, e.g. a sender no longer approved, findData gives -1 and the first row is
    // shown; _selectedSenderId itself is not changed.
    const qint64 value = _selectedSenderId.value_or(approved.isEmpty() ? 0 : approved.first().id);
    const int index = m_senderList->findData(value);
    m_senderList->setCurrentIndex(index >= 0 ? index : 0);
    m_defaultSenderNote->setVisible(!_loadingSenders && approved.isEmpty());
}

void SendSmsScreen::_redrawRecipients() {
    // Every chip is rebuilt from the lists on each call.
    m_deviceChips->clear();
    for (const QString& phone : _devicePhones) {
        auto* chip = new QFrame(m_deviceChipsBox);
        chip->setObjectName(QStringLiteral("deviceChip"));
        chip->setStyleSheet(
            QStringLiteral("QFrame#deviceChip { background: %1; border-radius: 16px; }")
                .arg(Theme::css(Theme::brandTint)));
        auto* row = new QHBoxLayout(chip);
        row->setContentsMargins(10, 4, 4, 4);
        row->setSpacing(6);
        auto* icon = new QLabel(chip);
        icon->setPixmap(iconPixmap(QStringLiteral("phone"), Theme::brandDark, 16));
        auto* text = new QLabel(phone, chip);
        text->setTextFormat(Qt::PlainText);
        auto* remove = new QToolButton(chip);
        remove->setObjectName(QStringLiteral("removeDevicePhone"));
        remove->setIcon(themedIcon(QStringLiteral("close"), Theme::brandDark, 14));
        remove->setAutoRaise(true);
        remove->setToolTip(plainToolTip(QStringLiteral("Retirer ") + phone));
        remove->setAccessibleName(QStringLiteral("Retirer ") + phone);
        // The number is captured by value and removed from both the number list and the names, so
        // the pick and its names stay in step.
        connect(remove, &QToolButton::clicked, this, [this, phone] {
            _devicePhones.removeAll(phone);
            _deviceNames.removeIf(
                [&phone](const QPair<QString, QString>& entry) { return entry.first == phone; });
            _redrawRecipients();
            _redraw();
        });
        row->addWidget(icon);
        row->addWidget(text);
        row->addWidget(remove);
        m_deviceChips->addWidget(chip);
    }
    m_deviceChipsBox->setVisible(!_devicePhones.isEmpty());

    m_contactChips->clear();
    // The last widget of the tab chain, so each new chip follows the one before.
    QWidget* previous = _numberCtrl;
    const qsizetype shown = _showAllContacts
                                ? _contacts.size()
                                : std::min<qsizetype>(kVisibleContacts, _contacts.size());
    for (qsizetype i = 0; i < shown; ++i) {
        const Contact& contact = _contacts[i];
        const bool selected = _selectedContactIds.contains(contact.id);
        auto* chip = new QPushButton((selected ? QStringLiteral("✓ ") : QString()) + contact.name,
                                     m_contactChipsBox);
        chip->setObjectName(QStringLiteral("contactChip"));
        chip->setProperty("contactId", contact.id);
        // A number that asked to stop: struck through, and the server skips it.
        const bool optedOut = _isOptedOut(contact.phone);
        chip->setProperty("optedOut", optedOut);
        if (optedOut) chip->setToolTip(QStringLiteral("Désinscrit : ne recevra pas le message"));
        chip->setCheckable(true);
        chip->setChecked(selected);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(Theme::chipStyleSheet());
        if (optedOut) {
            QFont struck = chip->font();
            struck.setStrikeOut(true);
            chip->setFont(struck);
        }
        chip->setAccessibleName(optedOut ? contact.name + QStringLiteral(" (désinscrit)")
                                         : contact.name);
        const qint64 id = contact.id;
        // Selecting adds the id once; unselecting removes every copy.
        connect(chip, &QPushButton::toggled, this, [this, id](bool on) {
            if (on && !_selectedContactIds.contains(id)) _selectedContactIds.append(id);
            if (!on) _selectedContactIds.removeAll(id);
            // The chips are rebuilt once this click has been handled.
            QTimer::singleShot(0, this, [this] {
                _redrawRecipients();
                _redraw();
            });
        });
        m_contactChips->addWidget(chip);
        // Chips are chained in the order shown, after the number field.
        setTabOrder(previous, chip);
        previous = chip;
    }
    m_contactChipsBox->setVisible(!_contacts.isEmpty());
    m_allContacts->setVisible(_contacts.size() > kVisibleContacts);
    m_allContacts->setText(_showAllContacts
                               ? QStringLiteral("Réduire la liste")
                               : QStringLiteral("Tous les contacts (%1)").arg(_contacts.size()));
    // The whole chain is set again each time, since the chips it passes through have just been
    // recreated.
    setTabOrder(_messageCtrl, m_nomChip);
    setTabOrder(m_nomChip, m_senderList);
    setTabOrder(m_senderList, m_deviceButton);
    setTabOrder(m_deviceButton, _numberCtrl);
    // With no chips the chain goes straight from the number field to the toggle.
    if (previous == _numberCtrl)
        setTabOrder(_numberCtrl, m_allContacts);
    else
        setTabOrder(previous, m_allContacts);
    setTabOrder(m_allContacts, m_sendButton);
    setTabOrder(m_sendButton, m_scheduleButton);
}
