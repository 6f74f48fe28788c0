#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QPointer>
#include <QStackedWidget>
#include <functional>
#include <optional>

class PullToRefresh;
class QLabel;
class QScrollArea;
class QVBoxLayout;

// The body of a list page, in the order a page chooses it: a centred progress ring while the
// first load runs, the error in red while nothing was ever loaded, a grey line when the list is
// empty, else the entries in a scrolling column under pull-to-refresh. The column keeps its
// scroll position when the entries are replaced.
class ListBody : public QStackedWidget {
    Q_OBJECT
public:
    ListBody(const QString& objectName, QWidget* page, std::function<QCoro::Task<>()> refresh);

    void showLoading();
    void showError(const QString& text);
    void showEmpty(const QString& text);
    // Replaces the entries (the list takes them over) and shows them.
    void showEntries(const QList<QWidget*>& entries);

    PullToRefresh* pull() const { return m_pull; }
    QLabel* errorLabel() const { return m_error; }
    QLabel* emptyLabel() const { return m_empty; }
    QScrollArea* area() const { return m_area; }

private:
    QLabel* m_error;
    QLabel* m_empty;
    QScrollArea* m_area;
    PullToRefresh* m_pull;
};

// A page's action request: answers the server's answer once it succeeded. An ApiException's
// text is shown in a notice for 4 seconds; other failures are not reported. Nothing is answered
// when it failed or when `page` has gone meanwhile.
QCoro::Task<std::optional<QJsonValue>> runPageAction(QPointer<QWidget> page,
                                                     QCoro::Task<QJsonValue> request);
