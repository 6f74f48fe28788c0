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

// What a page's load ended with: what it read from the answer, or the text to show instead.
template <typename T>
struct PageLoad {
    std::optional<T> value;
    QString error;
};
// GET `path` and `read` the answer; the error is the server's text (ApiException) or `fallback`
// for any other failure (no network, the time-out, an answer `read` refuses).
template <typename T>
QCoro::Task<PageLoad<T>> loadPage(ApiClient& api, QString path,
                                  std::function<T(const QJsonValue&)> read, QString fallback) {
    PageLoad<T> result;
    try {
        const QJsonValue answer = co_await api.get(path);
        result.value = read(answer);
    } catch (const ApiException& e) {
        result.error = e.message;
    } catch (...) {
        result.error = fallback;
    }
    co_return result;
}
// The same for the records under `key`.
template <typename T>
using ListLoad = PageLoad<QList<T>>;
template <typename T>
QCoro::Task<ListLoad<T>> loadList(ApiClient& api, QString path, QString key, QString fallback) {
    return loadPage<QList<T>>(
        api, std::move(path), [key](const QJsonValue& answer) { return readList<T>(answer, key); },
        std::move(fallback));
}
