#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "models/client_records.h"

class PullToRefresh;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class SessionService;

// The account's predefined messages: listed in the server's order, created, modified and
// deleted here, and each handed to the composer with one action (`onTransfer` takes the text).
class StandardMessagesScreen : public QWidget {
    Q_OBJECT
public:
    StandardMessagesScreen(SessionService& session, std::function<void(const QString&)> onTransfer,
                           QWidget* parent = nullptr);

    // What the editor answers: both texts trimmed.
    struct EditorResult {
        QString title;
        QString text;
    };
    static constexpr int titleMaxLength = 60;
    static constexpr int textMaxLength = 320;

    const QList<StandardMessage>& messages() const { return _messages; }
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }

    QCoro::Task<> _load(bool quiet = false);
    QCoro::Task<> _openEditor(std::optional<StandardMessage> message = std::nullopt);
    QCoro::Task<> _delete(StandardMessage message);
    void _transfer(const StandardMessage& message);

private:
    void _buildBody();
    QWidget* _buildList();

    SessionService& m_session;
    std::function<void(const QString&)> m_onTransfer;
    QList<StandardMessage> _messages;
    bool _loading = true;
    std::optional<QString> _error;
    bool m_listStale = true;  // the tiles no longer show `_messages`

    QStackedWidget* m_body;
    QLabel* m_errorLabel;
    QScrollArea* m_list;
    PullToRefresh* m_pull;
    QToolButton* m_refresh;
};
