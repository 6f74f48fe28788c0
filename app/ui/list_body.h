#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QStackedWidget>
#include <functional>
#include <optional>

#include "models/json_reader.h"
#include "services/api.h"
#include "services/errors.h"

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
// The same, then `done` in a 4-second notice; true when it succeeded and `page` is still there.
QCoro::Task<bool> runPageAction(QPointer<QWidget> page, QCoro::Task<QJsonValue> request,
                                QString done);

// What a list page's load ended with: the records, or the text to show in their place.
template <typename T>
struct ListLoad {
    std::optional<QList<T>> records;
    QString error;
};
// GET `path` and the records under `key`; the error is the server's text (ApiException) or
// `fallback` for any other failure (no network, the time-out, an unreadable answer).
template <typename T>
QCoro::Task<ListLoad<T>> loadList(ApiClient& api, QString path, QString key, QString fallback) {
    ListLoad<T> result;
    try {
        const QJsonValue answer = co_await api.get(path);
        result.records = readList<T>(answer, key);
    } catch (const ApiException& e) {
        result.error = e.message;
    } catch (...) {
        result.error = fallback;
    }
    co_return result;
}
