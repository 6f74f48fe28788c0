#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QWidget>
#include <optional>

#include "models/user.h"
#include "services/image_picker.h"

class FormField;
class GradientButton;
class QLabel;
class QLineEdit;
class SessionService;

// The signed-in user's own profile: full name, phone, a new password and the photo, with the
// e-mail address, the usable balance and the date the account was created. Changes are sent
// together by the save button; a picked or removed photo stays pending until then.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    explicit ProfileScreen(SessionService& session, QWidget* parent = nullptr);

    SessionService& _session() const { return m_session; }
    std::optional<User> _user() const;

    // ---- state ----
    QLineEdit* _nameCtrl;
    QLineEdit* _phoneCtrl;
    QLineEdit* _passwordCtrl;
    std::optional<QString> _newAvatar;  // a data URL, not saved yet
    bool _removeAvatar = false;
    bool _saving = false;
    std::optional<QString> _error;

    // ---- operations ----
    QCoro::Task<> _save();
    QCoro::Task<> _showSourceSheet();
    QCoro::Task<> _pickImage(ImageSource source);
    // The photo the badge shows, or nothing (then the initial).
    std::optional<QImage> _avatarPreview() const;
    // The bytes of a data URL: what follows its first ",", from Base64; nothing without a ","
    // or when the Base64 is invalid.
    static std::optional<QByteArray> _decodeAvatar(const std::optional<QString>& text);
    // "data:" + media type + ";base64," + the bytes; "image/png" for a path ending in ".png"
    // (any case), "image/jpeg" for any other.
    static QString _dataUrl(const QString& path, const QByteArray& bytes);

private:
    bool _validate();
    void _redraw();

    SessionService& m_session;
    FormField* m_name;
    FormField* m_phone;
    FormField* m_password;
    class AvatarBadge;
    AvatarBadge* m_badge;
    QLabel* m_email;
    QLabel* m_errorBox;
    GradientButton* m_saveButton;
    QLabel* m_infoEmail;
    QLabel* m_infoCredits;
    QLabel* m_infoSince;
};
