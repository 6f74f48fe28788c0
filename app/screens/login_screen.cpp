/*
 * Shows a sign-in form, which can switch to a registration form, on a card centred over a diagonal
 * gradient, with buttons to switch mode and to change the server address. The screen's state is
 * held in a few fields (_isRegister, _loading, _error, _serverLabel), and _redraw writes all of
 * them into the widgets, so each handler changes state and then calls it. Submitting validates the
 * fields, awaits the session's login or registration, turns each kind of failure into a message,
 * and on success connects realtime and replaces the screen with the shell. The name and phone
 * fields are created the first time registration is chosen, then only hidden or shown.
 */
#include "screens/login_screen.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QtMath>
#include <optional>

#include "config.h"
#include "screens/home_screen.h"
#include "services/errors.h"
#include "services/realtime.h"
#include "services/server_config.h"
#include "services/session.h"
#include "ui/diagonal_gradient.h"
#include "ui/dialogs.h"
#include "ui/form_field.h"
#include "ui/icons.h"
#include "ui/logo_box.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/progress_ring.h"
#include "ui/theme.h"
#include "widgets/gradient_button.h"
#include "widgets/update_banner.h"

namespace {

// The address shown under the form: without its "http://" or "https://".
QString withoutScheme(const QString& url) {
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")})
        if (url.startsWith(scheme)) return url.mid(scheme.size());
    return url;
}

// The light diagonal gradient behind the card, its first row made again only when the window's
// size changes.
class GradientBackground : public QWidget {
public:
    explicit GradientBackground(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("loginBackground"));
        // Every pixel is painted here: the window's background under it is not painted first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        // The gradient is made and painted in device pixels. Example: 801 by 600 logical pixels at
        // a ratio of 1.5 give 1202 by 900, since 1201.5 rounds up.
        const qreal ratio = devicePixelRatioF();
        // Rounded up, like the painted area, so that no last row or column stays unpainted.
        const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
        // Remade only when the device-pixel size changes; partial repaints reuse the one already
        // built.
        if (!m_gradient || m_gradient->size() != pixels)
            m_gradient.emplace(pixels, QGradientStops{{0, Theme::brandTint},
                                                      {0.5, Theme::pageBackground},
                                                      {1, Theme::loginGradientEnd}});
        QPainter painter(this);
        // Scaling by 1/ratio lets the painter take device-pixel coordinates; the event's logical
        // rect is multiplied by the ratio, and toAlignedRect rounds it outward so edge pixels are
        // covered.
        painter.setWorldTransform(QTransform::fromScale(1 / ratio, 1 / ratio));
        const QRectF area(event->rect());
        m_gradient->paint(painter,
                          QRectF(area.topLeft() * ratio, area.size() * ratio).toAlignedRect());
    }

private:
    std::optional<DiagonalGradient> m_gradient;
};

// The server settings dialog: one address field between two notes.
class ServerSettingsDialog : public QDialog {
public:
    ServerSettingsDialog(const QString& current, QWidget* parent)
        : QDialog(parent), m_field(nullptr) {
        setObjectName(QStringLiteral("ServerSettingsDialog"));
        setWindowTitle(QStringLiteral("Réglages du serveur"));
        setMinimumWidth(440);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 20, 24, 16);
        column->setSpacing(12);
        auto* title = new QLabel(QStringLiteral("Réglages du serveur"), this);
        title->setTextFormat(Qt::PlainText);
        QFont titleFont = title->font();
        titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
        titleFont.setBold(true);
        title->setFont(titleFont);
        auto* note = new QLabel(
            QStringLiteral("IP : port (ex : 192.168.1.225:4000) ou domaine sans port (ex : %1).")
                .arg(AppConfig::productionHost),
            this);
        note->setTextFormat(Qt::PlainText);
        note->setObjectName(QStringLiteral("serverNote"));
        note->setWordWrap(true);
        note->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::secondaryText)));
        m_field =
            new FormField(QStringLiteral("serverAddress"), QStringLiteral("Adresse du serveur"),
                          QStringLiteral("server"), this);
        m_field->edit()->setPlaceholderText(QStringLiteral("192.168.1.225:4000"));
        m_field->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase);
        // Starts from the caller's current address, given without its scheme.
        m_field->setText(current);
        auto* hint = new QLabel(QStringLiteral("Domaine sans port → https (production). IP : port "
                                               "→ http. Défaut : 10.0.2.2:4000 (émulateur)."),
                                this);
        hint->setTextFormat(Qt::PlainText);
        hint->setObjectName(QStringLiteral("serverHint"));
        hint->setWordWrap(true);
        hint->setStyleSheet(
            QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
        auto* buttons = new QDialogButtonBox(this);
        QPushButton* cancel =
            buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("serverCancel"));
        cancel->setProperty("outlined", true);
        QPushButton* save =
            buttons->addButton(QStringLiteral("Enregistrer"), QDialogButtonBox::AcceptRole);
        save->setObjectName(QStringLiteral("serverSave"));
        save->setProperty("filled", true);
        save->setDefault(true);
        // Only "Enregistrer" accepts the dialog, so only it yields QDialog::Accepted to the
        // caller.
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        column->addWidget(title);
        column->addWidget(note);
        column->addWidget(m_field);
        column->addWidget(hint);
        column->addWidget(buttons);
        setStyleSheet(
            QStringLiteral(
                "QDialog#ServerSettingsDialog { background: white; border-radius: %1px; }")
                .arg(Theme::dialogRadius));
        m_field->edit()->setFocus();
    }
    // Trimmed here; an empty result is handled by the caller.
    QString address() const { return m_field->text().trimmed(); }

private:
    FormField* m_field;
};

// A flat, hand-cursor button used for the mode switch and the server settings link.
QPushButton* textButton(const QString& objectName, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

// The gradient fills everything under the update banner, and a scroll area inside it lets a short
// window scroll the card instead of squeezing it; stretches above and below centre the card
// vertically.
LoginScreen::LoginScreen(SessionService& session, RealtimeService& realtime, QWidget* parent)
    : QWidget(parent), m_session(session), m_realtime(realtime) {
    setObjectName(QStringLiteral("LoginScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(new UpdateBanner(this));

    auto* background = new GradientBackground(this);
    outer->addWidget(background, 1);
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(background);
    scroll->setObjectName(QStringLiteral("loginScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Transparent so the gradient shows through the scroll area and the widget it scrolls.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    backgroundLayout->addWidget(scroll);
    auto* viewport = new QWidget(scroll);
    scroll->setWidget(viewport);
    auto* centring = new QVBoxLayout(viewport);
    centring->setContentsMargins(24, 32, 24, 32);
    centring->addStretch(1);

    auto* card = new QFrame(viewport);
    card->setObjectName(QStringLiteral("loginCard"));
    card->setProperty("card", true);
    card->setMaximumWidth(420);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // The card takes up to 420 pixels of the width, centred.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // Stretch factors 1, 10 and 1 give the card most of a narrow row; once it reaches its
    // 420-pixel maximum, the two side stretches share what is left equally.
    row->addWidget(card, 10);
    row->addStretch(1);
    centring->addLayout(row);
    centring->addStretch(1);

    // Kept so that _addField and _addRegistrationFields can insert fields at given positions in
    // the card.
    auto* form = m_form = new QVBoxLayout(card);
    form->setContentsMargins(32, 32, 32, 24);
    form->setSpacing(14);
    form->addWidget(new LogoBox(140, 8, 14, card), 0, Qt::AlignHCenter);
    form->addSpacing(6);

    m_title = new QLabel(card);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setObjectName(QStringLiteral("loginTitle"));
    QFont titleFont = m_title->font();
    titleFont.setPointSizeF(20);
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::text)));
    m_subtitle = new QLabel(card);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setObjectName(QStringLiteral("loginSubtitle"));
    m_subtitle->setAlignment(Qt::AlignCenter);
    m_subtitle->setWordWrap(true);
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(Theme::css(Theme::muted)));
    form->addWidget(m_title);
    form->addWidget(m_subtitle);
    form->addSpacing(6);

    m_email = new FormField(QStringLiteral("emailField"), QStringLiteral("Email"),
                            QStringLiteral("mail"), card);
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    m_password = new FormField(QStringLiteral("passwordField"), QStringLiteral("Mot de passe"),
                               QStringLiteral("lock"), card);
    m_password->edit()->setEchoMode(QLineEdit::Password);
    // Inserting at the current count appends, so email comes after the subtitle's spacing and
    // password after email.
    _addField(m_email, form->count());
    _addField(m_password, form->count());

    m_errorBox = new QLabel(card);
    m_errorBox->setTextFormat(Qt::PlainText);
    m_errorBox->setObjectName(QStringLiteral("loginError"));
    m_errorBox->setWordWrap(true);
    // Selectable so that a server message can be copied.
    m_errorBox->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorBox->setStyleSheet(Theme::errorBoxStyleSheet());
    form->addWidget(m_errorBox);

    m_submit = new GradientButton(card);
    m_submit->setObjectName(QStringLiteral("loginSubmit"));
    form->addWidget(m_submit);

    // Created without text; _redraw gives it the text of the current mode.
    m_modeSwitch = textButton(QStringLiteral("loginModeSwitch"), QString(), card);
    m_modeSwitch->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; padding: 6px; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(Theme::css(Theme::brandDark), Theme::css(Theme::muted)));
    connect(m_modeSwitch, &QPushButton::clicked, this, [this] { _switchMode(); });
    form->addWidget(m_modeSwitch, 0, Qt::AlignHCenter);

    m_settings = textButton(QStringLiteral("loginServerSettings"),
                            QStringLiteral("Réglages du serveur"), card);
    m_settings->setIcon(themedIcon(QStringLiteral("settings"), Theme::secondaryText, 18));
    m_settings->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 4px; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(Theme::css(Theme::secondaryText), Theme::css(Theme::muted)));
    connect(m_settings, &QPushButton::clicked, this, [this] { _openServerSettings(); });
    form->addWidget(m_settings, 0, Qt::AlignHCenter);

    m_server = new QLabel(card);
    m_server->setTextFormat(Qt::PlainText);
    m_server->setObjectName(QStringLiteral("loginServer"));
    m_server->setAlignment(Qt::AlignCenter);
    m_server->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt;").arg(Theme::css(Theme::muted)));
    form->addWidget(m_server);

    // Tab order and texts are set first; the address load finishes later and redraws again once
    // the address is known.
    _orderTabs();
    _redraw();
    _loadServerAddress();
}

// Return in any field submits, unless a request is already running.
void LoginScreen::_addField(FormField* field, int index) {
    m_form->insertWidget(index, field);
    connect(field->edit(), &QLineEdit::returnPressed, this, [this] {
        if (!_loading) _submit();
    });
}

// Called at each switch to registration; the m_name check builds the fields only once. Both go in
// at email's position, pushing email down: with email at index 5 (logo, spacing, title, subtitle,
// spacing before it), name lands at 5, phone at 6 and email at 7.
void LoginScreen::_addRegistrationFields() {
    if (m_name) return;
    QWidget* card = m_email->parentWidget();
    m_name = new FormField(QStringLiteral("nameField"), QStringLiteral("Nom complet"),
                           QStringLiteral("person"), card);
    m_phone = new FormField(QStringLiteral("phoneField"), QStringLiteral("Téléphone"),
                            QStringLiteral("phone"), card);
    m_phone->edit()->setPlaceholderText(QStringLiteral("032 12 345 67"));
    m_phone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    const int email = m_form->indexOf(m_email);
    _addField(m_name, email);
    _addField(m_phone, email + 1);
    // Redone so the new fields come first in the tab chain.
    _orderTabs();
}

void LoginScreen::_orderTabs() {
    QList<QWidget*> order;
    if (m_name) order << m_name->edit() << m_phone->edit();
    order << m_email->edit() << m_password->edit() << m_submit << m_modeSwitch << m_settings;
    for (qsizetype i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Deferred to the event loop so the focus is set only after the show has been handled.
void LoginScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] { _focusFirstField(); });
}

// In registration mode m_name exists, since _switchMode built it before setting the mode's fields.
void LoginScreen::_focusFirstField() {
    (_isRegister ? m_name : m_email)->edit()->setFocus(Qt::OtherFocusReason);
}

// The screen may be replaced while the address is read, so the guard is checked before touching
// members.
QCoro::Task<> LoginScreen::_loadServerAddress() {
    QPointer<LoginScreen> self(this);
    const QString url = co_await ServerConfig::socketUrl();
    if (!self) co_return;
    _serverLabel = withoutScheme(url);
    _redraw();
}

// While loading, the submit button loses its action and shows a progress ring with an accessible
// name instead of a label. The server line stays hidden until the address has loaded.
void LoginScreen::_redraw() {
    m_title->setText(_isRegister ? QStringLiteral("Créer un compte")
                                 : QStringLiteral("Bienvenue !"));
    m_subtitle->setText(
        _isRegister ? QStringLiteral("Rejoignez la plateforme Vantiro")
                    : QStringLiteral("Connectez-vous pour accéder à votre tableau de bord"));
    if (m_name) {
        m_name->setVisible(_isRegister);
        m_phone->setVisible(_isRegister);
    }
    m_errorBox->setVisible(_error.has_value());
    m_errorBox->setText(_error.value_or(QString()));
    if (_loading) {
        m_submit->setOnPressed(nullptr);
        m_submit->setChild(new ProgressRing(22, 2.5, Theme::white));
        m_submit->setAccessibleName(QStringLiteral("Chargement"));
    } else {
        m_submit->setOnPressed([this] { _submit(); });
        m_submit->setLabel(_isRegister ? QStringLiteral("S’inscrire")
                                       : QStringLiteral("Se connecter"));
    }
    m_modeSwitch->setText(_isRegister ? QStringLiteral("Déjà un compte ? Se connecter")
                                      : QStringLiteral("Pas de compte ? S’inscrire gratuitement"));
    m_modeSwitch->setEnabled(!_loading);
    m_settings->setEnabled(!_loading);
    m_server->setVisible(!_serverLabel.isEmpty());
    m_server->setText(QStringLiteral("Serveur : ") + _serverLabel);
}

// Ignored during a request. Clears the screen error and every field's error; name and phone are
// null until registration is first chosen, hence the check.
void LoginScreen::_switchMode() {
    if (_loading) return;
    _isRegister = !_isRegister;
    if (_isRegister) _addRegistrationFields();
    _error.reset();
    for (FormField* field : {m_name, m_phone, m_email, m_password})
        if (field) field->setError({});
    _redraw();
    _focusFirstField();
}

bool LoginScreen::_validate() {
    // Sets the field's error (an empty message clears it) and reports whether the field passed.
    auto check = [](FormField* field, const QString& message) {
        field->setError(message);
        return message.isEmpty();
    };
    // &= rather than && runs every check, so all faulty fields show their errors at once. Example:
    // an empty email and a four-character password give both messages and false.
    bool ok = true;
    if (_isRegister) {
        ok &= check(m_name,
                    m_name->text().trimmed().isEmpty() ? QStringLiteral("Nom requis") : QString());
        ok &=
            check(m_phone, m_phone->text().trimmed().isEmpty() ? QStringLiteral("Téléphone requis")
                                                               : QString());
    } else if (m_name) {
        m_name->setError({});
        m_phone->setError({});
    }
    const QString email = m_email->text().trimmed();
    // The only email rule is an "@": "a@" passes, "ab" gives "Email invalide".
    ok &= check(m_email, email.isEmpty()         ? QStringLiteral("Email requis")
                         : !email.contains(u'@') ? QStringLiteral("Email invalide")
                                                 : QString());
    // Counts the password untrimmed, in UTF-16 units; "12345" fails.
    ok &= check(m_password,
                m_password->text().size() < 6 ? QStringLiteral("6 caractères minimum") : QString());
    return ok;
}

QCoro::Task<> LoginScreen::_submit() {
    // The _loading check turns away a second submit while one is running.
    if (_loading || !_validate()) co_return;
    // The guard and the reference copies let the code after the await run, or stop, even if the
    // screen is destroyed while waiting.
    QPointer<LoginScreen> self(this);
    SessionService& session = m_session;
    RealtimeService& realtime = m_realtime;
    _loading = true;
    _error.reset();
    _redraw();

    // The mode and the inputs are read before the await; the mode is kept to decide on the welcome
    // notice for the request actually sent.
    const bool registering = _isRegister;
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    // The catch blocks only record the kind of failure; members are touched only after the guard
    // below confirms the screen still exists.
    enum class Failure { none, refused, timeout, unreachable } failure = Failure::none;
    QString refusal;
    try {
        if (registering) {
            co_await session.registerAccount(m_name->text().trimmed(), email,
                                             m_phone->text().trimmed(), password);
        } else {
            co_await session.login(email, password);
        }
    } catch (const ApiException& e) {
        failure = Failure::refused;
        refusal = e.message;
    } catch (const TimeoutError&) {
        failure = Failure::timeout;
    } catch (...) {
        failure = Failure::unreachable;  // unreachable, refused connection, unreadable answer
    }
    // The screen is gone: nothing to show.
    if (!self) co_return;
    if (failure != Failure::none) {
        switch (failure) {
            case Failure::refused:
                _error = refusal;
                break;
            case Failure::timeout:
                // Both connection messages name the address in use so the user can check it in the
                // settings.
                _error = QStringLiteral(
                             "Délai dépassé : le serveur %1 ne répond pas. Vérifiez l’adresse dans "
                             "« Réglages du serveur ».")
                             .arg(_serverLabel);
                break;
            default:
                _error =
                    QStringLiteral(
                        "Impossible de joindre le serveur (%1). Ouvrez « Réglages du serveur » et "
                        "saisissez %2 (adresse de production).")
                        .arg(_serverLabel, AppConfig::productionHost);
        }
        _loading = false;
        _redraw();
        co_return;
    }

    // After a successful registration that came with credits, a notice announces their number.
    if (registering && session.user() && session.user()->credits > 0) {
        showNotice(this,
                   QStringLiteral("🎁 Bienvenue ! %1 SMS offerts vous attendent")
                       .arg(session.user()->credits),
                   NoticeHost::defaultDuration, Theme::welcomeNotice);
    }
    // Realtime is connected before the shell replaces this screen; without a Navigator the screen
    // stays as it is.
    realtime.connect();
    _loading = false;
    if (Navigator* navigator = Navigator::of(this))
        navigator->pushReplacement(new HomeScreen(session, realtime));
}

QCoro::Task<> LoginScreen::_openServerSettings() {
    QPointer<LoginScreen> self(this);
    // Two guards: one for the screen, one for the dialog, as either may be gone once the dialog's
    // result arrives.
    auto* dialog = new ServerSettingsDialog(_serverLabel, this);
    QPointer<ServerSettingsDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    if (!self || answer != QDialog::Accepted || !guard) co_return;
    // An empty field changes nothing; one made of slashes only goes to the pattern check.
    QString address = guard->address().trimmed();
    if (address.isEmpty()) co_return;
    // Trailing slashes are removed before the check: "host:4000//" becomes "host:4000".
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    address.remove(trailingSlashes);

    static const QRegularExpression valid(QStringLiteral(R"(^(https?://)?[\w.-]+(:\d{2,5})?$)"));
    if (!valid.match(address).hasMatch()) {
        showNotice(this, QStringLiteral("Format invalide — ex : 192.168.1.225:4000 ou ") +
                             AppConfig::productionHost);
        co_return;
    }
    // The label is taken before the await, from the address that is saved.
    const QString label = withoutScheme(address);
    try {
        co_await ServerConfig::setServer(address);
    } catch (const StoreError&) {
        co_return;  // nothing is shown for a store that cannot be written
    }
    // The screen may be gone after saving; the label, the redraw and the notice need it.
    if (!self) co_return;
    _serverLabel = label;
    _redraw();
    showNotice(this, QStringLiteral("Adresse du serveur mise à jour : ") + label);
}
