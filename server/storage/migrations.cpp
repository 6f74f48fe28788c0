// The schema, one numbered step at a time. Append a step; never edit one that has shipped.
#include "storage/database.h"

const QList<Migration>& Database::migrations() {
    static const QList<Migration> steps{
        // 1: accounts and sessions.
        Migration{{
            QStringLiteral(R"(CREATE TABLE accounts (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                name TEXT NOT NULL,
                email TEXT NOT NULL,
                email_key TEXT NOT NULL UNIQUE,
                phone TEXT,
                avatar TEXT,
                role TEXT NOT NULL DEFAULT 'client' CHECK (role IN ('client', 'admin')),
                credits INTEGER NOT NULL DEFAULT 0 CHECK (credits >= 0),
                credits_expiry TEXT,
                password_hash TEXT NOT NULL,
                created_at TEXT NOT NULL))"),
            QStringLiteral(R"(CREATE TABLE sessions (
                token_hash BLOB PRIMARY KEY,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                created_at TEXT NOT NULL,
                expires_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX sessions_by_account ON sessions(account_id)"),
        }},
        // 2: expired sessions are swept by their expiry.
        Migration{{
            QStringLiteral("CREATE INDEX sessions_by_expiry ON sessions(expires_at)"),
        }},
        // 3: the messaging domain.
        Migration{{
            // Every change of a balance, signed.
            QStringLiteral(R"(CREATE TABLE transactions (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                type TEXT NOT NULL CHECK (type IN ('topup', 'debit', 'admin_adjust')),
                credits INTEGER NOT NULL,
                note TEXT,
                amount_ar INTEGER,
                created_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX transactions_by_account ON transactions(account_id)"),
            // Numbers as sent (phone) and in their canonical form (phone_key), one per address
            // book.
            QStringLiteral(R"(CREATE TABLE contacts (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                phone TEXT NOT NULL,
                phone_key TEXT NOT NULL,
                created_at TEXT NOT NULL,
                UNIQUE (account_id, phone_key)))"),
            QStringLiteral("CREATE INDEX contacts_by_account ON contacts(account_id)"),
            QStringLiteral(R"(CREATE TABLE standard_messages (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                title TEXT NOT NULL,
                text TEXT NOT NULL,
                created_at TEXT NOT NULL,
                updated_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX standard_messages_by_account ON "
                           "standard_messages(account_id, updated_at)"),
            // A name is held by one account at most while it is pending or approved.
            QStringLiteral(R"(CREATE TABLE sender_names (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                name TEXT NOT NULL,
                name_key TEXT NOT NULL,
                status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
                reject_reason TEXT,
                reviewer_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,
                reviewed_at TEXT,
                created_at TEXT NOT NULL))"),
            QStringLiteral("CREATE UNIQUE INDEX sender_names_taken ON sender_names(name_key) WHERE "
                           "status <> 'rejected'"),
            QStringLiteral(
                "CREATE INDEX sender_names_by_account ON sender_names(account_id, status)"),
            QStringLiteral(
                "CREATE INDEX sender_names_by_status ON sender_names(status, created_at)"),
            // The outbound queue: a row is submitted once (submit_started_at is written first).
            // Thousands of rows go in per send: no AUTOINCREMENT (it writes sqlite_sequence on
            // each insert), the check is spelled with OR (an IN list builds a temporary table per
            // row), and the queue walks the ids forward instead of keeping an index of its own.
            QStringLiteral(R"(CREATE TABLE messages (
                id INTEGER PRIMARY KEY,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                to_phone TEXT NOT NULL,
                text TEXT NOT NULL,
                char_count INTEGER NOT NULL,
                segments INTEGER NOT NULL,
                status TEXT NOT NULL DEFAULT 'pending' CHECK (status = 'pending' OR status = 'sent'
                    OR status = 'delivered' OR status = 'failed' OR status = 'uncertain'),
                orange_status TEXT,
                sender_name TEXT,
                gateway_ref TEXT,
                submit_started_at TEXT,
                created_at TEXT NOT NULL,
                updated_at TEXT))"),
            QStringLiteral(
                "CREATE INDEX messages_by_account ON messages(account_id, created_at, id)"),
            QStringLiteral("CREATE INDEX messages_by_reference ON messages(gateway_ref) WHERE "
                           "gateway_ref IS NOT NULL"),
            // Counters kept as the statuses change, so the dashboards never count messages.
            QStringLiteral(R"(CREATE TABLE message_counters (
                account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
                total INTEGER NOT NULL DEFAULT 0,
                pending INTEGER NOT NULL DEFAULT 0,
                sent INTEGER NOT NULL DEFAULT 0,
                delivered INTEGER NOT NULL DEFAULT 0,
                failed INTEGER NOT NULL DEFAULT 0,
                uncertain INTEGER NOT NULL DEFAULT 0,
                segments INTEGER NOT NULL DEFAULT 0))"),
        }},
    };
    return steps;
}
