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
    };
    return steps;
}
