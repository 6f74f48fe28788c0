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

// The client shell: the update banner, a 250-pixel side bar (six pages, the top-up, profile and
// administration links, the account and sign-out) and the six pages kept alive side by side.
class HomeScreen : public QWidget {
    Q_OBJECT
public:
    HomeScreen(SessionService& session, RealtimeService& realtime, QWidget* parent = nullptr);

    int selectedIndex() const { return _selectedIndex; }
    void select(int index);
    QWidget* page(int index) const;
    ObservableText& sendPrefill() { return _sendPrefill; }

    void _transferToSend(const QString& text);
    QCoro::Task<> _signOut();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QList<QWidget*> _buildPages();
    QWidget* _buildDesktopSidebar();
    QWidget* _sidebarLink(const QString& objectName, const QString& icon, const QString& label,
                          std::function<void()> onTap, const QColor& color = QColor());
    void _redraw();

    SessionService& m_session;
    RealtimeService& m_realtime;
    int _selectedIndex = 0;
    ObservableText _sendPrefill;
    QStackedWidget* m_pages;
    class SidebarEntry;
    QList<SidebarEntry*> m_entries;
    QLabel* m_badge;
    QLabel* m_name;
    QLabel* m_email;
};
