#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFrame>
#include <QJsonObject>
#include <QList>
#include <QWidget>
#include <optional>

#include "models/client_records.h"
#include "services/realtime.h"
#include "utils/campaign_pace.h"

class ElidedLabel;
class QLabel;
class QToolButton;
class QVBoxLayout;
class SessionService;

// A campaign while it drains: its text and recipients, one bar of its delivered, failed and
// waiting messages, the figures, the pace and the time left at that pace; "Terminé" with the
// final figures once nothing waits.
class CampaignCard : public QFrame {
    Q_OBJECT
public:
    explicit CampaignCard(QWidget* parent = nullptr);

    void setCampaign(const Campaign& campaign, const CampaignPace& pace);
    qint64 campaignId() const { return m_campaign.id; }
    const Campaign& campaign() const { return m_campaign; }

Q_SIGNALS:
    void dismissed(qint64 campaignId);

private:
    Campaign m_campaign;
    ElidedLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_percent;
    QLabel* m_done;
    QWidget* m_bar;
    QLabel* m_figures;
    QLabel* m_pace;
    QToolButton* m_dismiss;
};

// The campaign cards of a page (the history, the dashboard's recent list): the sends to more than
// 50 recipients still on their way, and those that ended within the last hours, newest first, at
// most `maxCards`. They follow "campaign:progress" live, and a new campaign's card comes with its
// first event. A card closed by the user stays closed (on every page) for the session.
class CampaignBoard : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 minRecipients = 51;
    static constexpr qint64 recentHours = 2;

    CampaignBoard(SessionService& session, RealtimeService& realtime, int maxCards,
                  QWidget* parent = nullptr);
    ~CampaignBoard() override;

    QCoro::Task<> _load();
    void _onRealtimeEvent(RealtimeEvent event, const QJsonObject& payload);
    // The campaigns shown, newest first.
    QList<Campaign> shown() const;
    bool isLoading() const { return _loading; }

Q_SIGNALS:
    // Cards came or went.
    void changed();

private:
    struct Tracked {
        Campaign campaign;
        CampaignPace pace;
    };
    bool _wanted(const Campaign& campaign) const;
    void _track(const Campaign& campaign);
    void _redraw();

    SessionService& m_session;
    RealtimeService& m_realtime;
    int m_maxCards;
    bool _loading = true;
    QList<Tracked> _tracked;  // newest first
    QElapsedTimer m_clock;
    QVBoxLayout* m_column;
    QList<CampaignCard*> m_cards;
};
