/*
 * Lists predefined SMS messages and lets the user create, edit or delete them, or hand a message's
 * text to the send page through the onTransfer callback. _load fetches the list and marks the
 * tiles stale. _buildBody then picks one of four stack pages and rebuilds the tiles only when they
 * are stale. Creating and editing go through MessageEditorDialog, which validates the form and
 * limits the text; the screen then sends a POST or PUT and reloads. The header button and the pull
 * gesture reload through the same PullToRefresh.
 */
#include "screens/standard_messages_screen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOptionMenuItem>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "models/json_reader.h"
#include "protocol/sms_text.h"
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
#include "ui/pull_to_refresh.h"
#include "ui/theme.h"
#include "ui/tile_parts.h"
#include "utils/formatters.h"
#include "utils/json_writer.h"
#include "utils/text_limit.h"

namespace {

using EditorResult = StandardMessagesScreen::EditorResult;

// A label that shows its text on at most `lines` lines, the last cut with an ellipsis.
class ClampedLabel : public QLabel {
public:
    // The Ignored horizontal policy lets the layout give the label any width, so a long text never
    // widens the tile. The height is fixed to exactly `lines` line spacings.
    ClampedLabel(const QString& text, int lines, QWidget* parent)
        : QLabel(parent), m_full(text), m_lines(lines) {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().lineSpacing() * lines);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // Returns the untruncated text, since the visible text may be elided.
    QString fullText() const { return m_full; }

protected:
    // The clamped text depends on the width, so it is recomputed on every resize.
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        setText(clamp(width()));
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A new font changes both the line spacing and the text widths, so the height and the text
        // are both redone.
        if (event->type() == QEvent::FontChange) {
            setFixedHeight(fontMetrics().lineSpacing() * m_lines);
            setText(clamp(width()));
        }
    }

private:
    QString clamp(int width) const {
        if (width <= 0) return m_full;
        // Newlines become spaces, so the message flows across the available lines rather than
        // breaking at its own line breaks.
        const QString flat = QString(m_full).replace(u'\n', u' ');
        QTextLayout layout(flat, font());
        layout.beginLayout();
        QStringList shown;
        qsizetype used = 0;
        for (int i = 0; i < m_lines; ++i) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            line.setLineWidth(width);
            if (i == m_lines - 1) {
                shown.append(fontMetrics().elidedText(flat.mid(used), Qt::ElideRight, width));
                used = flat.size();
            } else {
                shown.append(flat.mid(used, line.textLength()).trimmed());
                used += line.textLength();
            }
        }
        layout.endLayout();
        return shown.join(u'\n');
    }

    QString m_full;
    int m_lines;
};

// The tile's menu: an entry marked "danger" shows its text in red.
class ActionsMenu : public QMenu {
public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
        QMenu::initStyleOption(option, action);
        if (!action->property("danger").toBool()) return;
        // All three text roles are set, so the red shows whichever role the style draws the item
        // text with.
        for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            option->palette.setColor(role, Theme::failure);
    }
};

// One predefined message: the article badge; the title, two lines of the text and the time of
// the last change; the hand-over button and the actions menu. A click elsewhere on the card (or
// Enter while it has the focus) edits it.
class MessageTile : public QFrame {
public:
    // onEdit is kept as a member because the menu, a mouse click and Enter all call it; onDelete
    // goes into the menu lambda and onTransfer into the send button.
    MessageTile(const StandardMessage& message, std::function<void()> onEdit,
                std::function<void()> onDelete, std::function<void()> onTransfer, QWidget* parent)
        : QFrame(parent), m_onEdit(std::move(onEdit)) {
        setObjectName(QStringLiteral("messageTile"));
        setProperty("card", true);
        setProperty("messageId", message.id);
        // Strong focus lets the tile be reached with Tab, so Enter can edit it.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(message.title);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 8, 12);
        row->setSpacing(12);
        row->addWidget(new IconBadge(QStringLiteral("article"), Theme::brand, 42, 0.12, this), 0,
                       Qt::AlignTop);
        auto* middle = new QVBoxLayout;
        middle->setSpacing(3);
        auto* title = new ClampedLabel(message.title, 1, this);
        title->setObjectName(QStringLiteral("messageTitle"));
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        title->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::text)));
        auto* text = new ClampedLabel(message.text, 2, this);
        text->setObjectName(QStringLiteral("messageText"));
        text->setStyleSheet(
            QStringLiteral("color: %1; border: none;").arg(Theme::css(Theme::secondaryText)));
        auto* changed =
            new QLabel(QStringLiteral("Modifié le ") + formatDateTime(message.updatedAt), this);
        changed->setTextFormat(Qt::PlainText);
        changed->setObjectName(QStringLiteral("messageChanged"));
        changed->setStyleSheet(QStringLiteral("color: %1; font-size: 8.5pt; border: none;")
                                   .arg(Theme::css(Theme::muted)));
        middle->addWidget(title);
        middle->addWidget(text);
        middle->addWidget(changed);
        row->addLayout(middle, 1);

        auto* actions = new QVBoxLayout;
        actions->setSpacing(2);
        auto* transfer = tileIconButton(
            QStringLiteral("transferMessage"), QStringLiteral("send"), Theme::brand,
            QStringLiteral("Transférer vers Envoyer un SMS"), std::move(onTransfer), this);
        // No callback is given here; the click is connected below to open the menu.
        auto* more = tileIconButton(QStringLiteral("messageActions"), QStringLiteral("more_vert"),
                                    Theme::secondaryText, QStringLiteral("Actions"), {}, this);
        auto* menu = new ActionsMenu(this);
        menu->setObjectName(QStringLiteral("messageActionsMenu"));
        QAction* edit =
            menu->addAction(themedIcon(QStringLiteral("edit"), Theme::secondaryText, 18),
                            QStringLiteral("Modifier"));
        edit->setData(QStringLiteral("edit"));
        QAction* remove = menu->addAction(themedIcon(QStringLiteral("delete"), Theme::failure, 18),
                                          QStringLiteral("Supprimer"));
        remove->setData(QStringLiteral("delete"));
        remove->setProperty("danger", true);
        QObject::connect(menu, &QMenu::triggered, this,
                         [this, onDelete = std::move(onDelete)](QAction* chosen) {
                             // Any entry other than "edit" deletes; the menu holds only these two
                             // entries.
                             if (chosen->data().toString() == QLatin1String("edit"))
                                 m_onEdit();
                             else
                                 onDelete();
                         });
        // Shown without a nested event loop.
        QObject::connect(more, &QToolButton::clicked, this, [more, menu] {
            // Opens the menu just below the button's lower-left corner.
            menu->popup(more->mapToGlobal(QPoint(0, more->height())));
        });
        actions->addWidget(transfer);
        actions->addWidget(more);
        actions->addStretch(1);
        row->addLayout(actions);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QFrame::mouseReleaseEvent(event);
        // Edits only when the left button is released inside the tile, so pressing and then
        // dragging off the tile does nothing.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_onEdit();
    }
    void keyPressEvent(QKeyEvent* event) override {
        // Both Return and the keypad Enter edit; every other key is passed on to QFrame.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_onEdit();
            return;
        }
        QFrame::keyPressEvent(event);
    }

private:
    std::function<void()> m_onEdit;
};

// "Nouveau message prédéfini" or "Modifier le message": a title and a text, both required.
class MessageEditorDialog : public QDialog {
public:
    // With a message, the fields are prefilled and the heading reads "Modifier le message";
    // without one, the form starts empty for a new message.
    MessageEditorDialog(const std::optional<StandardMessage>& message, QWidget* parent)
        : QDialog(parent) {
        setObjectName(QStringLiteral("MessageEditorDialog"));
        const QString heading = message ? QStringLiteral("Modifier le message")
                                        : QStringLiteral("Nouveau message prédéfini");
        setWindowTitle(heading);
        setMinimumWidth(500);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(8);
        auto* title = new QLabel(heading, this);
        title->setTextFormat(Qt::PlainText);
        title->setObjectName(QStringLiteral("editorTitle"));
        QFont font = title->font();
        font.setPointSizeF(font.pointSizeF() * 1.35);
        font.setBold(true);
        title->setFont(font);
        column->addWidget(title);
        column->addSpacing(6);

        _titleCtrl = new QLineEdit(this);
        _titleCtrl->setObjectName(QStringLiteral("titleField"));
        _titleCtrl->setAccessibleName(QStringLiteral("Titre"));
        _titleCtrl->setPlaceholderText(QStringLiteral("Ex : Annulation de rendez-vous"));
        limitLength(_titleCtrl, StandardMessagesScreen::titleMaxLength);
        _titleCtrl->setMinimumHeight(42);
        column->addWidget(caption(QStringLiteral("Titre"), _titleCtrl));
        column->addWidget(_titleCtrl);
        column->addSpacing(6);

        _textCtrl = new QPlainTextEdit(this);
        _textCtrl->setObjectName(QStringLiteral("textField"));
        _textCtrl->setAccessibleName(QStringLiteral("Message"));
        _textCtrl->setPlaceholderText(QStringLiteral("Texte du SMS (max 320 caractères)"));
        // Tab moves the focus instead of inserting a tab character.
        _textCtrl->setTabChangesFocus(true);
        // The height fits five text lines plus 22 px for the frame and margins.
        _textCtrl->setFixedHeight(_textCtrl->fontMetrics().lineSpacing() * 5 + 22);
        column->addWidget(caption(QStringLiteral("Message"), _textCtrl));
        column->addWidget(_textCtrl);
        m_counter = new QLabel(this);
        m_counter->setTextFormat(Qt::PlainText);
        m_counter->setObjectName(QStringLiteral("textCounter"));
        m_counter->setAlignment(Qt::AlignRight);
        m_counter->setStyleSheet(
            QStringLiteral("color: %1; font-size: 8.5pt;").arg(Theme::css(Theme::muted)));
        column->addWidget(m_counter);

        m_errorBox = new QLabel(this);
        m_errorBox->setObjectName(QStringLiteral("editorError"));
        m_errorBox->setWordWrap(true);
        m_errorBox->setTextFormat(Qt::PlainText);
        m_errorBox->setStyleSheet(
            QStringLiteral("QLabel { background: %1; color: %2; border-radius: 8px; padding: 10px "
                           "12px; }")
                .arg(Theme::css(Theme::errorContainer), Theme::css(Theme::onErrorContainer)));
        column->addWidget(m_errorBox);

        auto* buttons = new QDialogButtonBox(this);
        addDialogButton(buttons, QStringLiteral("Annuler"), QDialogButtonBox::RejectRole,
                        QStringLiteral("editorCancel"), "outlined");
        m_save =
            addDialogButton(buttons, QStringLiteral("Enregistrer"), QDialogButtonBox::AcceptRole,
                            QStringLiteral("editorSave"), "filled");
        m_save->setDefault(true);
        // The accept role goes to _submit rather than accept, so an invalid form keeps the dialog
        // open and shows an error.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { _submit(); });
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addSpacing(6);
        column->addWidget(buttons);

        if (message) {
            _titleCtrl->setText(message->title);
            _textCtrl->setPlainText(message->text);
        }
        // The snapshot is taken after prefilling, so the first edit is compared with the loaded
        // text and not with an empty one.
        m_lastText = _textCtrl->toPlainText();
        connect(_titleCtrl, &QLineEdit::textChanged, this, [this] { _clearError(); });
        // The limit is applied before the error is cleared, so the counter is drawn from the text
        // as it is after any cut.
        connect(_textCtrl, &QPlainTextEdit::textChanged, this, [this] {
            _limitText();
            _clearError();
        });
        _redraw();
        // Creating starts in the title; modifying starts on the save button.
        (message ? static_cast<QWidget*>(m_save) : _titleCtrl)->setFocus();
    }

    // Stays empty unless _submit accepted a valid form, which is how the screen tells a save from
    // a cancel.
    const std::optional<EditorResult>& result() const { return m_result; }

    // Both fields are trimmed, so a title of only spaces counts as missing. The title is checked
    // first, so when both fields are empty only the title error shows.
    void _submit() {
        const QString title = _titleCtrl->text().trimmed();
        const QString text = _textCtrl->toPlainText().trimmed();
        if (title.isEmpty()) {
            _error = QStringLiteral("Le titre est requis");
        } else if (text.isEmpty()) {
            _error = QStringLiteral("Le texte du message est requis");
        } else {
            m_result = EditorResult{title, text};
            accept();
            return;
        }
        _redraw();
    }

private:
    QLabel* caption(const QString& text, QWidget* buddy) {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setBuddy(buddy);
        label->setStyleSheet(
            QStringLiteral("color: %1; font-weight: 600;").arg(Theme::css(Theme::secondaryText)));
        return label;
    }

    // Any edit hides a shown error; when no error is shown, no redraw happens.
    void _clearError() {
        if (!_error) return;
        _error.reset();
        _redraw();
    }

    void _redraw() {
        m_errorBox->setVisible(_error.has_value());
        m_errorBox->setText(_error.value_or(QString()));
        m_counter->setText(
            lengthCounter(_textCtrl->toPlainText(), StandardMessagesScreen::textMaxLength));
    }

    // Keeps the text within its limit (in characters, as the server counts them): of what an
    // edit adds, only the whole characters that fit are kept.
    void _limitText() {
        // For example, with the limit at 320 and 318 characters already typed, pasting 5
        // characters keeps only the first 2, and the caret goes to the end of the part that was
        // kept.
        const QString now = _textCtrl->toPlainText();
        const FittedEdit fitted = fitEdit(m_lastText, now, StandardMessagesScreen::textMaxLength);
        if (fitted.text != now) {
            // Signals are blocked, so replacing the text does not fire textChanged and re-enter
            // this method.
            const QSignalBlocker block(_textCtrl);
            _textCtrl->setPlainText(fitted.text);
            // Replacing the text moves the cursor, so the caret is put back at the position
            // fitEdit gives.
            QTextCursor caret = _textCtrl->textCursor();
            caret.setPosition(int(fitted.caret));
            _textCtrl->setTextCursor(caret);
        }
        // The snapshot is updated even when nothing was cut, so the next edit is measured against
        // this text.
        m_lastText = _textCtrl->toPlainText();
        _redraw();
    }

    QLineEdit* _titleCtrl;
    QPlainTextEdit* _textCtrl;
    std::optional<QString> _error;
    std::optional<EditorResult> m_result;
    QString m_lastText;
    QLabel* m_counter;
    QLabel* m_errorBox;
    QPushButton* m_save;
};

}  // namespace

// The pages go in a fixed order: progress 0, error 1, empty 2, list 3. _buildBody relies on these
// indices.
StandardMessagesScreen::StandardMessagesScreen(SessionService& session,
                                               std::function<void(const QString&)> onTransfer,
                                               QWidget* parent)
    : QWidget(parent),
      m_session(session),
      m_onTransfer(std::move(onTransfer)),
      m_body(new QStackedWidget(this)),
      m_errorLabel(errorState(QStringLiteral("messagesError"), this)),
      m_list(listArea(QStringLiteral("messagesList"), this)) {
    setObjectName(QStringLiteral("StandardMessagesScreen"));
    auto* header = new PageHeader(QStringLiteral("Messages prédéfinis"), this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(m_body, 1);
    m_body->setObjectName(QStringLiteral("messagesBody"));
    m_body->addWidget(progressState(m_body));  // 0
    m_body->addWidget(m_errorLabel);           // 1
    m_body->addWidget(emptyState(
        QStringLiteral("messagesEmpty"), QStringLiteral("library"), Theme::lightMuted,
        QStringLiteral("Aucun message prédéfini"),
        QStringLiteral("Créez vos messages réutilisables (annonces, rappels…) puis transférez-les "
                       "d’un geste dans l’onglet Envoyer un SMS."),
        true, m_body));         // 2
    m_body->addWidget(m_list);  // 3
    // Only the list can be pulled (F5 too, while it is on show).
    m_pull = new PullToRefresh(m_list, m_list, [this] { return _load(); });
    m_refresh = header->addAction(QStringLiteral("refreshButton"), QStringLiteral("refresh"),
                                  QStringLiteral("Actualiser"), [this] { m_pull->refresh(); });
    auto* add = new FloatingButton(QStringLiteral("newMessageButton"), QStringLiteral("add"),
                                   QStringLiteral("Nouveau message"),
                                   QStringLiteral("Nouveau message"), this);
    connect(add, &QPushButton::clicked, this, [this] { _openEditor(); });
    _buildBody();
    _load();
}

QCoro::Task<> StandardMessagesScreen::_load(bool quiet) {
    QPointer<StandardMessagesScreen> self(this);
    // Quiet loads leave _loading and the current page untouched while the request runs.
    if (!quiet) {
        _loading = true;
        _buildBody();
    }
    auto load = loadList<StandardMessage>(m_session.api(), QStringLiteral("/standard-messages"),
                                          QStringLiteral("messages"),
                                          QStringLiteral("Impossible de charger les messages"));
    ListLoad<StandardMessage> result = co_await std::move(load);
    if (!self) co_return;
    _loading = false;
    if (result.value) {
        _messages = std::move(*result.value);
        // Only a successful load marks the tiles stale. A failed load keeps the old messages and
        // stores the error.
        m_listStale = true;
        _error.reset();
    } else {
        _error = result.error;
    }
    _buildBody();
}

QCoro::Task<> StandardMessagesScreen::_openEditor(std::optional<StandardMessage> message) {
    QPointer<StandardMessagesScreen> self(this);
    auto* dialog = new MessageEditorDialog(message, this);
    // The dialog may be destroyed while it is awaited. A dialog that is gone, or one with no
    // result (cancelled or dismissed), ends the task without a request.
    QPointer<MessageEditorDialog> guard(dialog);
    co_await showDialog(dialog);
    if (!self || !guard || !guard->result()) co_return;
    const EditorResult result = *guard->result();
    OrderedJsonObject body;
    body.add(QStringLiteral("title"), result.title).add(QStringLiteral("text"), result.text);
    ApiClient& api = m_session.api();
    // An existing message is sent with PUT to its id, for example "/standard-messages/12"; a new
    // one is sent with POST.
    QCoro::Task<QJsonValue> request =
        message
            ? api.put(QStringLiteral("/standard-messages/") + QString::number(message->id), body)
            : api.post(QStringLiteral("/standard-messages"), body);
    const QString done = message ? QStringLiteral("✓ Message prédéfini modifié")
                                 : QStringLiteral("✓ Message prédéfini créé");
    QCoro::Task<bool> run = runPageAction(this, std::move(request), done);
    // The list reloads only after a successful save, and the task waits for that reload.
    if (co_await std::move(run)) co_await _load();
}

QCoro::Task<> StandardMessagesScreen::_delete(StandardMessage message) {
    QPointer<StandardMessagesScreen> self(this);
    const QString title = QStringLiteral("Supprimer le message");
    const QString text =
        QStringLiteral("« ") + message.title + QStringLiteral(" » sera supprimé définitivement.");
    const QString yesLabel = QStringLiteral("Supprimer");
    const QString noLabel = QStringLiteral("Annuler");
    const bool yes = co_await confirm(this, title, text, yesLabel, noLabel, true);
    if (!self || !yes) co_return;
    const QString path = QStringLiteral("/standard-messages/") + QString::number(message.id);
    QCoro::Task<bool> run = runPageAction(this, m_session.api().del(path),
                                          QStringLiteral("Message prédéfini supprimé"));
    // The list reloads only after a confirmed and successful deletion.
    if (co_await std::move(run)) co_await _load();
}

void StandardMessagesScreen::_transfer(const StandardMessage& message) {
    // The title is copied before the callback runs, and the notice uses that copy. When no
    // callback is set, only the two-second notice appears.
    const QString title = message.title;
    if (m_onTransfer) m_onTransfer(message.text);
    showNotice(this,
               QStringLiteral("« ") + title + QStringLiteral(" » copié dans le champ de saisie"),
               std::chrono::milliseconds(2000));
}

void StandardMessagesScreen::_buildBody() {
    // The list page is the default. The branches check in turn: loading with nothing listed, an
    // error with nothing listed, then an empty list.
    int shown = 3;
    // A load that runs while messages are listed keeps the list on screen instead of showing
    // progress.
    if (_loading && _messages.isEmpty()) {
        shown = 0;
    } else if (_error && _messages.isEmpty()) {
        m_errorLabel->setText(*_error);
        shown = 1;
    } else if (_messages.isEmpty()) {
        shown = 2;
    } else if (m_listStale) {
        // A reload under way or failed leaves the tiles as they are.
        const int scroll = m_list->verticalScrollBar()->value();
        m_list->setWidget(_buildList());
        m_list->verticalScrollBar()->setValue(scroll);
        m_listStale = false;
    }
    m_body->setCurrentIndex(shown);
    // The refresh button shows only on the list page.
    m_refresh->setVisible(shown == 3);
}

QWidget* StandardMessagesScreen::_buildList() {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("messagesContent"));
    // 88 pixels free under the last tile, so that the floating button does not cover it.
    QVBoxLayout* column = centredColumn(content, 88);
    column->setSpacing(10);
    // Each callback captures a copy of its message, so it does not read _messages, which a later
    // load replaces.
    for (const StandardMessage& message : _messages) {
        column->addWidget(new MessageTile(
            message, [this, message] { _openEditor(message); },
            [this, message] { _delete(message); }, [this, message] { _transfer(message); },
            content));
    }
    column->addStretch(1);
    return content;
}
