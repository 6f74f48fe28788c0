#include "ui/list_body.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "services/errors.h"
#include "ui/notices.h"
#include "ui/progress_ring.h"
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
      m_error(centredLine(objectName + QStringLiteral("Error"), Theme::failure, this)),
      m_empty(centredLine(objectName + QStringLiteral("Empty"), Theme::muted, this)),
      m_area(new QScrollArea(this)),
      m_pull(new PullToRefresh(m_area, page, std::move(refresh))) {
    setObjectName(objectName);
    auto* spinner = new QWidget(this);
    auto* spinnerLayout = new QVBoxLayout(spinner);
    spinnerLayout->addWidget(new ProgressRing(36, 3.5, Theme::brand, spinner), 0, Qt::AlignCenter);
    m_area->setObjectName(objectName + QStringLiteral("Scroll"));
    m_area->setWidgetResizable(true);
    m_area->setFrameShape(QFrame::NoFrame);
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
    m_empty->setText(text);
    setCurrentIndex(2);
}

QWidget* ListBody::entriesParent() const {
    return m_area->widget();
}

void ListBody::showEntries(const QList<QWidget*>& entries) {
    const int scroll = m_area->verticalScrollBar()->value();
    auto* content = new QWidget;
    content->setObjectName(objectName() + QStringLiteral("Entries"));
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(Theme::pagePadding, 12, Theme::pagePadding, 96);
    auto* column = new QVBoxLayout;
    column->setSpacing(10);
    outer->addStretch(0);
    outer->addLayout(column, 1);
    outer->addStretch(0);
    for (QWidget* entry : entries) {
        entry->setParent(content);
        entry->setMaximumWidth(Theme::contentMaxWidth);
        column->addWidget(entry, 0, Qt::AlignHCenter);
        entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    column->addStretch(1);
    m_area->setWidget(content);
    m_area->verticalScrollBar()->setValue(scroll);
    setCurrentIndex(3);
}

QCoro::Task<std::optional<QJsonValue>> runPageAction(QPointer<QWidget> page,
                                                     QCoro::Task<QJsonValue> request) {
    try {
        const QJsonValue answer = co_await std::move(request);
        if (!page) co_return std::nullopt;
        co_return std::optional<QJsonValue>(answer);
    } catch (const ApiException& e) {
        if (page) showNotice(page, e.message);
    } catch (...) {
        // Not reported: a lost connection already shows elsewhere, a time-out is retried by hand.
    }
    co_return std::nullopt;
}
