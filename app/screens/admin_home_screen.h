#pragma once

#include <QCoroTask>
#include <QWidget>

class PageHeader;
class QStackedWidget;
class RealtimeService;
class SessionService;
class Sidebar;

// The administration console, pushed above the client shell: a side bar with its four pages
// (dashboard, clients, sender names, top-ups), all created with the console and kept alive
// while it is shown; a title bar with the way back, sign-out and the about box.
class AdminHomeScreen : public QWidget {
    Q_OBJECT
public:
    struct PageSpec {
        const char* objectName;  // of the side-bar entry
        const char* label;
        const char* icon;
    };
    // The side bar's entries, in the order of the pages.
    static const QList<PageSpec>& pages();

    AdminHomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);

    int index() const { return _index; }
    QWidget* page(int index) const;
    // Shows the page at `index`, as its side-bar entry does.
    void onNavigate(int index);

    QCoro::Task<> _logout();
    // The about box, awaited.
    QCoro::Task<> _about();

private:
    void _redraw();

    SessionService& m_session;
    RealtimeService& m_realtime;
    int _index = 0;
    Sidebar* m_sidebar;
    PageHeader* m_header;
    QStackedWidget* m_pages;
};
