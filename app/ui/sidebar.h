#pragma once

#include <QColor>
#include <QScrollArea>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

// One page entry of a side bar: outlined icon and grey label when idle; filled icon, orange
// label, a 3-pixel orange bar and a faint orange background when selected. Space and Enter
// choose it like a click.
class SidebarEntry : public QWidget {
    Q_OBJECT
public:
    SidebarEntry(const QString& objectName, const QString& label, const QString& icon,
                 std::function<void()> onTap, QWidget* parent);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // A count in an orange pill at the entry's end (unread replies); none at 0.
    void setBadge(int count);
    int badge() const { return m_badgeCount; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_icon;
    std::function<void()> m_onTap;
    QLabel* m_iconLabel;
    QLabel* m_text;
    QLabel* m_badge;
    int m_badgeCount = 0;
    bool m_selected = false;
};

// The dark 250-pixel side bar of a shell, top to bottom in the order the shell adds to
// column(); it scrolls when the window is lower than its content, so the window keeps its own
// minimum height.
class Sidebar : public QScrollArea {
    Q_OBJECT
public:
    explicit Sidebar(QWidget* parent);

    QWidget* bar() const { return m_bar; }
    QVBoxLayout* column() const { return m_column; }
    // The application's logo, name and tag line.
    void addBrand();
    void addDivider();
    // A page entry, appended to entries().
    SidebarEntry* addEntry(const QString& objectName, const QString& label, const QString& icon,
                           std::function<void()> onTap);
    // A link: an icon and a label, grey unless `colour` says otherwise.
    QPushButton* addLink(const QString& objectName, const QString& icon, const QString& label,
                         std::function<void()> onTap, const QColor& colour = QColor());
    const QList<SidebarEntry*>& entries() const { return m_entries; }
    // Marks the entry at `index` selected, the others idle.
    void select(int index);

private:
    QWidget* m_bar;
    QVBoxLayout* m_column;
    QList<SidebarEntry*> m_entries;
};
