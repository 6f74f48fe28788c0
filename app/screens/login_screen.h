#pragma once

#include <QCoroTask>
#include <QWidget>
#include <optional>

class FormField;
class GradientButton;
class QLabel;
class QPushButton;
class QVBoxLayout;
class RealtimeService;
class SessionService;

// The screen shown when nobody is signed in: sign-in and registration in one form, the server
// settings dialog, and the explanatory texts for a server that cannot be reached.
class LoginScreen : public QWidget {
    Q_OBJECT
public:
    LoginScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);

    QCoro::Task<> _loadServerAddress();
    QCoro::Task<> _submit();
    QCoro::Task<> _openServerSettings();

    bool isRegister() const { return _isRegister; }
    bool isLoading() const { return _loading; }
    std::optional<QString> error() const { return _error; }
    QString serverLabel() const { return _serverLabel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool _validate();
    void _switchMode();
    void _redraw();
    void _focusFirstField();
    void _addRegistrationFields();
    void _addField(FormField* field, int index);
    void _orderTabs();

    SessionService& m_session;
    RealtimeService& m_realtime;
    bool _isRegister = false;
    bool _loading = false;
    std::optional<QString> _error;
    QString _serverLabel;

    QLabel* m_title;
    QLabel* m_subtitle;
    QVBoxLayout* m_form;
    // Made when the registration form is first shown.
    FormField* m_name = nullptr;
    FormField* m_phone = nullptr;
    FormField* m_email;
    FormField* m_password;
    QLabel* m_errorBox;
    GradientButton* m_submit;
    QPushButton* m_modeSwitch;
    QPushButton* m_settings;
    QLabel* m_server;
};
