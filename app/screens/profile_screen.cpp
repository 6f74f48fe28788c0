/*
 * Implements the profile page: a round photo badge with three ways to change it, editable name,
 * phone and password fields, an error box, a save button and a read-only card with email, credits
 * and membership date. The constructor builds the widgets and fills the fields once from the
 * session user. After that, _redraw rebuilds every shown value from the user, the pending photo
 * change (_newAvatar or _removeAvatar), _error and _saving. A picked photo becomes a base64 data
 * URL that is held until _save sends it with the form to updateProfile. Each coroutine checks a
 * QPointer after every await, because the page may be destroyed while it waits.
 */
#include "screens/profile_screen.h"

#include <QAbstractButton>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "services/errors.h"
#include "services/session.h"
#include "ui/badges.h"
#include "ui/dialogs.h"
#include "ui/form_field.h"
#include "ui/icons.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/page_header.h"
#include "ui/theme.h"
#include "utils/formatters.h"
#include "widgets/gradient_button.h"

namespace {

// Side of the square badge in pixels; the photo holder is sized from it to leave room for the
// camera button.
constexpr int kBadge = 96;

// The save button's face: the save icon and its label.
QWidget* saveContent() {
    auto* box = new QWidget;
    // Clicks pass through this face to the GradientButton beneath, so pressing the icon or the
    // label still triggers the save.
    box->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel(box);
    icon->setPixmap(iconPixmap(QStringLiteral("save"), Theme::white, 20));
    row->addWidget(icon);
    row->addWidget(buttonLabel(QStringLiteral("Enregistrer les modifications"), box));
    return box;
}

// One line of the information card: an icon, a small grey label and the value under it.
QLabel* infoLine(QVBoxLayout* column, const QString& icon, const QString& caption,
                 const QString& objectName, QWidget* parent) {
    // The row and text layouts have no parent at first; adding row to column gives the card's
    // layout ownership of both.
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    auto* picture = new QLabel(parent);
    picture->setPixmap(iconPixmap(icon, Theme::brand, 22));
    picture->setStyleSheet(QStringLiteral("border: none;"));
    auto* text = new QVBoxLayout;
    text->setSpacing(1);
    auto* label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(
        QStringLiteral("color: %1; font-size: 8.5pt; border: none;").arg(Theme::css(Theme::muted)));
    auto* value = new QLabel(parent);
    value->setObjectName(objectName);
    // Plain text, so user data such as an email containing '<' is shown literally instead of being
    // parsed as markup.
    value->setTextFormat(Qt::PlainText);
    value->setStyleSheet(
        QStringLiteral("color: %1; font-weight: 600; border: none;").arg(Theme::css(Theme::text)));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->addWidget(label);
    text->addWidget(value);
    row->addWidget(picture, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    column->addLayout(row);
    return value;
}

// "Choisir dans la galerie", "Prendre une photo" and, when there is a photo, "Supprimer ma
// photo": the dialog answers which (its result code), or Rejected when dismissed.
class PhotoSourceSheet : public QDialog {
public:
    // Results start at 10 so they cannot clash with QDialog::Rejected (0) or Accepted (1); camera
    // is 11 and remove is 12.
    enum Choice { gallery = 10, camera, remove };

    PhotoSourceSheet(bool canRemove, QWidget* parent) : QDialog(parent) {
        setObjectName(QStringLiteral("PhotoSourceSheet"));
        setWindowTitle(QStringLiteral("Photo de profil"));
        setMinimumWidth(380);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(12, 12, 12, 12);
        column->setSpacing(2);
        column->addWidget(entry(QStringLiteral("sourceGallery"), QStringLiteral("photo"),
                                QStringLiteral("Choisir dans la galerie"), Theme::secondaryText,
                                gallery));
        column->addWidget(entry(QStringLiteral("sourceCamera"), QStringLiteral("camera"),
                                QStringLiteral("Prendre une photo"), Theme::secondaryText, camera));
        // The destructive entry appears only when the caller says there is a photo to remove.
        if (canRemove)
            column->addWidget(entry(QStringLiteral("sourceRemove"), QStringLiteral("delete"),
                                    QStringLiteral("Supprimer ma photo"), Theme::failure, remove));
    }

private:
    QPushButton* entry(const QString& objectName, const QString& icon, const QString& text,
                       const QColor& colour, Choice choice) {
        auto* button = new QPushButton(themedIcon(icon, colour, 22), text, this);
        button->setObjectName(objectName);
        button->setIconSize(QSize(22, 22));
        button->setCursor(Qt::PointingHandCursor);
        // With autoDefault off, no entry becomes the dialog's default button, so Enter does not
        // pick a photo source by accident.
        button->setAutoDefault(false);
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { color: %1; text-align: left; border: none; border-radius: "
                "10px; padding: 12px 14px; font-size: 11pt; }"
                "QPushButton:hover, QPushButton:focus { background: %2; }")
                .arg(Theme::css(colour == Theme::failure ? Theme::failure : Theme::text),
                     Theme::css(Theme::pageBackground)));
        // done(choice) closes the sheet with choice as its result code, and that code is what
        // _showSourceSheet receives.
        connect(button, &QPushButton::clicked, this, [this, choice] { done(choice); });
        return button;
    }
};

}  // namespace

// The photo badge: the picture in a circle on the primary colour, or the initial in white.
class ProfileScreen::AvatarBadge : public QAbstractButton {
public:
    explicit AvatarBadge(QWidget* parent) : QAbstractButton(parent) {
        setObjectName(QStringLiteral("avatarBadge"));
        setFixedSize(kBadge, kBadge);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(QStringLiteral("Modifier ma photo"));
    }
    void set(const std::optional<QImage>& image, const QString& initial) {
        // Scaled once to the badge, not at every paint (a photo may be 1024 pixels wide).
        m_image.reset();
        if (image)
            m_image = image->scaled(QSize(kBadge, kBadge) * devicePixelRatioF(),
                                    Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        m_initial = initial;
        // The dynamic property lets style sheets tell a photo apart from an initial.
        setProperty("showsImage", image.has_value());
        setAccessibleName(image ? QStringLiteral("Photo de profil") : initial);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
        // A 2-pixel dark ring marks keyboard focus; without focus the circle has no outline.
        p.setPen(hasFocus() ? QPen(Theme::brandDark, 2) : QPen(Qt::NoPen));
        p.setBrush(Theme::brand);
        p.drawEllipse(circle);
        if (m_image) {
            // The picture fills the circle, centred, cut to it.
            QPainterPath clip;
            // The clip is one pixel inside the circle, so the focus ring stays visible around the
            // photo.
            clip.addEllipse(circle.adjusted(1, 1, -1, -1));
            p.setClipPath(clip);
            // The expanding scale makes the image cover the circle: a 200x100 image on the 94x94
            // circle becomes 188x94, is centred, and its sides are clipped.
            const QSizeF size =
                QSizeF(m_image->size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target(circle.center().x() - size.width() / 2,
                                circle.center().y() - size.height() / 2, size.width(),
                                size.height());
            p.drawImage(target, *m_image);
            // Returning here keeps the initial from being drawn over the photo.
            return;
        }
        QFont font = this->font();
        font.setBold(true);
        font.setPixelSize(40);
        p.setFont(font);
        p.setPen(Theme::white);
        p.drawText(rect(), Qt::AlignCenter, m_initial);
    }

private:
    std::optional<QImage> m_image;
    QString m_initial;
};

ProfileScreen::ProfileScreen(SessionService& session, QWidget* parent)
    : QWidget(parent), m_session(session) {
    setObjectName(QStringLiteral("ProfileScreen"));
    // Without WA_StyledBackground, a plain QWidget subclass does not paint the background set in
    // its style sheet.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#ProfileScreen { background: %1; }")
                      .arg(Theme::css(Theme::pageBackground)));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new PageHeader(QStringLiteral("Mon profil"), this);
    // Pops this page from the nearest navigator; if none is found, the button does nothing.
    header->addBackButton([this] {
        if (Navigator* n = Navigator::of(this)) n->popPage(this);
    });
    outer->addWidget(header);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("profileScroll"));
    // Resizable content follows the scroll area's width, which the centring stretches need in
    // order to work.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll, 1);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("profileContent"));
    scroll->setWidget(content);
    auto* centring = new QHBoxLayout(content);
    centring->setContentsMargins(Theme::pagePadding, Theme::pagePadding, Theme::pagePadding,
                                 Theme::pagePadding);
    auto* form = new QWidget(content);
    form->setMaximumWidth(560);
    centring->addStretch(1);
    // With stretch factors 1, 100 and 1, the form takes almost the whole width until it reaches
    // its 560-pixel maximum, and after that the side stretches centre it.
    centring->addWidget(form, 100);
    centring->addStretch(1);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // The photo, with the camera button on its lower right edge.
    auto* photo = new QWidget(form);
    photo->setFixedSize(kBadge + 8, kBadge + 4);
    m_badge = new AvatarBadge(photo);
    // The holder is 104 pixels wide, so x = 4 leaves 4 pixels on each side of the 96-pixel badge.
    m_badge->move(4, 0);
    auto* camera = new QToolButton(photo);
    camera->setObjectName(QStringLiteral("cameraButton"));
    camera->setIcon(themedIcon(QStringLiteral("camera"), Theme::white, 18));
    camera->setIconSize(QSize(18, 18));
    camera->setFixedSize(34, 34);
    camera->setCursor(Qt::PointingHandCursor);
    camera->setToolTip(QStringLiteral("Modifier ma photo"));
    camera->setAccessibleName(QStringLiteral("Modifier ma photo"));
    camera->setStyleSheet(
        QStringLiteral(
            "QToolButton { background: %1; border: 2px solid white; border-radius: 17px; }"
            "QToolButton:hover, QToolButton:focus { background: %2; }")
            .arg(Theme::css(Theme::brand), Theme::css(Theme::brandDark)));
    // This puts the button flush with the holder's lower right corner: in the 104x100 holder, the
    // 34-pixel button sits at (70, 66) and overlaps the badge edge.
    camera->move(photo->width() - camera->width(), photo->height() - camera->height());
    // The badge, the camera button and the text button below all open the same source sheet.
    connect(m_badge, &QAbstractButton::clicked, this, [this] { _showSourceSheet(); });
    connect(camera, &QToolButton::clicked, this, [this] { _showSourceSheet(); });
    column->addWidget(photo, 0, Qt::AlignHCenter);

    auto* changePhoto = new QPushButton(themedIcon(QStringLiteral("edit"), Theme::brandDark, 18),
                                        QStringLiteral("Modifier ma photo"), form);
    changePhoto->setObjectName(QStringLiteral("changePhotoButton"));
    changePhoto->setFlat(true);
    changePhoto->setCursor(Qt::PointingHandCursor);
    changePhoto->setStyleSheet(
        QStringLiteral(
            "QPushButton { color: %1; font-weight: 600; border: none; padding: 4px 10px; }"
            "QPushButton:hover, QPushButton:focus { text-decoration: underline; }")
            .arg(Theme::css(Theme::brandDark)));
    connect(changePhoto, &QPushButton::clicked, this, [this] { _showSourceSheet(); });
    column->addWidget(changePhoto, 0, Qt::AlignHCenter);

    m_email = new QLabel(form);
    m_email->setObjectName(QStringLiteral("profileEmail"));
    m_email->setTextFormat(Qt::PlainText);
    m_email->setAlignment(Qt::AlignCenter);
    m_email->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9.5pt;").arg(Theme::css(Theme::muted)));
    column->addWidget(m_email);
    column->addSpacing(6);

    m_name = new FormField(QStringLiteral("nameField"), QStringLiteral("Nom complet"),
                           QStringLiteral("person"), form);
    m_phone = new FormField(QStringLiteral("phoneField"), QStringLiteral("Téléphone (optionnel)"),
                            QStringLiteral("phone"), form);
    m_phone->edit()->setPlaceholderText(QStringLiteral("Ex : 032 12 345 67"));
    // The hint only guides on-screen keyboards; _validate does not check the phone text.
    m_phone->edit()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    m_password = new FormField(QStringLiteral("passwordField"),
                               QStringLiteral("Nouveau mot de passe (laisser vide pour ne pas "
                                              "changer)"),
                               QStringLiteral("lock"), form);
    m_password->edit()->setEchoMode(QLineEdit::Password);
    // The line edits supply the text that _validate and _save read, while the FormField pointers
    // display the validation errors.
    _nameCtrl = m_name->edit();
    _phoneCtrl = m_phone->edit();
    _passwordCtrl = m_password->edit();
    for (FormField* field : {m_name, m_phone, m_password}) {
        column->addWidget(field);
        // Enter in any field saves.
        connect(field->edit(), &QLineEdit::returnPressed, this, [this] { _save(); });
    }

    m_errorBox = new QLabel(form);
    m_errorBox->setObjectName(QStringLiteral("profileError"));
    m_errorBox->setWordWrap(true);
    m_errorBox->setTextFormat(Qt::PlainText);
    m_errorBox->setStyleSheet(
        QStringLiteral("QLabel { background: %1; color: %2; border-radius: 12px; padding: 10px "
                       "12px; }")
            .arg(Theme::css(Theme::errorContainer), Theme::css(Theme::onErrorContainer)));
    column->addWidget(m_errorBox);

    // The button gets its face and handler only from _redraw, which runs at the end of the
    // constructor.
    m_saveButton = new GradientButton(form);
    m_saveButton->setObjectName(QStringLiteral("saveProfileButton"));
    column->addWidget(m_saveButton);
    column->addSpacing(6);

    auto* info = new QFrame(form);
    info->setObjectName(QStringLiteral("profileInfoCard"));
    info->setProperty("card", true);
    auto* infoColumn = new QVBoxLayout(info);
    infoColumn->setContentsMargins(18, 16, 18, 16);
    infoColumn->setSpacing(14);
    m_infoEmail = infoLine(infoColumn, QStringLiteral("mail"), QStringLiteral("Email"),
                           QStringLiteral("infoEmail"), info);
    m_infoCredits =
        infoLine(infoColumn, QStringLiteral("sms"), QStringLiteral("Crédits disponibles"),
                 QStringLiteral("infoCredits"), info);
    m_infoSince = infoLine(infoColumn, QStringLiteral("calendar"), QStringLiteral("Membre depuis"),
                           QStringLiteral("infoSince"), info);
    column->addWidget(info);
    column->addStretch(1);

    // The fields are filled once, when the page opens.
    if (const auto user = _user()) {
        _nameCtrl->setText(user->name);
        // A user without a phone leaves the field empty.
        _phoneCtrl->setText(user->phone.value_or(QString()));
    }
    _redraw();
}

std::optional<User> ProfileScreen::_user() const {
    // The user is read from the session on every call, so each _redraw shows whatever the session
    // holds at that moment.
    return m_session.user();
}

bool ProfileScreen::_validate() {
    // The name is trimmed first, so a name made only of spaces counts as missing.
    const QString nameError =
        _nameCtrl->text().trimmed().isEmpty() ? QStringLiteral("Le nom est requis") : QString();
    const QString password = _passwordCtrl->text();
    // An empty password means no change and passes; otherwise at least 6 UTF-16 units are needed,
    // so 'abc12' fails.
    const QString passwordError = !password.isEmpty() && password.size() < 6
                                      ? QStringLiteral("6 caractères minimum")
                                      : QString();
    // Both errors are set on every call, so correcting a field clears its earlier message.
    m_name->setError(nameError);
    m_password->setError(passwordError);
    return nameError.isEmpty() && passwordError.isEmpty();
}

QCoro::Task<> ProfileScreen::_save() {
    // _saving stops a second save, for example from Enter, while one is still waiting; _redraw
    // also removes the button's handler.
    if (_saving || !_validate()) co_return;
    QPointer<ProfileScreen> self(this);
    _saving = true;
    _error.reset();
    _redraw();
    // Every input is copied before the await, so edits made while waiting do not change what was
    // sent and no member is read after the page may be gone.
    const std::optional<QString> avatar = _newAvatar;
    const QString name = _nameCtrl->text().trimmed();
    const QString password = _passwordCtrl->text();
    const QString phoneText = _phoneCtrl->text().trimmed();
    // An empty phone is sent as nullopt rather than as an empty string.
    const std::optional<QString> phone =
        phoneText.isEmpty() ? std::nullopt : std::optional<QString>(phoneText);
    const bool removeAvatar = _removeAvatar;
    SessionService& session = m_session;
    std::optional<QString> refusal;
    try {
        // A returned string is a refusal message that becomes the error; nullopt counts as
        // success.
        refusal = co_await session.updateProfile(avatar, name, password, phone, removeAvatar);
    } catch (...) {
        // No answer, or one that cannot be read: nothing was confirmed.
        if (!self) co_return;
        _saving = false;
        _error = networkErrorText();
        _redraw();
        co_return;
    }
    // If the page was destroyed during the await, no member may be touched.
    if (!self) co_return;
    _saving = false;
    if (refusal) {
        _error = *refusal;
    } else {
        // On success only the password and the pending photo state are reset; name and phone keep
        // what was typed, and the badge goes back to the session user's avatar.
        _passwordCtrl->clear();
        _newAvatar.reset();
        _removeAvatar = false;
        showNotice(this, QStringLiteral("Profil mis à jour ✓"), NoticeHost::defaultDuration,
                   Theme::success);
    }
    _redraw();
}

QCoro::Task<> ProfileScreen::_showSourceSheet() {
    QPointer<ProfileScreen> self(this);
    const auto user = _user();
    // Removal is offered when a new photo is pending or the stored user has one.
    const bool canRemove = _newAvatar.has_value() || (user && user->avatar);
    // The sheet's result is 10, 11 or 12 for a choice; anything else, such as Rejected when the
    // sheet is dismissed, reaches the default branch and changes nothing.
    const int choice = co_await showDialog(new PhotoSourceSheet(canRemove, this));
    if (!self) co_return;
    switch (choice) {
        case PhotoSourceSheet::gallery:
            co_await _pickImage(ImageSource::gallery);
            break;
        case PhotoSourceSheet::camera:
            co_await _pickImage(ImageSource::camera);
            break;
        case PhotoSourceSheet::remove:
            // Removal drops any picked photo and marks the stored photo for deletion; nothing is
            // sent until the next save.
            _newAvatar.reset();
            _removeAvatar = true;
            _redraw();
            break;
        default:
            break;
    }
}

QCoro::Task<> ProfileScreen::_pickImage(ImageSource source) {
    QPointer<ProfileScreen> self(this);
    ImagePicker& picker = ImagePicker::instance();
    const ImagePicker::Limits limits;
    try {
        const std::optional<PickedImage> picked = co_await picker.pickImage(source, limits);
        // A null result leaves the current photo and error unchanged, and the redraw is skipped.
        if (!self || !picked) co_return;
        // The new photo shows at once but is only sent by _save; _removeAvatar stays as it was,
        // and _avatarPreview ignores it while _newAvatar is set.
        _newAvatar = _dataUrl(picked->path, picked->bytes);
        _error.reset();
    } catch (...) {
        if (!self) co_return;
        // The message appears in the error box, and any earlier pending photo is kept.
        _error = QStringLiteral("Impossible de charger la photo.");
    }
    _redraw();
}

QString ProfileScreen::_dataUrl(const QString& path, const QByteArray& bytes) {
    // The type comes from the file extension alone: 'Photo.PNG' gives image/png, and any other
    // name is labelled image/jpeg.
    const QString type = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
                             ? QStringLiteral("image/png")
                             : QStringLiteral("image/jpeg");
    // For example, 3 bytes of PNG data become 'data:image/png;base64,' followed by 4 base64
    // characters.
    return QStringLiteral("data:") + type + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> ProfileScreen::_decodeAvatar(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    // Everything after the first comma is decoded, which skips the data URL prefix; text with no
    // comma yields no bytes.
    const qsizetype comma = text->indexOf(u',');
    if (comma < 0) return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(text->mid(comma + 1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return decoded.decoded;
}

std::optional<QImage> ProfileScreen::_avatarPreview() const {
    std::optional<QString> text;
    // Order of preference: a freshly picked photo first; then nothing if removal is pending;
    // otherwise the stored user avatar.
    if (_newAvatar)
        text = _newAvatar;
    else if (!_removeAvatar) {
        if (const auto user = _user()) text = user->avatar;
    }
    const std::optional<QByteArray> bytes = _decodeAvatar(text);
    if (!bytes) return std::nullopt;
    QImage image;
    // Bytes that are no picture show the initial too.
    if (!image.loadFromData(*bytes)) return std::nullopt;
    return image;
}

void ProfileScreen::_redraw() {
    const auto user = _user();
    const QString name = user ? user->name : QString();
    // The initial is taken from the user's stored name, not from the text currently in the name
    // field.
    m_badge->set(_avatarPreview(), InitialBadge::initialOf(name));
    const QString email = user ? user->email : QString();
    m_email->setText(email);
    m_infoEmail->setText(email);
    // With no user, the card shows '0 SMS' and an empty email.
    m_infoCredits->setText(QString::number(user ? user->usableCredits() : 0) +
                           QStringLiteral(" SMS"));
    m_infoSince->setText(formatDateTime(user ? user->createdAt : std::nullopt));
    // The error box is hidden whenever there is no error, so it takes no space in the column.
    m_errorBox->setVisible(_error.has_value());
    m_errorBox->setText(_error.value_or(QString()));
    if (_saving) {
        // While saving, the button has no handler and shows a working label, so presses do nothing
        // until _save redraws.
        m_saveButton->setOnPressed(nullptr);
        m_saveButton->setChild(workingContent(QStringLiteral("Enregistrement…")));
        m_saveButton->setAccessibleName(QStringLiteral("Enregistrement…"));
    } else {
        // The handler is set again on every redraw, and the task that _save returns is not awaited
        // here.
        m_saveButton->setOnPressed([this] { _save(); });
        m_saveButton->setChild(saveContent());
        m_saveButton->setAccessibleName(QStringLiteral("Enregistrer les modifications"));
    }
}
