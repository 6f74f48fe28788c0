/*
 * Builds a page that lets the user tick contacts from the device address book and answers the
 * ticked numbers, with their names, to the page that pushed it. The constructor builds three pages
 * in a stacked widget (spinner, unavailable notice, picker) and starts the asynchronous read.
 * Every change of state (the end of the load, the query, a tick) goes through _buildBody. It
 * chooses the page from _loading and _unsupported, rebuilds the rows and refreshes the add
 * button's count. _confirm pops the page with a DevicePick in tick order, naming each number from
 * _nameByPhone.
 */
#include "screens/device_contacts_screen.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ui/badges.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/page_header.h"
#include "ui/progress_ring.h"
#include "ui/theme.h"

namespace {

// Works on its own copy and strips whitespace, hyphens, parentheses and dots, so "+33 6-12.34"
// becomes "+3361234" and the user can type a number however it is formatted.
QString withoutSeparators(QString text) {
    static const QRegularExpression separators(QStringLiteral("[\\s\\-().]"));
    return text.remove(separators);
}

}  // namespace

DeviceContactsScreen::DeviceContactsScreen(QStringList composerPhones, QWidget* parent)
    : QWidget(parent),
      m_composerPhones(std::move(composerPhones)),
      m_header(new PageHeader(QStringLiteral("Carnet du téléphone"), this)),
      m_add(new QPushButton(this)),
      m_body(new QStackedWidget(this)),
      m_search(new QLineEdit(this)),
      m_rows(nullptr),
      m_noResult(new QLabel(this)) {
    setObjectName(QStringLiteral("DeviceContactsScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#DeviceContactsScreen { background: %1; }")
                      .arg(Theme::css(Theme::pageBackground)));
    // Going back pops with no answer, unlike _confirm, which pops with the picked numbers.
    m_header->addBackButton([this] {
        if (Navigator* n = Navigator::of(this)) n->popPage(this);  // answers nothing
    });
    m_add->setObjectName(QStringLiteral("addPickedButton"));
    m_add->setFlat(true);
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; font-weight: 700; border: none; padding: 6px 12px; }"
            "QPushButton:disabled { color: %2; }")
            .arg(Theme::css(Theme::brandDark), Theme::css(Theme::muted)));
    // The button stays disabled until at least one number is ticked, because _buildBody enables it
    // only then.
    connect(m_add, &QPushButton::clicked, this, [this] { _confirm(); });
    m_header->addWidget(m_add);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addWidget(m_body, 1);

    auto* spinnerPage = new QWidget(m_body);
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new ProgressRing(36, 3.5, Theme::brand, spinnerPage), 0,
                             Qt::AlignCenter);

    auto* unsupported = new QWidget(m_body);
    unsupported->setObjectName(QStringLiteral("addressBookUnavailable"));
    auto* unsupportedLayout = new QVBoxLayout(unsupported);
    unsupportedLayout->setContentsMargins(40, 40, 40, 40);
    unsupportedLayout->addStretch(1);
    auto* bigIcon = new QLabel(unsupported);
    bigIcon->setPixmap(iconPixmap(QStringLiteral("phone_contact"), Theme::border, 72));
    bigIcon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(QStringLiteral("Carnet du téléphone non disponible"), unsupported);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("unavailableTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    auto* explanation = new QLabel(
        QStringLiteral("Cette fonctionnalité est réservée à l’application mobile (Android / iOS). "
                       "Utilisez le champ « Numéro » ou vos contacts de la plateforme pour ajouter "
                       "un destinataire."),
        unsupported);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setObjectName(QStringLiteral("unavailableText"));
    explanation->setAlignment(Qt::AlignCenter);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)));
    // A word-wrapped label keeps its height right only when it fills its row, so
    // the row's stretches narrow it instead of an alignment.
    explanation->setMaximumWidth(520);
    explanation->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* explanationRow = new QHBoxLayout;
    explanationRow->addStretch(1);
    explanationRow->addWidget(explanation, 4);
    explanationRow->addStretch(1);
    unsupportedLayout->addWidget(bigIcon);
    unsupportedLayout->addWidget(title);
    unsupportedLayout->addLayout(explanationRow);
    unsupportedLayout->addStretch(2);

    auto* picker = new QWidget(m_body);
    auto* pickerLayout = new QVBoxLayout(picker);
    pickerLayout->setContentsMargins(Theme::pagePadding, 16, Theme::pagePadding, 0);
    m_search->setObjectName(QStringLiteral("contactSearch"));
    m_search->setPlaceholderText(QStringLiteral("Rechercher un contact…"));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(themedIcon(QStringLiteral("search"), Theme::muted, 20),
                        QLineEdit::LeadingPosition);
    m_search->setMinimumHeight(44);
    connect(m_search, &QLineEdit::textChanged, this,
            [this](const QString& text) { setQuery(text); });
    pickerLayout->addWidget(m_search);
    auto* scroll = new QScrollArea(picker);
    scroll->setObjectName(QStringLiteral("deviceContactsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The list has no parent until setWidget, which hands it to the scroll area.
    auto* list = new QWidget;
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 10, 0, 10);
    m_rows->setSpacing(4);
    scroll->setWidget(list);
    pickerLayout->addWidget(scroll, 1);
    // The label lives for the whole page and is only moved in and out of m_rows, which is why
    // _buildBody spares it when it clears the rows.
    m_noResult->setObjectName(QStringLiteral("noDeviceContact"));
    m_noResult->setTextFormat(Qt::PlainText);
    m_noResult->setAlignment(Qt::AlignCenter);
    m_noResult->setStyleSheet(
        QStringLiteral("color: %1; padding: 24px;").arg(Theme::css(Theme::muted)));

    // The order of insertion fixes the indices 0, 1 and 2 that _buildBody switches between.
    m_body->addWidget(spinnerPage);  // 0
    m_body->addWidget(unsupported);  // 1
    m_body->addWidget(picker);       // 2
    // The first build shows the spinner, because _loading starts true, and the add button reads
    // "Ajouter (0)".
    _buildBody();
    _load();
}

// When called from outside, setText fires textChanged, which re-enters with the same text. There
// the guard stops a second setText, so the recursion ends after one level.
void DeviceContactsScreen::setQuery(const QString& query) {
    if (m_search->text() != query) m_search->setText(query);
    _query = query;
    _buildBody();
}

// Without an address book, the page goes straight to the unavailable notice without reading
// anything.
QCoro::Task<> DeviceContactsScreen::_load() {
    AddressBook& book = AddressBook::instance();
    if (!book.isAvailable()) {
        _loading = false;
        _unsupported = true;
        _buildBody();
        co_return;
    }
    // The page can be closed while the read is pending, so the guard stops the resumed coroutine
    // from touching a destroyed widget.
    QPointer<DeviceContactsScreen> self(this);
    const QList<AddressBookEntry> entries = co_await book.read();
    if (!self) co_return;
    _deviceContacts = entries;
    // When two contacts share a number, the later entry's name wins for that number.
    for (const AddressBookEntry& entry : entries)
        for (const QString& phone : entry.phones) _nameByPhone.insert(phone, entry.displayName);
    _loading = false;
    _buildBody();
}

// Contacts without a number are never listed. An empty query lists all the others. Otherwise the
// query and the name are lowered, and separators are stripped from the query, the name and every
// number. For example, "06 12" becomes "0612" and matches the number "06-12-34", which becomes
// "061234".
QList<AddressBookEntry> DeviceContactsScreen::_visible() const {
    const QString query = _query.trimmed().toLower();
    const QString compactQuery = withoutSeparators(query);
    QList<AddressBookEntry> visible;
    for (const AddressBookEntry& entry : _deviceContacts) {
        if (entry.phones.isEmpty()) continue;
        if (query.isEmpty()) {
            visible.append(entry);
            continue;
        }
        bool match = withoutSeparators(entry.displayName.toLower()).contains(compactQuery);
        for (const QString& phone : entry.phones)
            match = match || withoutSeparators(phone).contains(compactQuery);
        if (match) visible.append(entry);
    }
    return visible;
}

// A number the composer already holds is preferred, so ticking a contact keeps the number the
// composer uses. Otherwise the first number is taken. value(0) yields an empty string for a
// contact without numbers, but _visible never lists such a contact.
QString DeviceContactsScreen::_phoneFor(const AddressBookEntry& entry) const {
    for (const QString& phone : entry.phones)
        if (m_composerPhones.contains(phone)) return phone;
    return entry.phones.value(0);
}

// Ticking never adds a duplicate, and unticking removes every copy. Two contacts resolving to the
// same number therefore tick and untick together on the next rebuild.
void DeviceContactsScreen::_toggle(const AddressBookEntry& entry, bool ticked) {
    const QString phone = _phoneFor(entry);
    if (ticked && !_selectedPhones.contains(phone)) _selectedPhones.append(phone);
    if (!ticked) _selectedPhones.removeAll(phone);
    _buildBody();
}

void DeviceContactsScreen::_confirm() {
    DevicePick answer;
    // A number missing from _nameByPhone gets an empty name, the value() default.
    for (const QString& phone : _selectedPhones) answer.append({phone, _nameByPhone.value(phone)});
    if (Navigator* n = Navigator::of(this)) n->popPage(this, QVariant::fromValue(answer));
}

// The add button shows the count even while loading or unsupported, where it stays "Ajouter (0)"
// and disabled.
void DeviceContactsScreen::_buildBody() {
    m_add->setText(QStringLiteral("Ajouter (%1)").arg(_selectedPhones.size()));
    m_add->setEnabled(!_selectedPhones.isEmpty());
    if (_loading) {
        m_body->setCurrentIndex(0);
        return;
    }
    if (_unsupported) {
        m_body->setCurrentIndex(1);
        return;
    }
    m_body->setCurrentIndex(2);
    // Row widgets go through deleteLater because this may run from a checkbox's toggled signal
    // inside one of those rows. Deleting it at once would destroy the sender mid-signal. Deleting
    // each item also removes the stretch spacers.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (item->widget() && item->widget() != m_noResult) item->widget()->deleteLater();
        delete item;
    }
    const QList<AddressBookEntry> visible = _visible();
    if (visible.isEmpty()) {
        // The message tells an address book with no contacts apart from a query that matched
        // nothing.
        m_noResult->setText(_deviceContacts.isEmpty()
                                ? QStringLiteral("Aucun contact avec numéro sur ce téléphone.")
                                : QStringLiteral("Aucun résultat pour « %1 ».").arg(_query));
        m_rows->addWidget(m_noResult);
        m_noResult->show();
        m_rows->addStretch(1);
        return;
    }
    m_noResult->hide();
    for (const AddressBookEntry& entry : visible) {
        auto* row = new QFrame;
        row->setObjectName(QStringLiteral("deviceContact"));
        row->setProperty("card", true);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(12, 8, 12, 8);
        QColor tint = Theme::brand;
        tint.setAlphaF(0.12);
        line->addWidget(new InitialBadge(entry.displayName, tint, Theme::brand, 38, row));
        auto* text = new QVBoxLayout;
        text->setSpacing(0);
        auto* name = new QLabel(entry.displayName, row);
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("font-weight: 600; border: none;"));
        // Only the first two numbers are shown, joined by a bullet.
        auto* numbers = new QLabel(entry.phones.mid(0, 2).join(QStringLiteral(" • ")), row);
        numbers->setTextFormat(Qt::PlainText);
        numbers->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::muted)));
        text->addWidget(name);
        text->addWidget(numbers);
        line->addLayout(text, 1);
        auto* tick = new QCheckBox(row);
        tick->setObjectName(QStringLiteral("deviceContactTick"));
        tick->setAccessibleName(entry.displayName);
        // The tick is rebuilt from _selectedPhones through the same _phoneFor choice, so it
        // survives each rebuild and each search.
        tick->setChecked(_selectedPhones.contains(_phoneFor(entry)));
        // The entry is captured by copy, because the loop variable is gone by the time the box is
        // toggled.
        connect(tick, &QCheckBox::toggled, this, [this, entry](bool on) { _toggle(entry, on); });
        line->addWidget(tick);
        m_rows->addWidget(row);
    }
    m_rows->addStretch(1);
}
