/*
 * Drives the server's credit top-up feature over HTTP: a client declares a payment transfer
 * against a credit pack, an administrator approves or rejects it, and the balance and transaction
 * history record the outcome. Each test slot gets a fresh ServerFixture from init, with a manual
 * clock at a fixed UTC instant, two registered clients and an admin token; cleanup destroys it, so
 * no state crosses tests. Private helpers wrap each route and return parsed replies or JSON
 * arrays, while setBalance writes the accounts table directly to stage balances the API cannot
 * produce. Data-driven slots pair a _data table of rows with the test method that fetches them.
 */
#include <QtTest>

#include "accounts/ledger.h"
#include "core/time_text.h"
#include "raw_http.h"
#include "server_fixture.h"
#include "topups/topups.h"

// Credit top-up over real HTTP: the declaration's refusals, the approval's arithmetic, decisions
// taken once, the moderation routes kept for administrators, the balance's history.
class TestTopups : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Rebuilt in every init and reset in cleanup; every helper dereferences it, so helpers only
    // work inside a test slot.
    std::unique_ptr<ServerFixture> fx;
    // Token of the client whose requests, balance and history the tests inspect; theirs belongs to
    // a second client, used to show that lists and history stay per account.
    QString mine;
    QString theirs;
    QString admin;
    // Read from /api/auth/me in init; used wherever the tests reach the database or ledger
    // directly instead of going through HTTP.
    qint64 myId = 0;
    qint64 smallPack = 0;  // 100 credits, 5 000 Ar, 30 days

    // An undefined transferId leaves the om_transfer_id key out entirely, which is how the
    // "absent" refusal row differs from the "empty" row that sends an empty string.
    static QByteArray declaration(qint64 pack, const QJsonValue& transferId) {
        QJsonObject body{{"credit_pack_id", pack}};
        if (!transferId.isUndefined()) body.insert(QStringLiteral("om_transfer_id"), transferId);
        return QJsonDocument(body).toJson();
    }
    // A pack of 0 means the small pack, so this helper cannot send a literal pack id of 0.
    HttpProbe::Reply declare(const QString& token, const QString& transferId, qint64 pack = 0) {
        return fx->probe->post(QStringLiteral("/api/topup/request"),
                               declaration(pack ? pack : smallPack, transferId), token);
    }
    // Declares and answers the new request's id (the client's newest).
    qint64 declared(const QString& token, const QString& transferId, qint64 pack = 0) {
        const auto reply = declare(token, transferId, pack);
        // A refusal only logs a warning and does not fail the test; callers that need a success
        // check the later decision or status instead.
        if (reply.status != 200) qWarning("declaration refused: %s", reply.body.constData());
        // Relies on the client's list being ordered newest first, so the first entry is the
        // request just made.
        return requests(token).first().toObject()["id"].toInteger();
    }
    // The client's own requests, as listed by the client route.
    QJsonArray requests(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/topup/requests"), token)
            .json()["topup_requests"]
            .toArray();
    }
    QJsonArray history(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/topup/history"), token)
            .json()["transactions"]
            .toArray();
    }
    // The status goes into the query string as given; moderationQueues shows the server accepts
    // only the exact lower-case states.
    QJsonArray queue(const QString& status) {
        return fx->probe->get(QStringLiteral("/api/admin/topups?status=") + status, admin)
            .json()["topups"]
            .toArray();
    }
    // Builds /api/admin/topups/<id>/<decision>; a null token means the admin token, and passing
    // another token lets a test try the route as someone else.
    HttpProbe::Reply decide(qint64 id, const char* decision, const QByteArray& body = "{}",
                            const QString& token = {}) {
        return fx->probe->post(
            QStringLiteral("/api/admin/topups/%1/%2").arg(id).arg(QLatin1String(decision)), body,
            token.isNull() ? admin : token);
    }
    QJsonObject me(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/auth/me"), token).json()["user"].toObject();
    }
    // Bypasses the API: std::nullopt stores SQL NULL (a null string QVariant), meaning no validity
    // date, and a set expiry is written with isoUtc, the same text the API returns.
    void setBalance(qint64 credits, const std::optional<QDateTime>& expiry) {
        fx->db().run(
            QStringLiteral("UPDATE accounts SET credits = ?, credits_expiry = ? WHERE id = ?"),
            {credits, expiry ? QVariant(isoUtc(*expiry)) : QVariant(QMetaType(QMetaType::QString)),
             myId});
    }

private Q_SLOTS:
    void init() {
        // Set before the server exists so every created_at and reviewed_at is predictable;
        // requestKeepsThePackAsItWas compares one exactly.
        clock.set(QDateTime(QDate(2026, 3, 2), QTime(9, 0), Qt::UTC));
        // The options hand the server the manual clock, so time only moves when a test calls
        // clock.advance.
        fx = std::make_unique<ServerFixture>(ServerFixture::defaults(),
                                             PlatformServer::Options{{}, {}, &clock, nullptr});
        // Each new client starts with 20 welcome credits, which later checks such as 20 + 100 rely
        // on.
        mine = fx->registerClient(QStringLiteral("mine@vantiro.test"));
        theirs = fx->registerClient(QStringLiteral("theirs@vantiro.test"));
        admin = fx->adminToken();
        myId = me(mine)["id"].toInteger();
        // The first listed pack; packsOnOfferByCredits shows the list is ordered by credits, so
        // this is the 100-credit pack.
        smallPack = fx->probe->get(QStringLiteral("/api/topup/packs"), mine)
                        .json()["credit_packs"][0]["id"]
                        .toInteger();
        // A missing pack would read as 0 through toInteger, so this stops the slot before any test
        // uses a bogus id.
        QVERIFY(smallPack > 0);
    }
    // Drops the server and its database so the next slot starts empty.
    void cleanup() { fx.reset(); }

    void packsOnOfferByCredits() {
        const auto reply = fx->probe->get(QStringLiteral("/api/topup/packs"), mine);
        QCOMPARE(reply.status, 200);
        QStringList figures;
        for (const QJsonValue& pack : reply.json()["credit_packs"].toArray())
            figures.append(QStringLiteral("%1/%2/%3")
                               .arg(pack["credits"].toInteger())
                               .arg(pack["amount_ar"].toInteger())
                               .arg(pack["validity_days"].toInteger()));
        // Each entry is credits/amount/validity in days, ascending by credits.
        QCOMPARE(figures, (QStringList{"100/5000/30", "500/22500/60", "1000/40000/90"}));
        // QJsonObject::keys returns sorted keys, so this comparison pins the exact key set of a
        // pack.
        QCOMPARE(
            reply.json()["credit_packs"][0].toObject().keys(),
            (QStringList{"active", "amount_ar", "created_at", "credits", "id", "validity_days"}));
        // A retired pack is no longer offered; a new one takes its place in the order.
        CreditPacks& packs = fx->server->topups().packs();
        packs.retire(smallPack);
        packs.add(250, 12000, 45);
        figures.clear();
        for (const QJsonValue& pack : fx->probe->get(QStringLiteral("/api/topup/packs"), mine)
                                          .json()["credit_packs"]
                                          .toArray())
            figures.append(QString::number(pack["credits"].toInteger()));
        // The 250-credit pack, added last, is listed first once the 100 pack is retired: order
        // follows credits, not insertion, and retired packs are left out.
        QCOMPARE(figures, (QStringList{"250", "500", "1000"}));
    }

    // Packs are named in the table because their ids only exist at run time, after the slot's own
    // setup.
    void declarationRefusals_data() {
        QTest::addColumn<QString>("pack");  // "small", "retired" or "unknown"
        QTest::addColumn<QJsonValue>("transferId");
        QTest::addColumn<int>("pendingBefore");  // the client's own pending requests
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString invalid = QStringLiteral("Trans Id invalide (ex : PP260804.1241.B82579)");
        const QString used = QStringLiteral("Ce Trans Id a déjà été utilisé");
        QTest::newRow("the receipt's form")
            << "small" << QJsonValue("PP260804.1241.B82579") << 0 << 200 << "";
        // Accepted: surrounding spaces are trimmed, and case is kept as typed (the test later
        // compares against the trimmed input).
        QTest::newRow("lower case, spaces around")
            << "small" << QJsonValue("  pp260804.1241.b82579 ") << 0 << 200 << "";
        // Accepted because the earlier request with this Trans Id was rejected during setup; only
        // pending or approved ones block reuse.
        QTest::newRow("a rejected request's Trans Id")
            << "small" << QJsonValue("RJ111111.2222.333333") << 0 << 200 << "";
        QTest::newRow("unknown pack")
            << "unknown" << QJsonValue("PP260804.1241.B82579") << 0 << 404 << "Forfait introuvable";
        QTest::newRow("retired pack")
            << "retired" << QJsonValue("PP260804.1241.B82579") << 0 << 404 << "Forfait introuvable";
        // Format refusals share one message; only the dot-separated shape is accepted.
        QTest::newRow("dashes") << "small" << QJsonValue("PP260804-1241-B82579") << 0 << 400
                                << invalid;
        QTest::newRow("one letter")
            << "small" << QJsonValue("P260804.1241.B82579") << 0 << 400 << invalid;
        QTest::newRow("a letter too many at the end")
            << "small" << QJsonValue("PP260804.1241.B825790") << 0 << 400 << invalid;
        QTest::newRow("empty") << "small" << QJsonValue("") << 0 << 400 << invalid;
        QTest::newRow("absent") << "small" << QJsonValue(QJsonValue::Undefined) << 0 << 400
                                << invalid;
        // Setup stored the upper-case TH999999.0000.PEND00 for the other client; sending it in
        // lower case still conflicts, so the duplicate check ignores case and crosses accounts.
        QTest::newRow("another account's pending, other case")
            << "small" << QJsonValue("th999999.0000.pend00") << 0 << 409 << used;
        QTest::newRow("its own approved")
            << "small" << QJsonValue("AP123456.7890.APPR00") << 0 << 409 << used;
        // The limit counts only the client's own pending requests: with 2 pending a third is
        // accepted, with 3 the declaration gets 429; the approved and rejected setup requests do
        // not count.
        QTest::newRow("two pending")
            << "small" << QJsonValue("PP260804.1241.B82579") << 2 << 200 << "";
        QTest::newRow("three pending") << "small" << QJsonValue("PP260804.1241.B82579") << 3 << 429
                                       << "Vous avez déjà 3 demandes en attente de vérification";
    }
    void declarationRefusals() {
        QFETCH(QString, pack);
        QFETCH(QJsonValue, transferId);
        QFETCH(int, pendingBefore);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Another account's pending request, the client's own approved and rejected ones.
        declared(theirs, QStringLiteral("TH999999.0000.PEND00"));
        QCOMPARE(decide(declared(mine, QStringLiteral("AP123456.7890.APPR00")), "approve").status,
                 200);
        QCOMPARE(decide(declared(mine, QStringLiteral("RJ111111.2222.333333")), "reject",
                        R"({"reason":"paiement non reçu"})")
                     .status,
                 200);
        for (int i = 0; i < pendingBefore; ++i)
            declared(mine, QStringLiteral("MP00000%1.0000.000000").arg(i));
        CreditPacks& packs = fx->server->topups().packs();
        // A throwaway pack is created and retired per row; 999 is taken as an id no pack has in a
        // fresh fixture.
        const qint64 retired = packs.add(10, 500, 1).id;
        packs.retire(retired);
        const qint64 packId = pack == QLatin1String("small")     ? smallPack
                              : pack == QLatin1String("retired") ? retired
                                                                 : 999;

        // Snapshot used to prove a refused declaration creates nothing.
        const QJsonArray before = requests(mine);
        const auto reply = fx->probe->post(QStringLiteral("/api/topup/request"),
                                           declaration(packId, transferId), mine);
        QCOMPARE(reply.status, status);
        // For success rows the expected error is the empty string.
        QCOMPARE(reply.error(), error);
        if (status != 200) {
            QCOMPARE(requests(mine), before);
            return;
        }
        // A successful declaration answers only a message and no id, which is why declared reads
        // the id back from the list.
        QCOMPARE(reply.json(),
                 (QJsonObject{{"message", QStringLiteral("Demande envoyée — en attente de "
                                                         "vérification par l’administration.")}}));
        const QJsonObject made = requests(mine).first().toObject();
        // The stored Trans Id is the input trimmed; with the lower-case row it stays lower case.
        QCOMPARE(made["om_transfer_id"].toString(), transferId.toString().trimmed());
        QCOMPARE(made["status"].toString(), QStringLiteral("pending"));
    }

    // The request keeps the pack's figures as they were and the account's phone; both lists give
    // the keys their readers read.
    void requestKeepsThePackAsItWas() {
        const qint64 id = declared(mine, QStringLiteral("PP260804.1241.B82579"));
        // Retired after the declaration, so the request must carry its own copy of credits and
        // price.
        fx->server->topups().packs().retire(smallPack);
        const QJsonObject mineNow = requests(mine).first().toObject();
        QCOMPARE(mineNow.keys(), (QStringList{"amount_ar", "created_at", "credits", "id", "note",
                                              "om_phone", "om_transfer_id", "status"}));
        QCOMPARE(mineNow["id"].toInteger(), id);
        QCOMPARE(mineNow["credits"].toInteger(), 100);
        QCOMPARE(mineNow["amount_ar"].toInteger(), 5000);
        // The phone comes from the account, not from the declaration body, which carries none.
        QCOMPARE(mineNow["om_phone"].toString(), me(mine)["phone"].toString());
        QVERIFY(!mineNow["om_phone"].toString().isEmpty());
        // Equal to the clock's start time because the clock has not moved since init.
        QCOMPARE(mineNow["created_at"].toString(), QStringLiteral("2026-03-02T09:00:00Z"));
        QCOMPARE(requests(theirs).size(), 0);
        const QJsonObject queued = queue(QStringLiteral("pending")).first().toObject();
        // The admin queue adds client_email, client_name and user_id to the fields the client
        // sees.
        QCOMPARE(queued.keys(),
                 (QStringList{"amount_ar", "client_email", "client_name", "created_at", "credits",
                              "id", "note", "om_phone", "om_transfer_id", "status", "user_id"}));
        QCOMPARE(queued["client_email"].toString(), QStringLiteral("mine@vantiro.test"));
        QCOMPARE(queued["user_id"].toInteger(), myId);
        // Approved after the pack was retired: the figures of the declaration.
        QCOMPARE(decide(id, "approve").status, 200);
        QCOMPARE(me(mine)["credits"].toInteger(), 20 + 100);
    }

    // Each row stages a balance, approves a 100-credit, 30-day pack, and lists the history rows
    // the approval adds.
    void approvalArithmetic_data() {
        QTest::addColumn<qint64>("credits");
        QTest::addColumn<int>("expiryDays");  // from now; 0 = no validity date
        QTest::addColumn<qint64>("expectedCredits");
        QTest::addColumn<int>("expectedExpiryDays");
        QTest::addColumn<QStringList>("rows");  // newest first: type credits note
        const QString topup =
            QStringLiteral("topup +100 Forfait 100 SMS — Trans Id PP260804.1241.B82579");
        // 40 credits valid 10 more days: 40 + 100 = 140, and validity becomes now + 30 (30 from
        // now, not 10 + 30 = 40).
        QTest::newRow("valid balance kept, validity extended")
            << qint64(40) << 10 << qint64(140) << 30 << QStringList{topup};
        // An expiry 45 days away beats now + 30, so it is kept.
        QTest::newRow("the later validity stays")
            << qint64(40) << 45 << qint64(140) << 45 << QStringList{topup};
        // Expired by a day: the 40 is removed first by an admin_adjust of -40, then +100 gives 100
        // valid 30 days; newest-first history puts the drop below the top-up.
        QTest::newRow("expired balance dropped first")
            << qint64(40) << -1 << qint64(100) << 30
            << QStringList{topup, QStringLiteral("admin_adjust -40 Crédits expirés")};
        // An expired zero balance produces no drop row, only the top-up.
        QTest::newRow("expired and empty: nothing to drop")
            << qint64(0) << -5 << qint64(100) << 30 << QStringList{topup};
        // A balance without a validity date keeps none after approval: 40 + 100 = 140 with null
        // expiry.
        QTest::newRow("no validity date: none after")
            << qint64(40) << 0 << qint64(140) << 0 << QStringList{topup};
    }
    void approvalArithmetic() {
        QFETCH(qint64, credits);
        QFETCH(int, expiryDays);
        QFETCH(qint64, expectedCredits);
        QFETCH(int, expectedExpiryDays);
        QFETCH(QStringList, rows);
        const qint64 id = declared(mine, QStringLiteral("PP260804.1241.B82579"));
        const QDateTime now = clock.now();
        // Staged after declaring so the declaration itself sees the normal fixture balance.
        setBalance(credits,
                   expiryDays ? std::optional<QDateTime>(now.addDays(expiryDays)) : std::nullopt);
        // Snapshot so only the rows added by the approval are examined.
        const QJsonArray before = history(mine);

        const auto reply = decide(id, "approve");
        QCOMPARE(reply.status, 200);
        const QJsonObject user = me(mine);
        QCOMPARE(user["credits"].toInteger(), expectedCredits);
        // A null expiry reads as an empty QString through toString, which the no-date row expects.
        QCOMPARE(user["credits_expiry"].toString(),
                 expectedExpiryDays ? isoUtc(now.addDays(expectedExpiryDays)) : QString());
        // The approval reply reports the same balance that /api/auth/me then shows.
        QCOMPARE(reply.json()["balance"].toObject(),
                 (QJsonObject{{"credits", expectedCredits},
                              {"credits_expiry", user["credits_expiry"]}}));
        QStringList added;
        const QJsonArray after = history(mine);
        // History is newest first, so the first (after − before) entries are the added ones; a +
        // is prefixed for non-negative amounts because negatives already print their minus sign.
        for (qsizetype i = 0; i < after.size() - before.size(); ++i)
            added.append(QStringLiteral("%1 %2%3 %4")
                             .arg(after[i]["type"].toString(), after[i]["credits"].toInteger() >= 0
                                                                   ? QStringLiteral("+")
                                                                   : QString())
                             .arg(after[i]["credits"].toInteger())
                             .arg(after[i]["note"].toString()));
        QCOMPARE(added, rows);
        // The newest added row is the top-up, and it carries the pack's price.
        QCOMPARE(after[0]["amount_ar"].toInteger(), 5000);
        const QJsonObject approved = queue(QStringLiteral("approved")).first().toObject();
        QCOMPARE(approved["id"].toInteger(), id);
        // Column 1 is reviewed_at, equal to now because the clock did not move during the
        // decision.
        QCOMPARE(fx->db()
                     .one(QStringLiteral("SELECT reviewer_id, reviewed_at FROM topup_requests "
                                         "WHERE id = ?"),
                          {id})
                     ->text(1),
                 isoUtc(now));
    }

    void decisionsAreTakenOnce_data() {
        // An empty first decision means nothing is declared, so the test targets an id that does
        // not exist.
        QTest::addColumn<QByteArray>("first");  // "approve", "reject" or "" (none: unknown id)
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString done = QStringLiteral("Cette demande a déjà été traitée");
        QTest::newRow("approve approved")
            << QByteArray("approve") << QByteArray("approve") << 409 << done;
        QTest::newRow("reject approved")
            << QByteArray("approve") << QByteArray("reject") << 409 << done;
        QTest::newRow("approve rejected")
            << QByteArray("reject") << QByteArray("approve") << 409 << done;
        QTest::newRow("reject rejected")
            << QByteArray("reject") << QByteArray("reject") << 409 << done;
        QTest::newRow("approve unknown")
            << QByteArray() << QByteArray("approve") << 404 << "Demande introuvable";
        QTest::newRow("reject unknown")
            << QByteArray() << QByteArray("reject") << 404 << "Demande introuvable";
    }
    void decisionsAreTakenOnce() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Not the id of any request in a fresh fixture, so with no first decision it yields 404.
        qint64 id = 4242;
        if (!first.isEmpty()) {
            id = declared(mine, QStringLiteral("PP260804.1241.B82579"));
            QCOMPARE(decide(id, first.constData()).status, 200);
        }
        // Snapshots prove the refused second decision changes neither balance nor history.
        const QJsonObject balance = me(mine);
        const QJsonArray rows = history(mine);
        const auto reply = decide(id, second.constData());
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        QCOMPARE(me(mine), balance);
        QCOMPARE(history(mine), rows);
    }

    void rejectionKeepsItsReason() {
        const qint64 id = declared(mine, QStringLiteral("PP260804.1241.B82579"));
        // The reason is stored trimmed, as the checks below show.
        QCOMPARE(
            decide(id, "reject", QStringLiteral(R"({"reason":"  paiement non reçu "})").toUtf8())
                .status,
            200);
        QCOMPARE(requests(mine).first()["note"].toString(), QStringLiteral("paiement non reçu"));
        QCOMPARE(requests(mine).first()["status"].toString(), QStringLiteral("rejected"));
        QCOMPARE(queue(QStringLiteral("rejected")).first()["note"].toString(),
                 QStringLiteral("paiement non reçu"));
        // A rejection leaves the 20 welcome credits untouched.
        QCOMPARE(me(mine)["credits"].toInteger(), 20);
        // An empty reason is allowed; one over 200 characters is not.
        const qint64 other = declared(mine, QStringLiteral("PP260804.1241.B82579"));
        // A 201-character reason is refused with 400 and the request stays pending, so the next
        // rejection of it still succeeds.
        QCOMPARE(decide(other, "reject",
                        QJsonDocument(QJsonObject{{"reason", QString(201, u'x')}}).toJson())
                     .status,
                 400);
        QCOMPARE(decide(other, "reject", R"({"reason":""})").status, 200);
        // An empty reason is stored as a null note rather than an empty string.
        QVERIFY(requests(mine).first()["note"].isNull());
    }

    void moderationQueues() {
        const qint64 first = declared(mine, QStringLiteral("AA000001.0000.000001"));
        // Moving the clock between declarations gives each request a distinct created_at for the
        // queue ordering below.
        clock.advance(60);
        const qint64 second = declared(theirs, QStringLiteral("AA000002.0000.000002"));
        clock.advance(60);
        const qint64 third = declared(mine, QStringLiteral("AA000003.0000.000003"));
        clock.advance(60);
        const qint64 fourth = declared(theirs, QStringLiteral("AA000004.0000.000004"));
        auto ids = [this](const QString& status) {
            QList<qint64> list;
            for (const QJsonValue& t : queue(status)) list.append(t["id"].toInteger());
            return list;
        };
        // The pending queue lists all clients' requests, oldest first.
        QCOMPARE(ids(QStringLiteral("pending")), (QList<qint64>{first, second, third, fourth}));
        auto pendingCounter = [this] {
            return fx->probe->get(QStringLiteral("/api/admin/stats"), admin)
                .json()["stats"]
                .toObject()["pending_topups"]
                .toInteger();
        };
        // The admin stats counter counts pending requests across every account.
        QCOMPARE(pendingCounter(), 4);
        for (qint64 id : {first, third}) QCOMPARE(decide(id, "approve").status, 200);
        QCOMPARE(decide(second, "reject").status, 200);
        QCOMPARE(pendingCounter(), 1);
        QCOMPARE(ids(QStringLiteral("pending")), QList<qint64>{fourth});
        // The approved queue lists third before first, the reverse of the pending order.
        QCOMPARE(ids(QStringLiteral("approved")), (QList<qint64>{third, first}));
        QCOMPARE(ids(QStringLiteral("rejected")), QList<qint64>{second});
        // Only the exact lower-case state names are accepted; empty, upper case, "all" and a
        // missing parameter all give 400.
        for (const char* status : {"", "PENDING", "all"}) {
            const auto reply = fx->probe->get(
                QStringLiteral("/api/admin/topups?status=") + QLatin1String(status), admin);
            QCOMPARE(reply.status, 400);
        }
        QCOMPARE(fx->probe->get(QStringLiteral("/api/admin/topups"), admin).status, 400);
    }

    void moderationIsForAdministrators_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("queue") << QByteArray("GET") << "/api/admin/topups?status=pending";
        // {id} is replaced in the test with a real pending request's id.
        QTest::newRow("approve") << QByteArray("POST") << "/api/admin/topups/{id}/approve";
        QTest::newRow("reject") << QByteArray("POST") << "/api/admin/topups/{id}/reject";
    }
    void moderationIsForAdministrators() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        const qint64 id = declared(mine, QStringLiteral("PP260804.1241.B82579"));
        path.replace(QStringLiteral("{id}"), QString::number(id));
        // Both client tokens are refused with 403, whether or not the request belongs to that
        // client.
        for (const QString& token : {mine, theirs}) {
            const auto reply = fx->probe->call(method, path, "{}", token);
            QCOMPARE(reply.status, 403);
            QCOMPARE(reply.error(), QStringLiteral("Accès réservé aux administrateurs"));
        }
        // Without any token the answer is 401, not 403.
        QCOMPARE(fx->probe->call(method, path, "{}").status, 401);
        // None of the refused calls touched the request or the balance.
        QCOMPARE(requests(mine).first()["status"].toString(), QStringLiteral("pending"));
        QCOMPARE(me(mine)["credits"].toInteger(), 20);
    }

    // Every change of the balance, newest first, at most 100: the welcome credits, an approved
    // top-up, a send.
    void historyExplainsTheBalance() {
        const QJsonArray start = history(mine);
        // A new account's history holds one row: the welcome credits, recorded as a topup of 20
        // with no price.
        QCOMPARE(start.size(), 1);
        QCOMPARE(start[0].toObject().keys(),
                 (QStringList{"amount_ar", "created_at", "credits", "id", "note", "type"}));
        QCOMPARE(start[0]["type"].toString(), QStringLiteral("topup"));
        QCOMPARE(start[0]["credits"].toInteger(), 20);
        QCOMPARE(start[0]["note"].toString(), QStringLiteral("Crédits de bienvenue"));
        QVERIFY(start[0]["amount_ar"].isNull());
        clock.advance(60);
        QCOMPARE(decide(declared(mine, QStringLiteral("PP260804.1241.B82579")), "approve").status,
                 200);
        clock.advance(60);
        // The send to two numbers adds a debit row, the newest entry.
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/sms/send"),
                            R"({"to":["0341234567","0321234567"],"text":"Bonjour"})", mine)
                     .status,
                 200);
        QStringList rows;
        qint64 sum = 0;
        for (const QJsonValue& row : history(mine)) {
            rows.append(row["type"].toString());
            sum += row["credits"].toInteger();
        }
        QCOMPARE(rows, (QStringList{"debit", "topup", "topup"}));
        // The history's credit amounts add up exactly to the current balance.
        QCOMPARE(sum, me(mine)["credits"].toInteger());
        // The other client's history still holds only its welcome row.
        QCOMPARE(history(theirs).size(), 1);

        Ledger& ledger = fx->server->context().ledger;
        // The ledger is driven directly to add 120 rows without going through HTTP.
        for (int i = 0; i < 120; ++i)
            ledger.change(myId, 1, Ledger::Kind::adminAdjust, QStringLiteral("n%1").arg(i));
        const QJsonArray cut = history(mine);
        QCOMPARE(cut.size(), 100);
        // Cut to the newest 100, so the last adjustment written, n119, comes first.
        QCOMPARE(cut[0]["note"].toString(), QStringLiteral("n119"));
    }

    // Fifty approvals of one request at once, from two administrators: credited once.
    void concurrentApprovalsCreditOnce() {
        const qint64 id = declared(mine, QStringLiteral("PP260804.1241.B82579"));
        const QString other = fx->registerClient(QStringLiteral("second-admin@vantiro.test"));
        // The second registered account is promoted to admin through SQL, so two distinct admin
        // tokens race.
        fx->db().run(QStringLiteral("UPDATE accounts SET role = 'admin' WHERE email = ?"),
                     {QStringLiteral("second-admin@vantiro.test")});
        const QMap<int, int> statuses =
            postAtOnce(fx->port, QStringLiteral("/api/admin/topups/%1/approve").arg(id),
                       QList<QByteArray>(50, "{}"), {admin, other});
        // Of 50 simultaneous approvals exactly one succeeds; the other 49 see the request already
        // handled.
        QCOMPARE(statuses, (QMap<int, int>{{200, 1}, {409, 49}}));
        QCOMPARE(me(mine)["credits"].toInteger(), 20 + 100);
        // The welcome row has a null amount_ar, so a count of 1 means exactly one priced top-up
        // was written.
        QCOMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM transactions WHERE "
                                                 "account_id = ? AND amount_ar IS NOT NULL"),
                                  {myId}),
                 1);
    }
};

// Runs the tests without a GUI application; the moc include supplies the Q_OBJECT code for a class
// defined in this .cpp.
QTEST_GUILESS_MAIN(TestTopups)
#include "tst_topups.moc"
