/*
 * Keeps the navigation stack as a list of routes, each pairing a page with a RouteEnd whose ended
 * signal carries the route's result. Every push path goes through add, which appends the route
 * before showing the page. Every removal goes through removeRoute, which schedules the page's
 * deletion and then emits ended once. Because push awaits that signal, a pusher whose route is
 * replaced or cleared gets an invalid QVariant.
 */
#include "ui/navigator.h"

#include <QCoroSignal>

// Function-local static, built on the first call and shared by the whole process.
NavigatorKey& navigatorKey() {
    static NavigatorKey key;
    return key;
}

Navigator::Navigator(QWidget* parent) : QStackedWidget(parent) {
    setObjectName(QStringLiteral("Navigator"));
}

QWidget* Navigator::top() const {
    return m_routes.isEmpty() ? nullptr : m_routes.last().page.data();
}

Navigator* Navigator::of(const QWidget* widget) {
    // Starts at the parent, so a Navigator passed in is not returned; its nearest enclosing one
    // is.
    for (QWidget* w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* navigator = qobject_cast<Navigator*>(w)) return navigator;
    return navigatorKey().navigator();
}

void Navigator::add(QWidget* page) {
    m_routes.append({page, new RouteEnd(this)});
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
}

void Navigator::removeRoute(qsizetype index, const QVariant& result) {
    // The route leaves the list before ended is emitted, so a slot on that signal already sees the
    // new stack.
    const Route route = m_routes.takeAt(index);
    if (route.page) {
        removeWidget(route.page);
        route.page->hide();
        route.page->deleteLater();
    }
    if (route.end) {
        Q_EMIT route.end->ended(result);
        route.end->deleteLater();
    }
}

QCoro::Task<QVariant> Navigator::push(QWidget* page) {
    add(page);
    QVariant result = co_await qCoro(m_routes.last().end.data(), &RouteEnd::ended);
    co_return result;
}

void Navigator::pushReplacement(QWidget* page) {
    // Taken before add, so the old top is removed and not the new page; it is -1 on an empty
    // stack.
    const qsizetype replaced = m_routes.size() - 1;
    add(page);
    if (replaced >= 0) removeRoute(replaced, {});
}

void Navigator::pushAndRemoveAll(QWidget* page) {
    const qsizetype count = m_routes.size();
    add(page);
    // Walks from count-1 down to 0, so each index stays valid and the new page at index count is
    // kept.
    for (qsizetype i = count - 1; i >= 0; --i) removeRoute(i, {});
}

bool Navigator::pop(const QVariant& result) {
    if (!canPop()) return false;
    removeRoute(m_routes.size() - 1, result);
    // Shows the new top explicitly once the old one is gone.
    if (QWidget* page = top()) setCurrentWidget(page);
    return true;
}

bool Navigator::popPage(QWidget* page, const QVariant& result) {
    QWidget* current = top();
    if (!current || !(current == page || current->isAncestorOf(page))) return false;
    return pop(result);
}
