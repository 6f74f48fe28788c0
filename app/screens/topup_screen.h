#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <optional>

#include "models/client_records.h"

class GradientButton;
class PullToRefresh;
class QLabel;
class QScrollArea;
class QVBoxLayout;
class SessionService;

// Buying credits: the balance, the packs on offer, the declaration of an Orange Money payment by
// its Trans Id, the client's latest requests and the latest movements of the balance. An
// administrator's decision shows here after the next load.
class TopupScreen : public QWidget {
    Q_OBJECT
public:
    explicit TopupScreen(SessionService& session, QWidget* parent = nullptr);

    static constexpr int shownRequests = 5;
    static constexpr int shownTransactions = 10;

    // ---- state ----
    QList<CreditPack> _packs;
    QList<Transaction> _transactions;
    QList<TopupRequest> _requests;
    std::optional<qint64> _selectedPackId;
    bool _loading = true;
    bool _submitting = false;
    std::optional<QString> _error;
    std::optional<QString> _success;

    // ---- operations ----
    // The packs, the history and the requests, one after the other. A failure keeps the lists
    // as they were and says nothing.
    QCoro::Task<> _load();
    // Asks for the Trans Id of the chosen pack's payment and declares it.
    QCoro::Task<> _requestTopup();
    std::optional<CreditPack> _selectedPack() const;
    QWidget* _packCard(const CreditPack& pack, QWidget* parent);

    // The Trans Id of an Orange Money receipt: PP260804.1241.B82579, letters in either case.
    static bool isTransferId(const QString& trimmed);

Q_SIGNALS:
    // A load has ended, whatever its outcome.
    void loaded();
    // A declaration has ended, whatever its outcome (also when the dialog was dismissed).
    void requestEnded();

private:
    void _redraw();
    void _selectPack(qint64 id);

    SessionService& m_session;
    quint64 m_loadGeneration = 0;  // only the latest load writes its answers
    PullToRefresh* m_pull;
    QLabel* m_balance;
    QWidget* m_packsLoading;
    QVBoxLayout* m_packCards;
    QWidget* m_noPack;
    QLabel* m_errorBox;
    QLabel* m_successBox;
    GradientButton* m_requestButton;
    bool m_buttonWorking = false;  // the button shows the declaration under way
    QWidget* m_requestsSection;
    QVBoxLayout* m_requestCards;
    QWidget* m_transactionsLoading;
    QVBoxLayout* m_transactionCards;
    QWidget* m_noTransaction;
};
