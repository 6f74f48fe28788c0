#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "screens/schedule_send_dialog.h"
#include "utils/listeners.h"

class FlowLayout;
class GradientButton;
class ObservableText;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class SessionService;

// The SMS composer: one message of at most 320 characters with the {{nom}} variable, the sender
// name, recipients from a typed number, the platform address book and the device's, a preview
// for the first recipient, and one send to all of them, now or at a chosen time ("Programmer").
// Contacts that opted out are struck through and left out of the count and of the cost; the
// server skips them.
class SendSmsScreen : public QWidget {
    Q_OBJECT
public:
    SendSmsScreen(SessionService& session, ObservableText& sendPrefill, QWidget* parent = nullptr);
    ~SendSmsScreen() override;

    static constexpr int maxLength = 320;

    // ---- state ----
    QPlainTextEdit* _messageCtrl;
    QLineEdit* _numberCtrl;
    QList<SenderName> _senders;
    QList<Contact> _contacts;
    std::optional<qint64> _selectedSenderId;
    bool _loadingSenders = true;
    bool _sending = false;
    std::optional<QString> _error;
    std::optional<QString> _success;
    std::optional<QString> _defaultSenderName;
    QList<qint64> _selectedContactIds;            // in the order they were chosen
    QStringList _devicePhones;                    // as the picker gave them, in order
    QList<QPair<QString, QString>> _deviceNames;  // number → name, same order
    bool _showAllContacts = false;
    QSet<QString> _optedOut;  // canonical numbers the account may not send to

    // ---- derived values ----
    qsizetype _charCount() const;
    bool _hasVariables() const;
    QStringList _selectedContacts() const;
    QStringList _recipientList() const;
    QHash<QString, QString> _recipientNames() const;
    qsizetype _unnamedCount() const;
    QString _previewMessage() const;
    // The recipients that will receive the message (the opted-out ones left out), and what it
    // costs them all.
    QStringList _chargedRecipients() const;
    qsizetype _charge() const;
    bool _isOptedOut(const QString& phone) const;
    // What the send would be: its recipients, its SMS (each recipient's text resolved), its text.
    ScheduleSendDialog::Summary _summary() const;

    // ---- operations ----
    QCoro::Task<> _loadContacts();
    QCoro::Task<> _loadSenders();
    QCoro::Task<> _loadDefaultSender();
    void _handlePrefill();
    void _insertNom();
    QCoro::Task<> _pickDeviceContacts();
    QCoro::Task<> _send();
    // "Programmer": asks for the date and time, then sends with "send_at".
    QCoro::Task<> _schedule();
    static QString _resolveVariables(const QString& text, const QString& name);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Refusals of an empty message or no recipient, shown; false then.
    bool _checkReady();
    QCoro::Task<> _submit(std::optional<QDateTime> sendAt);
    void _redraw();
    void _redrawSenders();
    void _redrawRecipients();
    void _limitMessage();
    std::optional<qint64> _resolvedSender() const;

    SessionService& m_session;
    ObservableText& m_prefill;
    ListenerList::Id m_prefillListener = 0;
    QString m_lastMessage;  // the message before the last edit, for the length limit
    bool m_programmatic = false;
    bool m_caretValid =
        false;  // the field has had the caret (before that, {{nom}} goes at the end)

    QLabel* m_counter;
    QProgressBar* m_lengthBar;
    QPushButton* m_nomChip;
    QWidget* m_preview;
    QLabel* m_previewText;
    QLabel* m_unnamed;
    QStackedWidget* m_senderArea;
    QComboBox* m_senderList;
    QLabel* m_defaultSenderNote;
    QPushButton* m_deviceButton;
    QWidget* m_deviceChipsBox;
    FlowLayout* m_deviceChips;
    QWidget* m_contactChipsBox;
    FlowLayout* m_contactChips;
    QPushButton* m_allContacts;
    QLabel* m_cost;
    QLabel* m_errorBox;
    QLabel* m_successBox;
    GradientButton* m_sendButton;
    QPushButton* m_scheduleButton;
};
