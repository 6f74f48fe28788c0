/*
 * Shows the account's SMS credit balance, lets the user choose one credit pack, asks for the
 * Orange Money Trans Id in a modal dialog, posts a top-up request, and lists recent requests and
 * transactions. The screen's fields (_packs, _transactions, _requests, _selectedPackId, _loading,
 * _submitting, _error, _success) hold all the state. Each change sets them and calls _redraw,
 * which rebuilds every card list from scratch and toggles the spinners, empty notes and message
 * boxes. _load fetches three endpoints in turn, and a generation counter lets only the newest load
 * store its answers. _requestTopup runs the dialog, posts the chosen pack with the Trans Id, and
 * on success starts a fresh load.
 */
#include "screens/topup_screen.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "config.h"
#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/form_field.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/page_header.h"
#include "ui/progress_ring.h"
#include "ui/pull_to_refresh.h"
#include "ui/theme.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"
#include "utils/text_limit.h"
#include "widgets/gradient_button.h"

namespace {

// Plain text format means server-supplied strings such as notes, Trans Ids and error messages are
// shown literally and never read as rich text.
QLabel* label(const QString& text, const QString& objectName, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(objectName);
    return l;
}

// Bold, at 1.15 times the inherited point size (a 10 pt font becomes 11.5 pt), in the theme's text
// colour.
QLabel* heading(const QString& text, const QString& objectName, QWidget* parent) {
    QLabel* l = label(text, objectName, parent);
    QFont bold = l->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.15);
    l->setFont(bold);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::text)));
    return l;
}

// Small grey type.
QLabel* note(const QString& text, const QString& objectName, QWidget* parent) {
    QLabel* l = label(text, objectName, parent);
    l->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt; border: none;").arg(Theme::css(Theme::muted)));
    return l;
}

// A centred progress ring, for a section that is loading.
QWidget* spinner(const QString& objectName, QWidget* parent) {
    // The 16 px top and bottom margins give the ring breathing room inside the section it stands
    // in for.
    auto* box = new QWidget(parent);
    box->setObjectName(objectName);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->addWidget(new ProgressRing(30, 3, Theme::brand, box), 0, Qt::AlignCenter);
    return box;
}

// Empties a list built by the last redraw. The widgets go once the event that asked for the
// redraw is over: a tap on a card redraws the list that holds it.
void clear(QVBoxLayout* list) {
    // takeAt(0) until it returns null removes every item, spacers included. Each widget is hidden
    // at once so it leaves the screen in this frame, while its deletion waits. Deleting the item
    // frees only the layout's wrapper, not the widget.
    while (QLayoutItem* item = list->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

// Adds a card to a list at once, on show when the list is.
void append(QVBoxLayout* list, QWidget* card) {
    // addWidget alone does not make the card visible in the same pass, so show() is called right
    // after adding it.
    list->addWidget(card);
    card->show();
}

// A text drawn smaller when it does not fit its width, never cut.
class FittedLabel : public QLabel {
public:
    using QLabel::QLabel;
    // A minimum width of 0 lets the layout squeeze the label below its text width; paintEvent then
    // shrinks the text instead of eliding it.
    QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Example: text 200 px wide in a 150 px label of height 20 gives scale 0.75. The painter
        // moves down 20 × 0.25 / 2 = 2.5 px, so the 15 px scaled line sits centred. The text is
        // drawn right-aligned in a rect of its natural width, so after scaling it ends at the
        // label's right edge.
        const int natural = fontMetrics().horizontalAdvance(text());
        // The natural > 0 test keeps the division away from zero. A text that fits falls through
        // to an ordinary draw with the label's own alignment.
        if (natural > width() && natural > 0) {
            const qreal scale = qreal(width()) / natural;
            p.translate(0, height() * (1 - scale) / 2);
            p.scale(scale, scale);
            p.drawText(QRectF(0, 0, natural, height()), Qt::AlignVCenter | Qt::AlignRight, text());
            return;
        }
        p.drawText(rect(), int(alignment()), text());
    }
};

// One pack: its credits, its price and its validity; the chosen one framed in the brand colour
// with a filled radio mark. A tap (or Space / Enter with the focus) chooses it.
class PackCard : public QFrame {
public:
    // The selected state is fixed at construction (a 2 px brand border and radio_on versus a 1 px
    // border colour and radio_off), so a change of choice needs a new card, which _redraw
    // supplies. The packId and selected properties expose the pack and its state on the frame.
    PackCard(const CreditPack& pack, bool selected, std::function<void()> onTap, QWidget* parent)
        : QFrame(parent), m_onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("packCard"));
        setProperty("packId", pack.id);
        setProperty("selected", selected);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        // The accessible name carries the credit count, e.g. a pack of 500 credits reads "500
        // crédits SMS".
        setAccessibleName(QStringLiteral("%1 crédits SMS").arg(pack.credits));
        setStyleSheet(QStringLiteral("QFrame#packCard { background: white; border: %1px solid %2;"
                                     " border-radius: %3px; }"
                                     "QFrame#packCard:focus { background: %4; }")
                          .arg(selected ? 2 : 1)
                          .arg(Theme::css(selected ? Theme::brand : Theme::border))
                          .arg(Theme::cardRadius)
                          .arg(Theme::css(Theme::brandTint)));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 18, 14);
        row->setSpacing(14);
        auto* mark = new QLabel(this);
        mark->setObjectName(QStringLiteral("packRadio"));
        mark->setPixmap(
            iconPixmap(selected ? QStringLiteral("radio_on") : QStringLiteral("radio_off"),
                       selected ? Theme::brand : Theme::muted, 24));
        mark->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
        row->addWidget(mark, 0, Qt::AlignVCenter);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        auto* credits = label(QStringLiteral("%1 crédits SMS").arg(pack.credits),
                              QStringLiteral("packCredits"), this);
        QFont bold = credits->font();
        bold.setBold(true);
        bold.setPointSizeF(bold.pointSizeF() * 1.1);
        credits->setFont(bold);
        credits->setStyleSheet(QStringLiteral("border: none; background: transparent; color: %1;")
                                   .arg(Theme::css(Theme::text)));
        auto* price = label(formatAr(pack.amountAr), QStringLiteral("packPrice"), this);
        price->setStyleSheet(
            QStringLiteral("border: none; background: transparent; color: %1; font-weight: 600;")
                .arg(Theme::css(Theme::brand)));
        // The validity pill shows the pack's day count, e.g. validityDays 30 gives "📅 Valable 30
        // jours".
        auto* validity = label(QStringLiteral("📅 Valable %1 jours").arg(pack.validityDays),
                               QStringLiteral("packValidity"), this);
        validity->setStyleSheet(
            QStringLiteral("border: none; background: %1; color: %2; border-radius: 9px;"
                           " padding: 2px 9px; font-size: 9pt;")
                .arg(Theme::css(Theme::infoPill), Theme::css(Theme::secondary)));
        column->addWidget(credits);
        column->addWidget(price);
        column->addWidget(validity, 0, Qt::AlignLeft);
        row->addLayout(column, 1);
    }

protected:
    // The tap counts only when the left button is released inside the card, so pressing and
    // dragging out cancels it.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onTap();
    }
    // Space, Return and keypad Enter act as a tap. Every other key keeps QFrame's own handling.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
            event->key() == Qt::Key_Enter)
            m_onTap();
        else
            QFrame::keyPressEvent(event);
    }

private:
    // Called on tap. The screen passes a callback that selects this card's pack id.
    std::function<void()> m_onTap;
};

// A card of the lists: a round icon, a title and a subtitle, and what goes at the right.
QFrame* listCard(const QString& objectName, const QString& icon, const QColor& colour,
                 const QString& title, const QString& subtitle, QWidget* parent) {
    // The returned frame's layout is a QHBoxLayout. requestCard and transactionCard cast
    // card->layout() to add their right-hand part, so that layout type must be kept. An empty
    // subtitle adds no label, leaving no blank line under the title.
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    card->setProperty("card", true);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(14, 10, 16, 10);
    row->setSpacing(12);
    auto* badge = new IconBadge(icon, colour, 38, 0.15, card);
    badge->setObjectName(QStringLiteral("cardIcon"));
    row->addWidget(badge);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(2);
    auto* titleLabel = label(title, QStringLiteral("cardTitle"), card);
    titleLabel->setStyleSheet(
        QStringLiteral("font-weight: 700; color: %1; border: none;").arg(Theme::css(Theme::text)));
    titleLabel->setWordWrap(true);
    middle->addWidget(titleLabel);
    if (!subtitle.isEmpty()) {
        auto* subtitleLabel = label(subtitle, QStringLiteral("cardSubtitle"), card);
        subtitleLabel->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::secondaryText)));
        subtitleLabel->setWordWrap(true);
        middle->addWidget(subtitleLabel);
    }
    row->addLayout(middle, 1);
    return card;
}

QFrame* requestCard(const TopupRequest& request, QWidget* parent) {
    // Only "approved" and "rejected" are recognised. Any other status, unknown ones included, is
    // shown as pending with the hourglass and brand colour.
    const bool approved = request.status == QLatin1String("approved");
    const bool rejected = request.status == QLatin1String("rejected");
    QString subtitle = approved   ? QStringLiteral("Approuvé")
                       : rejected ? QStringLiteral("Rejeté")
                                  : QStringLiteral("En attente");
    // The Trans Id is appended only when the server sent one that is not empty, e.g. "Approuvé • 🧾
    // PP260804.1241.B82579".
    if (request.omTransferId && !request.omTransferId->isEmpty())
        subtitle += QStringLiteral(" • 🧾 ") + *request.omTransferId;
    QFrame* card =
        listCard(QStringLiteral("requestCard"),
                 approved   ? QStringLiteral("check_circle")
                 : rejected ? QStringLiteral("cancel_circle")
                            : QStringLiteral("hourglass"),
                 approved   ? Theme::success
                 : rejected ? Theme::failure
                            : Theme::brand,
                 formatAr(request.amountAr) + QStringLiteral(" → %1 SMS").arg(request.credits),
                 subtitle, parent);
    card->setProperty("status", request.status);
    // The time is a FittedLabel, so a narrow card shrinks the date instead of cutting it.
    auto* time = new FittedLabel(formatDateTime(request.createdAt), card);
    time->setObjectName(QStringLiteral("cardTime"));
    time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    time->setStyleSheet(
        QStringLiteral("color: %1; font-size: 8.5pt; border: none;").arg(Theme::css(Theme::muted)));
    // Its maximum width is the text's advance in the card's font plus 24 px, e.g. 120 px of text
    // gives at most 144. It never grows past its text, but the layout may narrow it, and
    // FittedLabel then scales it down.
    time->setMaximumWidth(card->fontMetrics().horizontalAdvance(time->text()) + 24);
    // This cast relies on listCard building a QHBoxLayout.
    static_cast<QHBoxLayout*>(card->layout())->addWidget(time);
    return card;
}

QFrame* transactionCard(const Transaction& transaction, QWidget* parent) {
    // topup, debit, admin_adjust and refund get French titles, and any other type shows its raw
    // string. Only topup and debit have their own icon and colour; all the rest share "tune" and
    // blue grey.
    const bool topup = transaction.type == QLatin1String("topup");
    const bool debit = transaction.type == QLatin1String("debit");
    const QString title =
        topup                                               ? QStringLiteral("Rechargement")
        : debit                                             ? QStringLiteral("Envoi SMS")
        : transaction.type == QLatin1String("admin_adjust") ? QStringLiteral("Ajustement admin")
        // What was charged and never sent, given back.
        : transaction.type == QLatin1String("refund") ? QStringLiteral("Remboursement")
                                                      : transaction.type;
    QFrame* card = listCard(QStringLiteral("transactionCard"),
                            topup   ? QStringLiteral("add_circle")
                            : debit ? QStringLiteral("send")
                                    : QStringLiteral("tune"),
                            topup   ? Theme::success
                            : debit ? Theme::brand
                                    : Theme::blueGrey,
                            title, transaction.note.value_or(QString()), parent);
    auto* right = new QVBoxLayout;
    right->setSpacing(2);
    // Zero counts as a gain. 10 shows "+10 SMS" and 0 shows "+0 SMS" in the gain colour, while -5
    // keeps the minus from arg, "-5 SMS", in the brand colour.
    const bool gain = transaction.credits >= 0;
    auto* amount = label(QStringLiteral("%1%2 SMS")
                             .arg(gain ? QStringLiteral("+") : QString())
                             .arg(transaction.credits),
                         QStringLiteral("transactionCredits"), card);
    amount->setAlignment(Qt::AlignRight);
    amount->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; border: none;")
                              .arg(Theme::css(gain ? Theme::creditGain : Theme::brand)));
    auto* time = note(formatDateTime(transaction.createdAt), QStringLiteral("cardTime"), card);
    time->setAlignment(Qt::AlignRight);
    right->addWidget(amount);
    right->addWidget(time);
    static_cast<QHBoxLayout*>(card->layout())->addLayout(right);
    return card;
}

// The main button's face: the payment icon and its label.
QWidget* requestContent() {
    // The face ignores the mouse so presses reach the GradientButton beneath it. It is built
    // without a parent, and _redraw builds a new one each time the button leaves the working
    // state.
    auto* box = new QWidget;
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(box);
    icon->setPixmap(iconPixmap(QStringLiteral("payments"), Theme::white, 20));
    row->addWidget(icon);
    row->addWidget(buttonLabel(QStringLiteral("Demander le rechargement"), box));
    return box;
}

// Asks for the Trans Id of the payment of one pack. Enter submits, Escape dismisses. It answers
// the Trans Id trimmed, its letters as typed; a malformed one never leaves the dialog.
class TopupRequestDialog : public QDialog {
public:
    // Caps the field through limitLength and is the limit the counter shows.
    static constexpr int maxLength = 60;

    TopupRequestDialog(const CreditPack& pack, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("TopupRequestDialog"));
        setWindowTitle(QStringLiteral("Demander le rechargement"));
        setMinimumWidth(460);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 18);
        column->setSpacing(12);
        auto* title = heading(QStringLiteral("Demander le rechargement"),
                              QStringLiteral("dialogTitle"), this);
        column->addWidget(title);

        // The primary container colour at half opacity is written out as a CSS rgba(); alphaF()
        // supplies 0.5 as the fourth value.
        QColor container = Theme::primaryContainer;
        container.setAlphaF(0.5);
        auto* summary =
            label(formatAr(pack.amountAr) + QStringLiteral(" → %1 crédits SMS (valable %2 jours)")
                                                .arg(pack.credits)
                                                .arg(pack.validityDays),
                  QStringLiteral("packSummary"), this);
        summary->setWordWrap(true);
        summary->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, %4); color: "
                                              "%5; font-weight: 700; border-radius: 10px;"
                                              " padding: 10px 12px; }")
                                   .arg(container.red())
                                   .arg(container.green())
                                   .arg(container.blue())
                                   .arg(container.alphaF())
                                   .arg(Theme::css(Theme::text)));
        column->addWidget(summary);

        auto* fieldLabel =
            label(QStringLiteral("Trans Id Orange Money"), QStringLiteral("transIdLabel"), this);
        fieldLabel->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
        column->addWidget(fieldLabel);
        m_field = new QLineEdit(this);
        m_field->setObjectName(QStringLiteral("transIdField"));
        m_field->setAccessibleName(QStringLiteral("Trans Id Orange Money"));
        m_field->setPlaceholderText(QStringLiteral("Ex : PP260804.1241.B82579"));
        limitLength(m_field, maxLength);
        m_field->addAction(themedIcon(QStringLiteral("ticket"), Theme::muted, 20),
                           QLineEdit::LeadingPosition);
        m_field->setMinimumHeight(44);
        fieldLabel->setBuddy(m_field);
        column->addWidget(m_field);
        m_counter = note(QString(), QStringLiteral("transIdCounter"), this);
        m_counter->setAlignment(Qt::AlignRight);
        column->addWidget(m_counter);
        // The counter follows every edit and is filled once here, before the first keystroke.
        connect(m_field, &QLineEdit::textChanged, this, [this] { updateCounter(); });
        updateCounter();

        // The payee's number stays on one line.
        auto* help = note(QStringLiteral("Effectuez d’abord votre transfert Orange Money au ") +
                              QString(AppConfig::orangeMoneyPayee).replace(u' ', QChar::Nbsp) +
                              QStringLiteral(", puis saisissez le Trans Id du reçu ci-dessus. "
                                             "L’administration vérifiera le paiement avant de "
                                             "créditer votre solde."),
                          QStringLiteral("payeeNote"), this);
        help->setWordWrap(true);
        column->addWidget(help);

        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto* cancel = new QPushButton(QStringLiteral("Annuler"), this);
        cancel->setObjectName(QStringLiteral("cancelButton"));
        cancel->setProperty("outlined", true);
        // Cancel is not an auto-default button, so Enter pressed while it has focus does not
        // dismiss the dialog by surprise. Submit stays the dialog's Enter target.
        cancel->setAutoDefault(false);
        auto* submit = new QPushButton(QStringLiteral("Envoyer la demande"), this);
        submit->setObjectName(QStringLiteral("submitRequestButton"));
        submit->setProperty("filled", true);
        submit->setDefault(true);  // Enter in the field
        connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
        connect(submit, &QPushButton::clicked, this, [this] { _submit(); });
        buttons->addWidget(cancel);
        buttons->addWidget(submit);
        column->addLayout(buttons);
        new NoticeHost(this);  // the malformed Trans Id's notice shows on the dialog
        // Focus is requested here and again in showEvent, because focus set before the window is
        // shown and activated may not stick.
        m_field->setFocus();
    }

    // Holds a value only after _submit accepted a well-formed Trans Id; a cancelled or escaped
    // dialog answers nullopt.
    std::optional<QString> answer() const { return m_answer; }

    // Input is trimmed before the check, so spaces pasted around the id do not make it fail. A
    // malformed id only raises a notice and leaves the dialog open for another try.
    void _submit() {
        const QString transferId = m_field->text().trimmed();
        if (!TopupScreen::isTransferId(transferId)) {
            showNotice(this, QStringLiteral("Trans Id invalide (ex : PP260804.1241.B82579)"),
                       NoticeHost::defaultDuration);
            return;
        }
        m_answer = transferId;
        accept();
    }

protected:
    void showEvent(QShowEvent* event) override {
        QDialog::showEvent(event);
        m_field->setFocus();
    }

private:
    void updateCounter() { m_counter->setText(lengthCounter(m_field->text(), maxLength)); }

    QLineEdit* m_field;
    QLabel* m_counter;
    std::optional<QString> m_answer;
};

}  // namespace

// Expects trimmed input, since the anchors reject surrounding spaces. The form is two letters, six
// digits, a dot, four digits, a dot, and six letters or digits. "PP260804.1241.B82579" matches,
// and letters of either case pass. The static expression is compiled once and then reused.
bool TopupScreen::isTransferId(const QString& trimmed) {
    static const QRegularExpression form(
        QStringLiteral("^[A-Za-z]{2}[0-9]{6}\\.[0-9]{4}\\.[A-Za-z0-9]{6}$"));
    return form.match(trimmed).hasMatch();
}

// The fixed parts are built once here, and only the card lists are rebuilt later. Every widget
// _redraw touches must exist before its first call. The first _redraw sets the balance and the
// boxes, then _load starts the first fetch.
TopupScreen::TopupScreen(SessionService& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
    setObjectName(QStringLiteral("TopupScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#TopupScreen { background: %1; }")
                      .arg(Theme::css(Theme::pageBackground)));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new PageHeader(QStringLiteral("Recharger mon solde"), this);
    // The back button pops this page only when a Navigator is found above it.
    header->addBackButton([this] {
        if (Navigator* n = Navigator::of(this)) n->popPage(this);
    });
    outer->addWidget(header);
    auto* area = new QScrollArea(this);
    area->setObjectName(QStringLiteral("topupScroll"));
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    outer->addWidget(area, 1);
    // Pull-to-refresh calls _load and gets its task. The header's refresh action goes through
    // m_pull->refresh(), so a tap and a pull take the same path.
    m_pull = new PullToRefresh(area, this, [this] { return _load(); });
    header->addAction(QStringLiteral("refreshButton"), QStringLiteral("refresh"),
                      QStringLiteral("Actualiser"), [this] { m_pull->refresh(); });

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("topupContent"));
    area->setWidget(content);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(Theme::pagePadding, Theme::pagePadding, Theme::pagePadding,
                                 Theme::pagePadding);
    auto* columnBox = new QWidget(content);
    columnBox->setMaximumWidth(Theme::contentMaxWidth);
    auto* column = new QVBoxLayout(columnBox);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    centring->addStretch(1);
    // Stretch factors 1 : 100 : 1 give the column nearly all the width until it reaches
    // contentMaxWidth. Past that, the two side stretches share what is left and centre it.
    centring->addWidget(columnBox, 100);
    centring->addStretch(1);

    // The balance.
    auto* balance = new QFrame(columnBox);
    balance->setObjectName(QStringLiteral("balanceCard"));
    balance->setProperty("card", true);
    auto* balanceRow = new QHBoxLayout(balance);
    balanceRow->setContentsMargins(18, 16, 20, 16);
    balanceRow->setSpacing(12);
    auto* wallet = new QLabel(balance);
    wallet->setPixmap(iconPixmap(QStringLiteral("wallet"), Theme::brand, 26));
    wallet->setStyleSheet(QStringLiteral("border: none;"));
    auto* balanceTitle =
        label(QStringLiteral("Solde actuel"), QStringLiteral("balanceTitle"), balance);
    balanceTitle->setStyleSheet(
        QStringLiteral("border: none; color: %1; font-weight: 600;").arg(Theme::css(Theme::text)));
    // Left empty here; _redraw writes the credit count into it.
    m_balance = label(QString(), QStringLiteral("topupBalance"), balance);
    QFont big = m_balance->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    m_balance->setFont(big);
    m_balance->setStyleSheet(
        QStringLiteral("border: none; color: %1;").arg(Theme::css(Theme::text)));
    balanceRow->addWidget(wallet);
    balanceRow->addWidget(balanceTitle, 1);
    balanceRow->addWidget(m_balance);
    column->addWidget(balance);

    // The packs.
    column->addSpacing(6);
    column->addWidget(
        heading(QStringLiteral("Choisir un forfait"), QStringLiteral("packsHeading"), columnBox));
    auto* explanation =
        label(QStringLiteral("Payez le montant via Orange Money, puis indiquez le Trans Id de "
                             "votre reçu. L’administration vérifiera le paiement avant de "
                             "créditer votre solde."),
              QStringLiteral("packsExplanation"), columnBox);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)));
    column->addWidget(explanation);
    m_packsLoading = spinner(QStringLiteral("packsLoading"), columnBox);
    column->addWidget(m_packsLoading);
    m_packCards = new QVBoxLayout;
    m_packCards->setSpacing(10);
    column->addLayout(m_packCards);
    auto* noPack =
        label(QStringLiteral("Aucun forfait disponible pour le moment. Revenez plus tard."),
              QStringLiteral("noPacks"), columnBox);
    noPack->setWordWrap(true);
    noPack->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: "
                                         "%3px; padding: 16px; }")
                              .arg(Theme::css(Theme::border), Theme::css(Theme::secondaryText))
                              .arg(Theme::cardRadius));
    m_noPack = noPack;
    column->addWidget(m_noPack);

    // The outcome of the last declaration, and the declaration.
    m_errorBox = label(QString(), QStringLiteral("topupError"), columnBox);
    m_errorBox->setWordWrap(true);
    m_errorBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorBox->setStyleSheet(Theme::errorBoxStyleSheet());
    m_successBox = label(QString(), QStringLiteral("topupSuccess"), columnBox);
    m_successBox->setWordWrap(true);
    m_successBox->setStyleSheet(Theme::successBoxStyleSheet());
    column->addWidget(m_errorBox);
    column->addWidget(m_successBox);
    m_requestButton = new GradientButton(columnBox);
    m_requestButton->setObjectName(QStringLiteral("requestTopupButton"));
    m_requestButton->setChild(requestContent());
    column->addWidget(m_requestButton);

    // The latest requests.
    m_requestsSection = new QWidget(columnBox);
    m_requestsSection->setObjectName(QStringLiteral("requestsSection"));
    auto* requests = new QVBoxLayout(m_requestsSection);
    requests->setContentsMargins(0, 10, 0, 0);
    requests->setSpacing(8);
    requests->addWidget(heading(QStringLiteral("Vos demandes"), QStringLiteral("requestsHeading"),
                                m_requestsSection));
    m_requestCards = new QVBoxLayout;
    m_requestCards->setSpacing(8);
    requests->addLayout(m_requestCards);
    column->addWidget(m_requestsSection);

    // The latest movements.
    column->addSpacing(10);
    column->addWidget(heading(QStringLiteral("Historique des transactions"),
                              QStringLiteral("transactionsHeading"), columnBox));
    m_transactionsLoading = spinner(QStringLiteral("transactionsLoading"), columnBox);
    column->addWidget(m_transactionsLoading);
    m_transactionCards = new QVBoxLayout;
    m_transactionCards->setSpacing(8);
    column->addLayout(m_transactionCards);
    auto* noTransaction = note(QStringLiteral("Aucune transaction pour le moment."),
                               QStringLiteral("noTransactions"), columnBox);
    noTransaction->setAlignment(Qt::AlignCenter);
    m_noTransaction = noTransaction;
    column->addWidget(m_noTransaction);
    column->addStretch(1);

    _redraw();
    _load();
}

// A linear search by id that returns a copy. The result is nullopt when nothing is selected or the
// selected id is no longer in the latest list.
std::optional<CreditPack> TopupScreen::_selectedPack() const {
    for (const CreditPack& pack : _packs)
        if (_selectedPackId && pack.id == *_selectedPackId) return pack;
    return std::nullopt;
}

// The callback captures the id by value rather than the pack, because _packs may be replaced by a
// load before the tap happens.
QWidget* TopupScreen::_packCard(const CreditPack& pack, QWidget* parent) {
    const qint64 id = pack.id;
    return new PackCard(
        pack, _selectedPackId == id, [this, id] { _selectPack(id); }, parent);
}

// Clears both messages so an outcome about the previous choice does not linger, then rebuilds the
// cards so the new one is framed.
void TopupScreen::_selectPack(qint64 id) {
    _selectedPackId = id;
    _error.reset();
    _success.reset();
    _redraw();
}

// The three GETs run one after another. After each await, `self` shows whether the screen still
// exists. The generation is checked once, after the last answer. Example: load 1 is waiting when a
// pull starts load 2, so m_loadGeneration becomes 2. Load 1 then sees 1 ≠ 2 and leaves without
// storing, redrawing or emitting loaded, and _loading stays true until load 2 ends.
QCoro::Task<> TopupScreen::_load() {
    QPointer<TopupScreen> self(this);
    const quint64 generation = ++m_loadGeneration;
    _loading = true;
    _redraw();
    ApiClient& api = m_session.api();
    try {
        const QJsonValue packsAnswer = co_await api.get(QStringLiteral("/topup/packs"));
        if (!self) co_return;
        const QJsonValue historyAnswer = co_await api.get(QStringLiteral("/topup/history"));
        if (!self) co_return;
        const QJsonValue requestsAnswer = co_await api.get(QStringLiteral("/topup/requests"));
        if (!self || generation != m_loadGeneration) co_return;  // a later load answers
        QList<CreditPack> packs = readList<CreditPack>(packsAnswer, QStringLiteral("credit_packs"));
        QList<Transaction> transactions =
            readList<Transaction>(historyAnswer, QStringLiteral("transactions"));
        QList<TopupRequest> requests =
            readList<TopupRequest>(requestsAnswer, QStringLiteral("topup_requests"));
        _packs = std::move(packs);
        _transactions = std::move(transactions);
        _requests = std::move(requests);
        // The selection is kept if its pack is still offered. Otherwise it moves to the first
        // pack, or to none when the list is empty.
        if (!_selectedPack())
            _selectedPackId =
                _packs.isEmpty() ? std::nullopt : std::optional<qint64>(_packs.first().id);
    } catch (...) {
        // Whatever went wrong, the lists stay as they were and nothing is said.
        if (!self || generation != m_loadGeneration) co_return;
    }
    // Reached both on success and when the current load failed, so its spinners stop and loaded()
    // is emitted in either case.
    _loading = false;
    _redraw();
    Q_EMIT loaded();
}

// The scope guard emits requestEnded on every way out, early returns and exceptions included, but
// only while the screen still exists.
QCoro::Task<> TopupScreen::_requestTopup() {
    QPointer<TopupScreen> self(this);
    const auto ended = qScopeGuard([&self] {
        if (self) Q_EMIT self->requestEnded();
    });
    // The pack is captured before the dialog opens, and that copy is what gets posted, even if a
    // load replaces _packs while the dialog is up.
    const std::optional<CreditPack> pack = _selectedPack();
    if (!pack) {
        _error = QStringLiteral("Choisissez un forfait");
        _redraw();
        co_return;
    }
    auto* dialog = new TopupRequestDialog(*pack, this);
    // The dialog is parented to the screen and may be gone by the time the await resumes, so both
    // it and the screen are checked through QPointers before its answer is read.
    QPointer<TopupRequestDialog> guard(dialog);
    const int result = co_await showDialog(dialog);
    if (!self || !guard || result != QDialog::Accepted || !guard->answer()) co_return;
    const QString transferId = *guard->answer();

    // With _submitting set, _redraw swaps the button to its working face and removes its action,
    // so a second request cannot start meanwhile.
    _submitting = true;
    _error.reset();
    _success.reset();
    _redraw();
    // The body is written in order, credit_pack_id then om_transfer_id, using the pack's id and
    // the trimmed Trans Id.
    OrderedJsonObject body;
    body.add(QStringLiteral("credit_pack_id"), pack->id);
    body.add(QStringLiteral("om_transfer_id"), transferId);
    ApiClient& api = m_session.api();
    try {
        const QJsonValue answer = co_await api.post(QStringLiteral("/topup/request"), body);
        if (!self) co_return;
        const QJsonValue message = answer.toObject().value(QStringLiteral("message"));
        // The server's message is used when it is a non-empty string, and "Demande envoyée"
        // otherwise.
        _success = message.isString() && !message.toString().isEmpty()
                       ? message.toString()
                       : QStringLiteral("Demande envoyée");
        // The reload is started but not awaited, so _submitting is cleared just below, and the
        // load's own redraws update the lists and the new request later.
        _load();
    } catch (const ApiException& e) {
        if (!self) co_return;
        _error = e.message;
    } catch (...) {
        // Not reported: the button comes back and the client may try again.
        if (!self) co_return;
    }
    _submitting = false;
    _redraw();
}

// Rebuilds the view from the fields alone and can be called at any time. The balance comes from
// the session's user and reads "0 SMS" when there is none.
void TopupScreen::_redraw() {
    const auto& user = m_session.user();
    m_balance->setText(QStringLiteral("%1 SMS").arg(user ? user->credits : 0));

    clear(m_packCards);
    m_packsLoading->setVisible(_loading);
    m_noPack->setVisible(!_loading && _packs.isEmpty());
    // Pack cards are parented to the column box (the spinner's parent), and none are built while
    // loading, when the spinner stands in their place.
    if (!_loading)
        for (const CreditPack& pack : _packs)
            append(m_packCards, _packCard(pack, m_packsLoading->parentWidget()));

    m_errorBox->setVisible(_error.has_value());
    m_errorBox->setText(_error.value_or(QString()));
    m_successBox->setVisible(_success.has_value());
    m_successBox->setText(_success.value_or(QString()));

    // m_buttonWorking records the face now shown, so the button's content is rebuilt only when the
    // submitting state actually changes and not on every redraw.
    if (m_buttonWorking != _submitting) {
        m_buttonWorking = _submitting;
        m_requestButton->setChild(_submitting ? workingContent(QStringLiteral("Envoi…"))
                                              : requestContent());
    }
    // Without a pack, or while a declaration is under way, it is dimmed and does nothing.
    m_requestButton->setOnPressed(_submitting || _packs.isEmpty()
                                      ? std::function<void()>()
                                      : std::function<void()>([this] { _requestTopup(); }));

    clear(m_requestCards);
    m_requestsSection->setVisible(!_requests.isEmpty());
    // mid(0, shownRequests) shows at most the first shownRequests entries; a shorter list is shown
    // whole. Unlike packs and transactions, requests are drawn even while loading, from the last
    // answer.
    for (const TopupRequest& request : _requests.mid(0, shownRequests))
        append(m_requestCards, requestCard(request, m_requestsSection));

    clear(m_transactionCards);
    // The transaction spinner and empty note follow _loading exactly as the pack section does, and
    // the list is capped at shownTransactions entries.
    m_transactionsLoading->setVisible(_loading);
    m_noTransaction->setVisible(!_loading && _transactions.isEmpty());
    if (!_loading)
        for (const Transaction& transaction : _transactions.mid(0, shownTransactions))
            append(m_transactionCards,
                   transactionCard(transaction, m_transactionsLoading->parentWidget()));
}
