#pragma once

#include <QCoroTask>
#include <QObject>
#include <functional>

class ProgressRing;
class QAbstractScrollArea;
class QWidget;

// The desktop form of pull-to-refresh, for any scrolling list or content: pulling it down past
// its top (a mouse drag, or the wheel or touchpad scrolling on at the top), F5 while its page is
// on show, or the page's refresh button (which calls refresh()) run the page's refresh action;
// a small progress ring shows at the top of the list until the action ends.
class PullToRefresh : public QObject {
    Q_OBJECT
public:
    PullToRefresh(QAbstractScrollArea* area, QWidget* page, std::function<QCoro::Task<>()> action);

    // Runs the action unless it runs already.
    QCoro::Task<> refresh();
    bool isRefreshing() const { return m_refreshing; }

    // How far a pull goes before it refreshes: pixels of a drag, wheel units (120 a notch).
    static constexpr int pullDistance = 80;
    static constexpr int wheelDistance = 240;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool atTop() const;
    void placeIndicator();

    QAbstractScrollArea* m_area;
    std::function<QCoro::Task<>()> m_action;
    bool m_refreshing = false;
    ProgressRing* m_indicator;
    int m_pressY = -1;  // where a drag began at the top, or -1
    int m_wheel = 0;    // wheel travel past the top
    qint64 m_lastWheelMs = 0;
};
