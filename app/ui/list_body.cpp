/*
 * ListBody is a stack of four pages, progress, error, empty line and scroll area, whose index is
 * chosen by the show calls; the scroll area is driven by a PullToRefresh that runs the page's
 * refresh callback. The two runPageAction overloads await a request on a page's behalf, the second
 * building on the first to add a success notice, and both check the page through a QPointer after
 * awaiting since it may close meanwhile.
 */
#include "ui/list_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "services/errors.h"
#include "ui/notices.h"
#include "ui/page_states.h"
#include "ui/pull_to_refresh.h"
#include "ui/theme.h"

namespace {
QLabel* centredLine(const QString& objectName, const QColor& colour, QWidget* parent) {
    auto* line = new QLabel(parent);
    line->setObjectName(objectName);
    line->setAlignment(Qt::AlignCenter);
    line->setWordWrap(true);
    line->setTextFormat(Qt::PlainText);
    line->setStyleSheet(QStringLiteral("color: %1; padding: 24px;").arg(Theme::css(colour)));
    return line;
}
}  // namespace

ListBody::ListBody(const QString& objectName, QWidget* page, std::function<QCoro::Task<>()> refresh)
    : QStackedWidget(page),
      m_error(errorState(objectName + QStringLiteral("Error"), this)),
      m_empty(centredLine(objectName + QStringLiteral("Empty"), Theme::muted, this)),
      m_area(new QScrollArea(this)),
      m_pull(new PullToRefresh(m_area, page, std::move(refresh))) {
    setObjectName(objectName);
    QWidget* spinner = progressState(this);
    m_area->setObjectName(objectName + QStringLiteral("Scroll"));
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
    // The indexes noted beside these calls are the ones the show methods pass to setCurrentIndex,
    // so this order must stay as it is.
    addWidget(spinner);  // 0
    addWidget(m_error);  // 1
    addWidget(m_empty);  // 2
    addWidget(m_area);   // 3
}

void ListBody::showLoading() {
    setCurrentIndex(0);
}

void ListBody::showError(const QString& text) {
    m_error->setText(text);
    setCurrentIndex(1);
}

void ListBody::showEmpty(const QString& text) {
    // takeWidget returns ownership of the old content, so it is deleted here with its entries.
    delete m_area->takeWidget();  // no entries linger behind the line
    m_empty->setText(text);
    setCurrentIndex(2);
}

void ListBody::showEntries(const QList<QWidget*>& entries) {
    // Read before setWidget replaces the content and restored after, so a refresh keeps its place;
    // e.g. a position of 300 stays 300 when the new column is tall enough.
    const int scroll = m_area->verticalScrollBar()->value();
    auto* content = new QWidget;
    content->setObjectName(objectName() + QStringLiteral("Entries"));
    QVBoxLayout* column = centredColumn(content, 96);
    column->setSpacing(10);
    for (QWidget* entry : entries) column->addWidget(entry);
    column->addStretch(1);
    // setWidget takes ownership of the new content and deletes the previous one with its entries.
    m_area->setWidget(content);
    m_area->verticalScrollBar()->setValue(scroll);
    setCurrentIndex(3);
}

QCoro::Task<std::optional<QJsonValue>> runPageAction(QPointer<QWidget> page,
                                                     QCoro::Task<QJsonValue> request) {
    try {
        const QJsonValue answer = co_await std::move(request);
        // The request may end after the page closed; its answer is then dropped.
        if (!page) co_return std::nullopt;
        co_return std::optional<QJsonValue>(answer);
    } catch (const ApiException& e) {
        if (page) showNotice(page, e.message);
    } catch (...) {
        // Not reported: a lost connection already shows elsewhere, a time-out is retried by hand.
    }
    co_return std::nullopt;
}

QCoro::Task<bool> runPageAction(QPointer<QWidget> page, QCoro::Task<QJsonValue> request,
                                QString done) {
    QCoro::Task<std::optional<QJsonValue>> run = runPageAction(page, std::move(request));
    const std::optional<QJsonValue> answer = co_await std::move(run);
    // A failed request has already shown its notice, if any; only a success with the page still
    // there is announced.
    if (!answer || !page) co_return false;
    showNotice(page, done);
    co_return true;
}
