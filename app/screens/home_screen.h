#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>

#include "utils/observable_text.h"

class QLabel;
class QStackedWidget;
class RealtimeService;
class SessionService;
class Sidebar;
class UnreadReplies;

// The client shell: the update banner, a 250-pixel side bar (seven pages, the top-up, profile and
// administration links, the account and sign-out) and the seven pages, each built when first
// shown and kept alive from then on. The replies' entry counts the replies not read yet, from
// sign-in (UnreadReplies), whether or not their page was built.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    // The pages, in the side bar's order.
    enum class Page { dashboard, send, history, replies, contacts, senders, standardMessages };
    struct PageSpec {
        Page id;
        const char* objectName;  // of the side-bar entry
        const char* label;
        const char* icon;
        std::function<QWidget*(HomeScreen&)> factory;
    };
    // The one table the side bar, the page stack and the hand-over read.
    static const QList<PageSpec>& pages();

    HomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);
    // The pages go first: the composer stops observing the hand-over channel before it goes.
    ~HomeScreen() override;

    int selectedIndex() const { return _selectedIndex; }
    void select(int index);
    void select(Page page);
    // The page, built now if it was not yet.
    QWidget* page(int index);
    QWidget* page(Page page);
    // The page if it was built, or null.
    QWidget* builtPage(int index) const { return m_built.value(index); }
    UnreadReplies& unreadReplies() { return *m_unread; }
    ObservableText& sendPrefill() { return _sendPrefill; }

    void _transferToSend(const QString& text);
    QCoro::Task<> _signOut();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _buildDesktopSidebar();
    void _redraw();

    SessionService& m_session;
    RealtimeService& m_realtime;
    int _selectedIndex = 0;
    ObservableText _sendPrefill;
    QStackedWidget* m_pages;
    QList<QWidget*> m_built;  // by index, null until first shown
    UnreadReplies* m_unread;
    Sidebar* m_sidebar = nullptr;
    QLabel* m_badge;
    QLabel* m_name;
    QLabel* m_email;
};
