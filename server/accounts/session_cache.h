#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <optional>

#include "accounts/account.h"

// The sessions and accounts that signed-in requests came with, kept so that a request's token
// check reads no database. An entry holds while nothing changed its table's existing rows (the
// database counts those changes: a sign-out, an ended or swept session, a new balance, a profile,
// a role, a removal) and while its session has not expired. The owner empties it whenever another
// instance may write the same database.
class SessionCache {
public:
    // `sessionChanges` and `accountChanges`: the database's counts of changes to the sessions and
    // accounts tables.
    SessionCache(const quint64& sessionChanges, const quint64& accountChanges)
        : m_sessionChanges(sessionChanges), m_accountChanges(accountChanges) {}

    // The account of a session still live at `now`, with `session` set; nothing when either is
    // not kept.
    std::optional<Account> find(const QByteArray& session, const QDateTime& now) {
        forgetChanged();
        const auto kept = m_sessions.constFind(session);
        if (kept == m_sessions.constEnd()) return std::nullopt;
        if (kept->expiry <= now) {
            m_sessions.erase(kept);
            return std::nullopt;
        }
        const auto account = m_accounts.constFind(kept->accountId);
        if (account == m_accounts.constEnd()) return std::nullopt;
        Account found = *account;
        found.session = session;
        return found;
    }

    // Keeps what the database answered for a session (read when no change was under way).
    void keep(const QByteArray& session, const QDateTime& expiry, const Account& account) {
        forgetChanged();
        // Bounded: past this many sessions, the cache starts again from nothing.
        if (m_sessions.size() >= kMaxSessions) clear();
        m_sessions.insert(session, {account.id, expiry});
        m_answers.remove(account.id);
        Account stored = account;
        stored.session.clear();
        m_accounts.insert(account.id, std::move(stored));
    }

    // The answer about a kept account made by `make` from it, kept beside it until the accounts
    // change; an account that is not kept (never kept, or no longer) has its answer made each
    // time.
    template <typename Make>
    QByteArray answerFor(const Account& account, Make make) {
        forgetChanged();
        if (!m_accounts.contains(account.id)) return make(account);
        const auto kept = m_answers.constFind(account.id);
        if (kept != m_answers.constEnd()) return *kept;
        return *m_answers.insert(account.id, make(account));
    }

    void clear() {
        m_sessions.clear();
        m_accounts.clear();
        m_answers.clear();
    }

private:
    static constexpr qsizetype kMaxSessions = 100000;
    struct Session {
        qint64 accountId = 0;
        QDateTime expiry;
    };

    void forgetChanged() {
        if (m_sessionChanges != m_sessionsSeen) {
            m_sessions.clear();
            m_sessionsSeen = m_sessionChanges;
        }
        if (m_accountChanges != m_accountsSeen) {
            m_accounts.clear();
            m_answers.clear();
            m_accountsSeen = m_accountChanges;
        }
    }

    const quint64& m_sessionChanges;
    const quint64& m_accountChanges;
    quint64 m_sessionsSeen = 0;
    quint64 m_accountsSeen = 0;
    QHash<QByteArray, Session> m_sessions;  // by the token's hash
    QHash<qint64, Account> m_accounts;
    QHash<qint64, QByteArray> m_answers;  // by account, what answerFor made
};
