#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QWidget>
#include <optional>

#include "services/realtime.h"

class ListBody;
class ReloadGate;
class SegmentedSwitch;

// A console page of requests shown one status at a time (sender names, top-ups): the status
// switch above a ListBody. It loads through its ReloadGate when created, when another status is
// chosen, after the page's own actions (`_reloadAfterAction`), and quietly on "admin:stats" and,
// while the pending requests are shown, on the page's new-request event. A page keeps its own
// records: `_fetch` reads those of a status, `_tiles` draws them.
class StatusListPage : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString key;
        QString label;
        QString icon;
    };
    struct Options {
        QString objectName;  // the page; its switch is `name` + "Switch", its list `name` + "List"
        QString name;
        QList<Segment> segments;  // the first is the status shown at first
        RealtimeEvent newRequest;
        int switchMaxWidth = QWIDGETSIZE_MAX;
    };

    ~StatusListPage() override;

    const QString& status() const { return _status; }
    // Chooses a segment and reloads.
    void setStatus(const QString& status);
    bool isLoading() const { return _loading; }
    const std::optional<QString>& error() const { return _error; }
    const ReloadGate& _reloads() const { return *m_reloads; }
    SegmentedSwitch* statusSwitch() const { return m_switch; }

    QCoro::Task<> _load(bool quiet = false);
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& data);

protected:
    StatusListPage(RealtimeService& realtime, Options options, QWidget* parent);
    // Draws the empty body and starts the first load: the last step of a page's constructor,
    // once `_fetch` and `_tiles` can run.
    void _start();
    // Reads the requests of `status` and keeps them; answers the text to show when it failed.
    // The page may be gone when it ends: it keeps nothing then.
    virtual QCoro::Task<std::optional<QString>> _fetch(QString status) = 0;
    // A tile per kept request (none when there are none).
    virtual QList<QWidget*> _tiles() = 0;
    void _reloadAfterAction();

private:
    void _buildBody();

    RealtimeService& m_realtime;
    RealtimeEvent m_newRequest;
    QString _status;
    bool _loading = true;
    std::optional<QString> _error;
    ReloadGate* m_reloads;
    SegmentedSwitch* m_switch;
    ListBody* m_body;
};
