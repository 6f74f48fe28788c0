/*
 * Runs the shared life cycle of status-filtered request pages. Every load goes through m_reloads,
 * which calls _load. _load marks the page as loading, awaits the subclass's _fetch for the current
 * status, then records any error. Each state change ends in _buildBody, which asks the subclass
 * for tiles and picks what ListBody shows.
 */
#include "ui/status_list_page.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/list_body.h"
#include "ui/segmented_switch.h"
#include "ui/theme.h"
#include "utils/reload_gate.h"

StatusListPage::StatusListPage(RealtimeService& realtime, Options options, QWidget* parent)
    : QWidget(parent),
      m_realtime(realtime),
      m_newRequest(options.newRequest),
      _status(options.segments.value(0).key),
      m_reloads(new ReloadGate([this](bool quiet) { return _load(quiet); }, this)),
      m_switch(new SegmentedSwitch(options.name + QStringLiteral("Switch"), this)),
      m_body(new ListBody(options.name + QStringLiteral("List"), this,
                          [this] { return m_reloads->requestAndWait(false); })) {
    setObjectName(options.objectName);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 0);
    column->setSpacing(12);
    for (const Segment& segment : options.segments)
        m_switch->addSegment(segment.key, segment.label, segment.icon);
    m_switch->setMaximumWidth(options.switchMaxWidth);
    connect(m_switch, &SegmentedSwitch::chosen, this, &StatusListPage::setStatus);
    auto* top = new QHBoxLayout;
    top->setContentsMargins(Theme::pagePadding, 0, Theme::pagePadding, 0);
    top->addWidget(m_switch);
    column->addLayout(top);
    column->addWidget(m_body, 1);
    // The handler is built the same way in the destructor, where it is removed, so the page
    // receives no events after destruction.
    m_realtime.addEventHandler(RealtimeHandler::of(this, &StatusListPage::_onRealtimeEvent));
}

StatusListPage::~StatusListPage() {
    m_realtime.removeEventHandler(RealtimeHandler::of(this, &StatusListPage::_onRealtimeEvent));
}

void StatusListPage::_start() {
    // _loading starts true, so before anything is kept the body shows the loading state.
    _buildBody();
    m_reloads->request(false);
}

void StatusListPage::setStatus(const QString& status) {
    _status = status;
    // setCurrent does not emit chosen(), so syncing the switch here does not call setStatus again.
    m_switch->setCurrent(status);
    m_reloads->request(false);
}

void StatusListPage::_reloadAfterAction() {
    m_reloads->request(false);
}

void StatusListPage::_onRealtimeEvent(RealtimeEvent event, const QJsonObject&) {
    if (event == RealtimeEvent::adminStats ||
        (event == m_newRequest && _status == QLatin1String("pending")))
        m_reloads->request(true);
}

QCoro::Task<> StatusListPage::_load(bool quiet) {
    // The await below may outlive the page; the QPointer turns null if the page is destroyed
    // meanwhile.
    QPointer<StatusListPage> self(this);
    if (!quiet) {
        _loading = true;
        _buildBody();
    }
    // _status is passed by value, so a status change during the fetch does not alter what this
    // fetch reads.
    QCoro::Task<std::optional<QString>> fetch = _fetch(_status);
    const std::optional<QString> failure = co_await std::move(fetch);
    if (!self) co_return;
    _loading = false;
    // A successful fetch clears any previous error.
    _error = failure;
    _buildBody();
}

void StatusListPage::_buildBody() {
    const QList<QWidget*> tiles = _tiles();
    // Order of precedence: tiles, then loading, then error, then empty. A quiet reload that fails
    // while tiles are kept still shows the tiles; the error appears only when there is nothing to
    // list.
    if (!tiles.isEmpty()) return m_body->showEntries(tiles);
    if (_loading) return m_body->showLoading();
    if (_error) return m_body->showError(*_error);
    m_body->showEmpty(QStringLiteral("Aucune demande pour ce statut."));
}
