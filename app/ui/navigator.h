#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <QVariant>

// The navigation stack. The top route is the page on show; pages below it stay alive (and so
// still count as shown) until they are removed, when they are deleted. A pusher can await the
// result its page is popped with (an invalid QVariant when the route is removed otherwise).
class Navigator : public QStackedWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);

    // Puts `page` on top; answers the result it is popped with.
    QCoro::Task<QVariant> push(QWidget* page);
    // `page` takes the place of the top route.
    void pushReplacement(QWidget* page);
    // `page` becomes the only route.
    void pushAndRemoveAll(QWidget* page);
    // Removes the top route with `result`; does nothing when it is the only route.
    bool pop(const QVariant& result = {});
    // Pops the route holding `page` (or an ancestor of it) if it is the top route.
    bool popPage(QWidget* page, const QVariant& result = {});

    // The navigator `widget` is shown in, or the application's one (navigatorKey) when it is in
    // none; may be null.
    static Navigator* of(const QWidget* widget);

    bool canPop() const { return m_routes.size() > 1; }
    qsizetype depth() const { return m_routes.size(); }
    QWidget* top() const;

private:
    struct Route;
    void add(QWidget* page);
    void removeRoute(qsizetype index, const QVariant& result);

    QList<Route> m_routes;
};

// Emits once, when its route leaves the stack.
class RouteEnd : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void ended(const QVariant& result);
};

struct Navigator::Route {
    QPointer<QWidget> page;
    QPointer<RouteEnd> end;
};

// The process-wide handle on the application's navigator; it may have none attached.
class NavigatorKey {
public:
    Navigator* navigator() const { return m_navigator; }
    void attach(Navigator* navigator) { m_navigator = navigator; }

private:
    QPointer<Navigator> m_navigator;
};

NavigatorKey& navigatorKey();
