// The schema, one numbered step at a time. Append a step; never edit one that has shipped.
#include <QDateTime>
#include <QRandomGenerator>
#include <QUrl>

#include "storage/database.h"

namespace {

// Messages sent before step 5 named their parts in one reference: "<bind>:<id>,<id>…" (ids
// percent-encoded) on an operator's link, "SIM-…" on the simulated one. Their parts become rows,
// for the messages whose receipt is still awaited (sent within the last three days); the older
// ones leave the in-flight figure.
void migrateAwaitedReferences(Database& db) {
    const QString cutoff = QDateTime::currentDateTimeUtc().addDays(-3).toString(Qt::ISODate);
    for (const Row& row : db.all(QStringLiteral(
             "SELECT id, account_id, gateway_ref, COALESCE(updated_at, created_at) FROM messages "
             "WHERE status = 'sent'"))) {
        const QString reference = row.text(2);
        if (reference.isEmpty() || row.text(3) < cutoff) {
            db.run(QStringLiteral("UPDATE message_counters SET sent = sent - 1, unreported = "
                                  "unreported + 1 WHERE account_id = ?"),
                   {row.integer(1)});
            continue;
        }
        QString route = QStringLiteral("simulated");
        QStringList ids{reference};
        if (!reference.startsWith(QLatin1String("SIM-"))) {
            const qsizetype colon = reference.indexOf(u':');
            route = reference.left(colon);
            ids.clear();
            for (const QString& id : reference.mid(colon + 1).split(u','))
                ids.append(QString::fromLatin1(QByteArray::fromPercentEncoding(id.toLatin1())));
        }
        const qint64 token = qint64(QRandomGenerator::global()->generate64() >> 1) | 1;
        db.run(QStringLiteral("UPDATE messages SET submit_token = ? WHERE id = ?"),
               {token, row.integer(0)});
        for (int part = 0; part < ids.size(); ++part)
            db.run(QStringLiteral(
                       "INSERT INTO message_parts (route, operator_id, message_id, token, part, "
                       "last, accepted_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                   {route, ids[part], row.integer(0), token, part, part == ids.size() - 1 ? 1 : 0,
                    row.text(3)});
    }
}

// The parts an operator took, under its ids, while their receipts are awaited, and the receipts
// for parts not known yet (their acceptance is still on its way): the same on both engines.
QStringList receiptTables() {
    return {
        QStringLiteral(R"(CREATE TABLE message_parts (
                route TEXT NOT NULL,
                operator_id TEXT NOT NULL,
                message_id INTEGER NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
                token INTEGER NOT NULL,
                part INTEGER NOT NULL,
                last INTEGER NOT NULL,
                accepted_at TEXT NOT NULL,
                PRIMARY KEY (route, operator_id)))"),
        QStringLiteral("CREATE INDEX message_parts_by_message ON message_parts(message_id)"),
        QStringLiteral("CREATE INDEX message_parts_by_time ON message_parts(route, accepted_at)"),
        QStringLiteral(R"(CREATE TABLE early_receipts (
                id INTEGER PRIMARY KEY,
                route TEXT NOT NULL,
                operator_id TEXT NOT NULL,
                outcome TEXT NOT NULL,
                stat TEXT NOT NULL,
                received_at TEXT NOT NULL))"),
        QStringLiteral("CREATE INDEX early_receipts_by_part ON early_receipts(route, operator_id)"),
        QStringLiteral("CREATE INDEX early_receipts_by_time ON early_receipts(received_at)"),
    };
}

}  // namespace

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
        // 4: credit packs and top-up requests.
        Migration{{
            // The packs on offer; a retired pack (active 0) is no longer offered and stays for the
            // requests that name it.
            QStringLiteral(R"(CREATE TABLE credit_packs (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                credits INTEGER NOT NULL CHECK (credits > 0),
                amount_ar INTEGER NOT NULL CHECK (amount_ar > 0),
                validity_days INTEGER NOT NULL CHECK (validity_days > 0),
                active INTEGER NOT NULL DEFAULT 1 CHECK (active IN (0, 1)),
                created_at TEXT NOT NULL))"),
            QStringLiteral(
                R"(INSERT INTO credit_packs (credits, amount_ar, validity_days, created_at)
                VALUES (100, 5000, 30, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
                       (500, 22500, 60, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
                       (1000, 40000, 90, strftime('%Y-%m-%dT%H:%M:%SZ', 'now')))"),
            // A declared Orange Money payment. The pack's figures are copied as they were when it
            // was declared. A Trans Id (its case-folded key) is carried by one request at most
            // while that request is pending or approved.
            QStringLiteral(R"(CREATE TABLE topup_requests (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                credit_pack_id INTEGER REFERENCES credit_packs(id) ON DELETE SET NULL,
                credits INTEGER NOT NULL,
                amount_ar INTEGER NOT NULL,
                validity_days INTEGER NOT NULL,
                status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
                om_transfer_id TEXT NOT NULL,
                om_transfer_key TEXT NOT NULL,
                om_phone TEXT,
                note TEXT,
                reviewer_id INTEGER REFERENCES accounts(id) ON DELETE SET NULL,
                reviewed_at TEXT,
                created_at TEXT NOT NULL))"),
            QStringLiteral("CREATE UNIQUE INDEX topup_requests_transfer_taken ON "
                           "topup_requests(om_transfer_key) WHERE status <> 'rejected'"),
            QStringLiteral(
                "CREATE INDEX topup_requests_by_account ON topup_requests(account_id, status)"),
            // The moderation queue and the pending count of the administrators' counters.
            QStringLiteral(
                "CREATE INDEX topup_requests_by_status ON topup_requests(status, created_at)"),
            // An account's movements newest first, without sorting them all.
            QStringLiteral("DROP INDEX transactions_by_account"),
            QStringLiteral("CREATE INDEX transactions_by_account ON "
                           "transactions(account_id, created_at, id)"),
            // Until now the credits given at registration had no row: every other change of a
            // balance has one, so what the rows do not explain is that first grant.
            QStringLiteral(R"(INSERT INTO transactions (account_id, type, credits, note, created_at)
                SELECT a.id, 'topup', a.credits - COALESCE(t.total, 0), 'Crédits de bienvenue', a.created_at
                FROM accounts a
                LEFT JOIN (SELECT account_id, SUM(credits) AS total FROM transactions
                           GROUP BY account_id) t ON t.account_id = a.id
                WHERE a.credits - COALESCE(t.total, 0) > 0)"),
        }},
        // 5: a queue that nothing in memory holds, and books that outlive their accounts.
        Migration{
            QStringList{
                // Message ids are never given twice (AUTOINCREMENT): an operator's late answer
                // about a removed account's message cannot name a new one. `route` is the
                // gateway's route chosen at the send; a hand-over writes its time and a token of
                // its own, which every answer about it must carry. Waiting rows have an index of
                // their own: routes take them in order, and a route that cannot send does not
                // hold up the others.
                QStringLiteral(R"(CREATE TABLE messages_v5 (
                    id INTEGER PRIMARY KEY AUTOINCREMENT,
                    account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                    to_phone TEXT NOT NULL,
                    text TEXT NOT NULL,
                    char_count INTEGER NOT NULL,
                    segments INTEGER NOT NULL,
                    status TEXT NOT NULL DEFAULT 'pending' CHECK (status = 'pending' OR status = 'sent'
                        OR status = 'delivered' OR status = 'failed' OR status = 'uncertain'),
                    orange_status TEXT,
                    sender_name TEXT,
                    route TEXT,
                    gateway_ref TEXT,
                    submit_token INTEGER,
                    submit_started_at TEXT,
                    created_at TEXT NOT NULL,
                    updated_at TEXT))"),
                QStringLiteral(
                    R"(INSERT INTO messages_v5 (id, account_id, to_phone, text, char_count, segments,
                        status, orange_status, sender_name, gateway_ref, submit_started_at,
                        created_at, updated_at)
                    SELECT id, account_id, to_phone, text, char_count, segments, status,
                        orange_status, sender_name, gateway_ref, submit_started_at, created_at,
                        updated_at FROM messages)"),
                QStringLiteral("DROP TABLE messages"),
                QStringLiteral("ALTER TABLE messages_v5 RENAME TO messages"),
                QStringLiteral(
                    "CREATE INDEX messages_by_account ON messages(account_id, created_at, id)"),
                QStringLiteral("CREATE INDEX messages_waiting ON messages(route, id) WHERE "
                               "status = 'pending' AND submit_started_at IS NULL"),
            } + receiptTables() +
                QStringList{
                    // Sent messages whose receipt is no longer awaited, out of the in-flight
                    // figure.
                    QStringLiteral("ALTER TABLE message_counters ADD COLUMN unreported INTEGER NOT "
                                   "NULL DEFAULT 0"),
                    // The ledger is kept when its account goes (the books need it; the account's
                    // name, e-mail and phone go with the account). Refunds were written as debits.
                    QStringLiteral(R"(CREATE TABLE transactions_v5 (
                    id INTEGER PRIMARY KEY AUTOINCREMENT,
                    account_id INTEGER NOT NULL,
                    type TEXT NOT NULL,
                    credits INTEGER NOT NULL,
                    note TEXT,
                    amount_ar INTEGER,
                    created_at TEXT NOT NULL))"),
                    QStringLiteral(
                        R"(INSERT INTO transactions_v5 (id, account_id, type, credits, note,
                        amount_ar, created_at)
                    SELECT id, account_id,
                        CASE WHEN type = 'debit' AND credits > 0 THEN 'refund' ELSE type END,
                        credits, note, amount_ar, created_at FROM transactions)"),
                    QStringLiteral("DROP TABLE transactions"),
                    QStringLiteral("ALTER TABLE transactions_v5 RENAME TO transactions"),
                    QStringLiteral("CREATE INDEX transactions_by_account ON "
                                   "transactions(account_id, created_at, id)"),
                    // Trans Ids of removed accounts' requests stay taken.
                    QStringLiteral(R"(CREATE TABLE retired_transfers (
                    om_transfer_key TEXT PRIMARY KEY,
                    retired_at TEXT NOT NULL))"),
                },
            // Receipts awaited by messages sent before: their parts as rows.
            [](Database& db) { migrateAwaitedReferences(db); },
            // PostgreSQL changes its tables in place: its ids were never given twice.
            QStringList{
                QStringLiteral("ALTER TABLE messages ADD COLUMN route TEXT"),
                QStringLiteral("ALTER TABLE messages ADD COLUMN submit_token INTEGER"),
                QStringLiteral("DROP INDEX messages_by_reference"),
                QStringLiteral("CREATE INDEX messages_waiting ON messages(route, id) WHERE "
                               "status = 'pending' AND submit_started_at IS NULL"),
            } + receiptTables() +
                QStringList{
                    QStringLiteral("ALTER TABLE message_counters ADD COLUMN unreported INTEGER NOT "
                                   "NULL DEFAULT 0"),
                    QStringLiteral(
                        "ALTER TABLE transactions DROP CONSTRAINT transactions_account_id_fkey"),
                    QStringLiteral(
                        "ALTER TABLE transactions DROP CONSTRAINT transactions_type_check"),
                    QStringLiteral(
                        "UPDATE transactions SET type = 'refund' WHERE type = 'debit' AND "
                        "credits > 0"),
                    QStringLiteral(R"(CREATE TABLE retired_transfers (
                    om_transfer_key TEXT PRIMARY KEY,
                    retired_at TEXT NOT NULL))"),
                },
        },
        // 6: figures per Madagascar day (UTC+3) for the activity charts (DailyCounters).
        Migration{{
            // Per account: messages created that day, and how many of them are now delivered or
            // failed.
            QStringLiteral(R"(CREATE TABLE message_daily (
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                day TEXT NOT NULL,
                sent INTEGER NOT NULL DEFAULT 0,
                delivered INTEGER NOT NULL DEFAULT 0,
                failed INTEGER NOT NULL DEFAULT 0,
                PRIMARY KEY (account_id, day)))"),
            // The whole platform, without an account key: it keeps its history when an account
            // goes. Credits sold are the approved top-ups, on the day of their approval.
            QStringLiteral(R"(CREATE TABLE platform_daily (
                day TEXT PRIMARY KEY,
                sent INTEGER NOT NULL DEFAULT 0,
                delivered INTEGER NOT NULL DEFAULT 0,
                failed INTEGER NOT NULL DEFAULT 0,
                credits_sold INTEGER NOT NULL DEFAULT 0))"),
            // The messages and approvals already there.
            QStringLiteral(R"(INSERT INTO message_daily (account_id, day, sent, delivered, failed)
                SELECT account_id, date(created_at, '+3 hours'), COUNT(*),
                       SUM(CASE WHEN status = 'delivered' THEN 1 ELSE 0 END),
                       SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END)
                FROM messages GROUP BY account_id, date(created_at, '+3 hours'))"),
            QStringLiteral(R"(INSERT INTO platform_daily (day, sent, delivered, failed)
                SELECT day, SUM(sent), SUM(delivered), SUM(failed) FROM message_daily GROUP BY day)"),
            QStringLiteral(R"(INSERT INTO platform_daily (day, credits_sold)
                SELECT date(reviewed_at, '+3 hours'), SUM(credits) FROM topup_requests
                WHERE status = 'approved' AND reviewed_at IS NOT NULL
                GROUP BY date(reviewed_at, '+3 hours')
                ON CONFLICT (day) DO UPDATE SET credits_sold = excluded.credits_sold)"),
        }},
        // 7: several instances on one PostgreSQL database.
        Migration{
            {
                // The instance that handed a message over: when it is gone, whatever it wrote
                // without an answer is uncertain, and nothing else.
                QStringLiteral("ALTER TABLE messages ADD COLUMN handed_by INTEGER"),
                // Attempts counted by the throttles, shared by the instances.
                QStringLiteral(R"(CREATE TABLE throttle_events (
                    scope TEXT NOT NULL,
                    key TEXT NOT NULL,
                    at_ms INTEGER NOT NULL))"),
                QStringLiteral(
                    "CREATE INDEX throttle_events_by_key ON throttle_events(scope, key, at_ms)"),
                QStringLiteral("CREATE INDEX throttle_events_by_time ON throttle_events(at_ms)"),
                // Realtime events too large for a notification: the instances told their id
                // read them here.
                QStringLiteral(R"(CREATE TABLE realtime_events (
                    id INTEGER PRIMARY KEY,
                    body TEXT NOT NULL,
                    created_at TEXT NOT NULL))"),
                // When an event merged for the whole platform ("admin:stats") last went out.
                QStringLiteral(R"(CREATE TABLE cluster_ticks (
                    name TEXT PRIMARY KEY,
                    at_ms INTEGER NOT NULL))"),
            },
            // The throttles' attempts may be lost in a crash: on PostgreSQL, no write-ahead log
            // for them.
            [](Database& db) {
                if (db.isPostgres())
                    db.run(QStringLiteral("ALTER TABLE throttle_events SET UNLOGGED"));
            },
        },
        // 8: replies from the handsets, and the numbers that asked to hear no more (per account).
        Migration{{
            QStringLiteral(R"(CREATE TABLE opt_outs (
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                phone TEXT NOT NULL,
                reason TEXT NOT NULL CHECK (reason = 'stop' OR reason = 'manual'),
                created_at TEXT NOT NULL,
                PRIMARY KEY (account_id, phone)))"),
            // A reply belongs to an account, or to none (administrators see those). `message_id`
            // is the message it answers.
            QStringLiteral(R"(CREATE TABLE replies (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER REFERENCES accounts(id) ON DELETE CASCADE,
                message_id INTEGER REFERENCES messages(id) ON DELETE SET NULL,
                from_phone TEXT NOT NULL,
                to_address TEXT NOT NULL,
                route TEXT NOT NULL,
                text TEXT NOT NULL,
                received_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX replies_by_account ON replies(account_id, id)"),
            QStringLiteral(
                "CREATE INDEX replies_unattributed ON replies(id) WHERE account_id IS NULL"),
            // The parts of concatenated replies while the others are awaited.
            QStringLiteral(R"(CREATE TABLE reply_parts (
                route TEXT NOT NULL,
                from_phone TEXT NOT NULL,
                to_address TEXT NOT NULL,
                reference INTEGER NOT NULL,
                total INTEGER NOT NULL,
                part INTEGER NOT NULL,
                text TEXT NOT NULL,
                received_at TEXT NOT NULL,
                PRIMARY KEY (route, from_phone, to_address, reference, total, part)))"),
            QStringLiteral("CREATE INDEX reply_parts_by_time ON reply_parts(received_at)"),
            // What came lately, so a centre's redelivery is stored once.
            QStringLiteral(R"(CREATE TABLE inbound_seen (
                fingerprint TEXT PRIMARY KEY,
                received_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX inbound_seen_by_time ON inbound_seen(received_at)"),
            QStringLiteral(R"(CREATE TABLE reply_counters (
                account_id INTEGER PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
                total INTEGER NOT NULL DEFAULT 0,
                unread INTEGER NOT NULL DEFAULT 0))"),
            // Per Madagascar day, the whole platform: replies, those no account owns, opt-outs.
            QStringLiteral(R"(CREATE TABLE reply_daily (
                day TEXT PRIMARY KEY,
                replies INTEGER NOT NULL DEFAULT 0,
                unattributed INTEGER NOT NULL DEFAULT 0,
                opt_outs INTEGER NOT NULL DEFAULT 0))"),
            // A reply finds the message most recently handed over to its number.
            QStringLiteral("CREATE INDEX messages_by_recipient ON messages(to_phone, "
                           "submit_started_at)"),
        }},
        // 9: campaigns (every send, now or at a chosen time) and their kept counters.
        Migration{{
            // One row per send. A scheduled one waits as "scheduled" until its time, then is
            // "sending" while its messages are in the queue and "done" once none waits; a cancelled
            // one is "cancelled". The counters follow its messages' statuses (Campaigns), so a
            // campaign's progress is never counted over the messages.
            QStringLiteral(R"(CREATE TABLE campaigns (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                account_id INTEGER NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
                text TEXT NOT NULL,
                sender_name TEXT,
                send_at TEXT,
                status TEXT NOT NULL CHECK (status IN ('scheduled', 'sending', 'done', 'cancelled')),
                recipients INTEGER NOT NULL,
                segments INTEGER NOT NULL,
                pending INTEGER NOT NULL DEFAULT 0,
                sent INTEGER NOT NULL DEFAULT 0,
                delivered INTEGER NOT NULL DEFAULT 0,
                failed INTEGER NOT NULL DEFAULT 0,
                uncertain INTEGER NOT NULL DEFAULT 0,
                opted_out INTEGER NOT NULL DEFAULT 0,
                created_at TEXT NOT NULL,
                started_at TEXT))"),
            QStringLiteral(
                "CREATE INDEX campaigns_by_account ON campaigns(account_id, created_at, id)"),
            QStringLiteral("CREATE INDEX campaigns_scheduled ON campaigns(account_id, send_at, id) "
                           "WHERE send_at IS NOT NULL"),
            QStringLiteral(
                "CREATE INDEX campaigns_due ON campaigns(send_at) WHERE status = 'scheduled'"),
            // A scheduled send's messages as charged (each recipient's text resolved), until it
            // starts.
            QStringLiteral(R"(CREATE TABLE scheduled_recipients (
                campaign_id INTEGER NOT NULL REFERENCES campaigns(id) ON DELETE CASCADE,
                position INTEGER NOT NULL,
                to_phone TEXT NOT NULL,
                text TEXT NOT NULL,
                char_count INTEGER NOT NULL,
                segments INTEGER NOT NULL,
                PRIMARY KEY (campaign_id, position)))"),
            // The campaign of a message (none for messages sent before campaigns). No foreign
            // key: both go with their account, and a key would make each campaign's removal
            // walk the messages.
            QStringLiteral("ALTER TABLE messages ADD COLUMN batch_id INTEGER"),
        }},
        // 10: a reply looks for the message last handed over to its number; messages still
        // waiting have no hand-over time, so they stay out of that index and a send's inserts
        // do not pay for it (the hand-over adds the row when it writes the time).
        Migration{{
            QStringLiteral("DROP INDEX messages_by_recipient"),
            QStringLiteral("CREATE INDEX messages_by_recipient ON messages(to_phone, "
                           "submit_started_at) WHERE submit_started_at IS NOT NULL"),
        }},
        // 11: what tells an operator's redelivery from the same words sent again (the link
        // session a message came on, its number there, and how far each session's answers were
        // certainly read), and the replies that could not be stored, kept as they came.
        Migration{{
            QStringLiteral(
                "ALTER TABLE inbound_seen ADD COLUMN link_session TEXT NOT NULL DEFAULT ''"),
            QStringLiteral(
                "ALTER TABLE inbound_seen ADD COLUMN link_number INTEGER NOT NULL DEFAULT 0"),
            QStringLiteral(R"(CREATE TABLE inbound_sessions (
                link_session TEXT PRIMARY KEY,
                answers_read INTEGER NOT NULL,
                updated_at TEXT NOT NULL))"),
            QStringLiteral("CREATE INDEX inbound_sessions_by_time ON inbound_sessions(updated_at)"),
            // Octets where a text could hold what no column of text takes (a NUL on PostgreSQL).
            QStringLiteral(R"(CREATE TABLE reply_quarantine (
                id INTEGER PRIMARY KEY AUTOINCREMENT,
                route TEXT NOT NULL,
                from_address BLOB NOT NULL,
                to_address BLOB NOT NULL,
                text BLOB NOT NULL,
                reference INTEGER NOT NULL,
                total INTEGER NOT NULL,
                part INTEGER NOT NULL,
                fingerprint TEXT NOT NULL,
                error TEXT NOT NULL,
                attempts INTEGER NOT NULL,
                received_at TEXT NOT NULL))"),
        }},
    };
    return steps;
}

const QStringList& Database::tableOrder() {
    // Parents before the tables that refer to them.
    static const QStringList order{
        QStringLiteral("accounts"),          QStringLiteral("sessions"),
        QStringLiteral("transactions"),      QStringLiteral("contacts"),
        QStringLiteral("standard_messages"), QStringLiteral("sender_names"),
        QStringLiteral("credit_packs"),      QStringLiteral("topup_requests"),
        QStringLiteral("messages"),          QStringLiteral("message_counters"),
        QStringLiteral("message_parts"),     QStringLiteral("early_receipts"),
        QStringLiteral("retired_transfers"), QStringLiteral("message_daily"),
        QStringLiteral("platform_daily"),    QStringLiteral("throttle_events"),
        QStringLiteral("realtime_events"),   QStringLiteral("cluster_ticks"),
        QStringLiteral("opt_outs"),          QStringLiteral("replies"),
        QStringLiteral("reply_parts"),       QStringLiteral("inbound_seen"),
        QStringLiteral("reply_counters"),    QStringLiteral("reply_daily"),
        QStringLiteral("campaigns"),         QStringLiteral("scheduled_recipients"),
        QStringLiteral("inbound_sessions"),  QStringLiteral("reply_quarantine"),
    };
    return order;
}
