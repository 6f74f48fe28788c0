/*
 * Exercises the administration HTTP routes end to end, together with the Socket.IO events they
 * push to reference clients. Before each test function and each data row, init builds a fresh
 * ServerFixture around a GatewayDouble, takes an administrator token, registers two clients and
 * resolves all three ids through /api/auth/me; cleanup tears everything down in reverse order. The
 * helpers send requests through the fixture's HTTP probe with the administrator token by default,
 * read balances straight from the database, and sign in reference sockets whose recorded lines
 * payloads filters by socket label and event. Data-driven slots pair a _data table with a test
 * that swaps placeholder ids into paths and bodies before calling.
 */
#include <QtTest>

#include "accounts/accounts.h"
#include "core/domain_error.h"
#include "gateway_double.h"
#include "node_peer.h"
#include "server_fixture.h"

// The administration routes over real HTTP, and what they push to reference Socket.IO clients:
// who may call them, the rules on roles, credits, edits and removals, sender moderation and the
// merged "admin:stats".
class TestAdmin : public QObject {
    Q_OBJECT

    std::unique_ptr<GatewayDouble> gateway;
    std::unique_ptr<ServerFixture> fx;
    // Handed to signInReferenceClient by listen; every line it records stays in its lines list,
    // which payloads and find search afterwards.
    std::unique_ptr<NodePeer> sockets;
    QString admin;
    QString client;
    QString other;
    // Filled by init through idOf and zero until then; statsEventsAreMerged refreshes only
    // clientId after replacing the fixture.
    qint64 adminId = 0;
    qint64 clientId = 0;
    qint64 otherId = 0;

    // Reads user.id from the /api/auth/me reply. A rejected token gives a reply without that
    // object, and toInteger then falls back to 0, which the check at the end of init catches.
    qint64 idOf(const QString& token) {
        return fx->probe->get(QStringLiteral("/api/auth/me"), token)
            .json()["user"]
            .toObject()["id"]
            .toInteger();
    }
    // GET and DELETE go out without a body, every other method with the serialized body. An empty
    // token falls back to the administrator's, so no unauthenticated request can go through here;
    // accessMatrix calls the probe directly for that case.
    HttpProbe::Reply call(const QByteArray& method, const QString& path,
                          const QJsonObject& body = {}, const QString& token = {}) {
        return fx->probe->call(
            method, path,
            method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson(),
            token.isEmpty() ? admin : token);
    }
    // The client asks for a sender name through the client route. The new id comes from the
    // reply's sender object, and is 0 if that object is missing.
    qint64 requestSender(const QString& token, const QString& name) {
        return fx->probe
            ->post(QStringLiteral("/api/senders"),
                   QJsonDocument(QJsonObject{{"name", name}}).toJson(), token)
            .json()["sender"]
            .toObject()["id"]
            .toInteger();
    }
    // Fetches the whole stats object as the administrator on every call and returns one counter,
    // which is undefined if the key is absent.
    QJsonValue stat(const QString& name) {
        return call("GET", QStringLiteral("/api/admin/stats")).json()["stats"].toObject()[name];
    }
    // Reads the balance from the accounts table, bypassing HTTP. It dereferences the row that one
    // returns, so the account must still exist.
    qint64 credits(qint64 id) {
        return fx->db()
            .one(QStringLiteral("SELECT credits FROM accounts WHERE id = ?"), {id})
            ->integer(0);
    }
    // A reference Socket.IO client `id` signed in with `token`.
    void listen(const QString& id, const QString& token) {
        signInReferenceClient(sockets, fx->port, id, token);
    }
    // Scans every line recorded so far and keeps, in arrival order, the payloads whose socket
    // label and event both match. Lines arrive asynchronously, so callers wrap it in QTRY macros
    // to poll.
    QList<QJsonObject> payloads(const QString& socket, const QString& event) const {
        QList<QJsonObject> seen;
        for (const QJsonObject& line : sockets->lines)
            if (line["id"] == socket && line["event"] == event)
                seen.append(line["payload"].toObject());
        return seen;
    }

private Q_SLOTS:
    void init() {
        // Created first because the fixture's options receive its raw pointer, and the server then
        // submits outgoing messages to this double.
        gateway = std::make_unique<GatewayDouble>();
        fx = std::make_unique<ServerFixture>(
            ServerFixture::defaults(), PlatformServer::Options{{}, {}, nullptr, gateway.get()});
        admin = fx->adminToken();
        // The first client is registered before the second. Lists sorted newest first therefore
        // put the second client at index 0, which readersKeys, searchFilters and listsArePaged
        // rely on.
        client = fx->registerClient(QStringLiteral("client@vantiro.test"));
        other = fx->registerClient(QStringLiteral("other@vantiro.test"));
        adminId = idOf(admin);
        clientId = idOf(client);
        otherId = idOf(other);
        // A zero here means /api/auth/me refused one of the tokens the fixture just issued.
        QVERIFY(adminId > 0 && clientId > 0 && otherId > 0);
    }
    void cleanup() {
        // Runs in the reverse order of creation: sockets close before the server, and the fixture,
        // which was built with gateway.get(), goes before the gateway.
        sockets.reset();
        fx.reset();
        gateway.reset();
    }

    // Every administration route: 401 without a token, 403 to a client, served to an
    // administrator.
    void accessMatrix_data() {
        // Each row holds a method, a path with {client} or {sender} placeholders, a body and the
        // success status. Every row gets its own fixture from init, so rows that delete the client
        // or the sender do not affect later rows.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("served");
        const QString user = QStringLiteral("/api/admin/users/{client}");
        QTest::newRow("stats") << QByteArray("GET") << "/api/admin/stats" << QJsonObject{} << 200;
        QTest::newRow("clients") << QByteArray("GET") << "/api/admin/users?q=cli" << QJsonObject{}
                                 << 200;
        QTest::newRow("admins") << QByteArray("GET") << "/api/admin/admins" << QJsonObject{} << 200;
        QTest::newRow("role") << QByteArray("PATCH") << user + "/role"
                              << QJsonObject{{"role", "admin"}} << 200;
        QTest::newRow("credits") << QByteArray("POST") << user + "/credits"
                                 << QJsonObject{{"credits", 5}, {"note", "Geste"}} << 200;
        QTest::newRow("edit") << QByteArray("PUT") << user
                              << QJsonObject{{"name", "Rado"},
                                             {"email", "rado@vantiro.test"},
                                             {"phone", "0341234567"}}
                              << 200;
        QTest::newRow("remove") << QByteArray("DELETE") << user << QJsonObject{} << 200;
        QTest::newRow("senders") << QByteArray("GET") << "/api/admin/senders?status=pending"
                                 << QJsonObject{} << 200;
        // Expects 201 rather than 200 because this route creates a sender. The string "{client}"
        // in user_id is replaced by the numeric id inside the test.
        QTest::newRow("add sender")
            << QByteArray("POST") << "/api/admin/senders"
            << QJsonObject{{"user_id", "{client}"}, {"name", "Soa Shop"}} << 201;
        QTest::newRow("approve") << QByteArray("POST") << "/api/admin/senders/{sender}/approve"
                                 << QJsonObject{} << 200;
        QTest::newRow("reject") << QByteArray("POST") << "/api/admin/senders/{sender}/reject"
                                << QJsonObject{{"reason", "Marque"}} << 200;
        QTest::newRow("rename sender") << QByteArray("PUT") << "/api/admin/senders/{sender}"
                                       << QJsonObject{{"name", "Tana Shop"}} << 200;
        QTest::newRow("remove sender")
            << QByteArray("DELETE") << "/api/admin/senders/{sender}" << QJsonObject{} << 200;
    }
    void accessMatrix() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, served);
        // A pending sender is requested in every row so the sender routes have a real target. Rows
        // that never reach those routes simply leave it unused.
        const qint64 sender = requestSender(client, QStringLiteral("Promo Tana"));
        path.replace(QStringLiteral("{client}"), QString::number(clientId));
        path.replace(QStringLiteral("{sender}"), QString::number(sender));
        // user_id has to reach the server as a number, so the placeholder string is overwritten
        // with clientId.
        if (body.contains(QStringLiteral("user_id"))) body[QStringLiteral("user_id")] = clientId;
        const QByteArray json =
            method == "GET" || method == "DELETE" ? QByteArray() : QJsonDocument(body).toJson();
        // Order matters: the two refused calls must change nothing, so the administrator's call
        // that follows still finds the client and the sender. An empty token reaches the probe
        // here, unlike with call.
        QCOMPARE(fx->probe->call(method, path, json, {}).status, 401);
        const auto refused = fx->probe->call(method, path, json, client);
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.error(), QStringLiteral("Accès réservé aux administrateurs"));
        const auto reply = fx->probe->call(method, path, json, admin);
        // Prints the reply body when the status differs, which shows the server's error.
        QVERIFY2(reply.status == served, reply.body.constData());
    }

    // The credit grant happens first so that total_credits is checked against a balance that has
    // actually moved.
    void readersKeys() {
        call("POST", QStringLiteral("/api/admin/users/%1/credits").arg(clientId),
             {{"credits", 20}, {"note", "Bienvenue"}});
        const QJsonObject stats =
            call("GET", QStringLiteral("/api/admin/stats")).json()["stats"].toObject();
        // QJsonObject keeps its keys sorted, so this list is alphabetical. The check pins the
        // exact set of counters, not the order in which the server wrote them.
        QCOMPARE(stats.keys(), (QStringList{"clients", "delivered", "messages", "opt_outs_today",
                                            "pending_senders", "pending_topups", "replies_today",
                                            "total_credits"}));
        // Only the two registered clients are counted; the fixture's administrator is not.
        QCOMPARE(stats["clients"].toInteger(), 2);
        // The expected total is computed from the database, so it includes the 20 credits granted
        // above as well as whatever the fixture started the accounts with.
        QCOMPARE(stats["total_credits"].toInteger(), credits(clientId) + credits(otherId));

        const QJsonArray clients =
            call("GET", QStringLiteral("/api/admin/users")).json()["users"].toArray();
        // The administrator is absent from the users list too: it holds exactly the two clients.
        QCOMPARE(clients.size(), 2);
        const QJsonObject newest = clients[0].toObject();
        QCOMPARE(newest["email"].toString(), QStringLiteral("other@vantiro.test"));
        // active is compared with the integer 1, so a boolean true would fail this check.
        QCOMPARE(newest["active"], QJsonValue(1));
        // Pins every field of a user row in sorted order. A field added to or dropped from the
        // route's output breaks this line.
        QCOMPARE(newest.keys(), (QStringList{"active", "created_at", "credits", "credits_expiry",
                                             "email", "id", "name", "phone", "role"}));
        const QJsonArray admins =
            call("GET", QStringLiteral("/api/admin/admins")).json()["admins"].toArray();
        QCOMPARE(admins.size(), 1);
        QCOMPARE(admins[0].toObject()["id"].toInteger(), adminId);
    }

    void searchFilters_data() {
        // Expected emails are listed newest first. In the "phone" row both accounts are expected
        // to match the number. The "%" row shows that a percent sign is matched literally rather
        // than as a SQL wildcard, and the "CLIENT@" and lower-case name rows show that matching
        // ignores case.
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("emails");
        QTest::newRow("none") << "" << QStringList{"other@vantiro.test", "client@vantiro.test"};
        QTest::newRow("e-mail, other case") << "CLIENT@" << QStringList{"client@vantiro.test"};
        QTest::newRow("phone") << "0340000000"
                               << QStringList{"other@vantiro.test", "client@vantiro.test"};
        QTest::newRow("name") << "hery" << QStringList{"client@vantiro.test"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
        QTest::newRow("SQL wildcard") << "%" << QStringList{};
    }
    void searchFilters() {
        QFETCH(QString, query);
        QFETCH(QStringList, emails);
        // The edit gives the client the name and phone number the searches look for, and keeps its
        // email unchanged.
        QCOMPARE(call("PUT", QStringLiteral("/api/admin/users/%1").arg(clientId),
                      {{"name", "Hery Rakoto"},
                       {"email", "client@vantiro.test"},
                       {"phone", "0340000000"}})
                     .status,
                 200);
        const QJsonArray users =
            call("GET", QStringLiteral("/api/admin/users?q=") + QUrl::toPercentEncoding(query))
                .json()["users"]
                .toArray();
        QStringList found;
        for (const QJsonValue& user : users) found.append(user["email"].toString());
        QCOMPARE(found, emails);
    }

    // Every list answers a bounded page: the newest first, "limit" between 1 and 2 000.
    void listsArePaged_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("size");
        QTest::newRow("clients, one") << "/api/admin/users?limit=1"
                                      << "users" << 200 << 1;
        QTest::newRow("clients, searched, one") << "/api/admin/users?q=vantiro&limit=1"
                                                << "users" << 200 << 1;
        QTest::newRow("senders, one") << "/api/admin/senders?status=all&limit=1"
                                      << "senders" << 200 << 1;
        QTest::newRow("topups, default") << "/api/admin/topups?status=pending"
                                         << "topups" << 200 << 0;
        // 0 and 2001 sit just outside the accepted range of 1 to 2 000, and "x" is not a number.
        // All three are refused with the same message.
        QTest::newRow("zero") << "/api/admin/admins?limit=0"
                              << "admins" << 400 << 0;
        QTest::newRow("above the maximum") << "/api/admin/users?limit=2001"
                                           << "users" << 400 << 0;
        QTest::newRow("not a number") << "/api/admin/senders?status=all&limit=x"
                                      << "senders" << 400 << 0;
    }
    void listsArePaged() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QFETCH(int, status);
        QFETCH(int, size);
        // Two senders from two accounts, the second requested last, so the senders page of one
        // must show "Second".
        requestSender(client, QStringLiteral("Premier"));
        requestSender(other, QStringLiteral("Second"));
        const auto reply = call("GET", path);
        QCOMPARE(reply.status, status);
        // Refused rows stop after checking the message, since there is no list to inspect.
        if (status != 200) {
            QCOMPARE(reply.error(), QStringLiteral("Paramètre limit invalide"));
            return;
        }
        const QJsonArray list = reply.json()[key].toArray();
        QCOMPARE(list.size(), size);
        if (key == QLatin1String("users"))
            QCOMPARE(list[0]["email"].toString(), QStringLiteral("other@vantiro.test"));
        if (key == QLatin1String("senders"))
            QCOMPARE(list[0]["name"].toString(), QStringLiteral("Second"));
    }

    void roles_data() {
        // target is "client", "admin" or a literal account id, with 9999 expected not to exist. An
        // empty error means the reply carries no error message.
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("promote a client") << "client"
                                          << "admin" << 200 << "";
        QTest::newRow("unknown role")
            << "client"
            << "owner" << 400 << "Le rôle doit être « client » ou « admin »";
        QTest::newRow("oneself") << "admin"
                                 << "client" << 409
                                 << "Vous ne pouvez pas retirer votre propre rôle";
        QTest::newRow("unknown account") << "9999"
                                         << "admin" << 404 << "Compte introuvable";
    }
    void roles() {
        QFETCH(QString, target);
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(QString, error);
        // Maps the symbolic target to the id that goes into the path.
        const qint64 id = target == QLatin1String("client")  ? clientId
                          : target == QLatin1String("admin") ? adminId
                                                             : target.toLongLong();
        const auto reply =
            call("PATCH", QStringLiteral("/api/admin/users/%1/role").arg(id), {{"role", role}});
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        // Counting administrators afterwards shows that only the successful promotion changed a
        // role: 2 after it, still 1 after every refused row.
        const qint64 admins =
            call("GET", QStringLiteral("/api/admin/admins")).json()["admins"].toArray().size();
        QCOMPARE(admins, status == 200 ? 2 : 1);
    }

    // Counted in the same transaction as the change, so two administrators demoting each other
    // at once cannot leave none.
    void theLastAdministratorStays() {
        // An acting account that exists only in memory, with an id different from the target's,
        // drives the accounts service directly with no HTTP in between. The expected message is
        // therefore the last-administrator rule, not the self-demotion refusal that roles checks.
        Account gone;
        gone.id = 999;
        gone.role = QStringLiteral("admin");
        try {
            // Demotes the fixture's administrator, the only one there is, so setRole has to throw
            // a DomainError.
            fx->server->context().accounts.setRole(gone, adminId, QStringLiteral("client"));
            QFAIL("the last administrator was demoted");
        } catch (const DomainError& e) {
            QCOMPARE(e.message, QStringLiteral("Impossible de retirer le dernier administrateur"));
        }
        // The administrator can still call an admin route, so the refused demotion left its role
        // in place.
        QCOMPARE(call("GET", QStringLiteral("/api/admin/stats")).status, 200);
    }

    // A promoted client's open socket hears the administrators' events at once; demoted, it
    // stops hearing them.
    void roleChangesMoveOpenSockets() {
        // The socket signs in while its account is still a client, so the test checks that the
        // promotion reaches a connection that is already open.
        listen(QStringLiteral("client"), client);
        call("PATCH", QStringLiteral("/api/admin/users/%1/role").arg(clientId),
             {{"role", "admin"}});
        // Emits straight through the hub, so this checks room membership rather than any route.
        fx->server->hub().emitToAdmins(QStringLiteral("admin:new-topup"), QJsonObject{{"id", 1}});
        QTRY_COMPARE_WITH_TIMEOUT(payloads("client", "admin:new-topup").size(), 1, 10000);
        call("PATCH", QStringLiteral("/api/admin/users/%1/role").arg(clientId),
             {{"role", "client"}});
        // A fresh administrator socket receives the second event. Once it has arrived, the
        // client's count still at 1 shows that the demoted socket missed that event.
        listen(QStringLiteral("admin"), admin);
        fx->server->hub().emitToAdmins(QStringLiteral("admin:new-topup"), QJsonObject{{"id", 2}});
        QTRY_COMPARE_WITH_TIMEOUT(payloads("admin", "admin:new-topup").size(), 1, 10000);
        QCOMPARE(payloads("client", "admin:new-topup").size(), 1);
    }

    void creditAdjustments_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // An empty error in a row means only the status is checked, because the test compares the
        // message only when one is given.
        const QString notZero = QStringLiteral("L’ajustement doit être un entier non nul");
        QTest::newRow("added, with a note")
            << QJsonObject{{"credits", 50}, {"note", "Geste commercial"}} << 200 << "";
        // The placeholders are replaced in the test by minus the current balance. With a balance
        // of 20, "{minus all}" sends -20 and expects 0, and "{minus all - 1}" sends -21 and is
        // refused.
        QTest::newRow("taken back to zero") << QJsonObject{{"credits", "{minus all}"}} << 200 << "";
        QTest::newRow("below zero") << QJsonObject{{"credits", "{minus all - 1}"}} << 400
                                    << "Le solde ne peut pas devenir négatif";
        QTest::newRow("zero") << QJsonObject{{"credits", 0}} << 400 << notZero;
        QTest::newRow("a fraction") << QJsonObject{{"credits", 1.5}} << 400 << "";
        // The string "5" is refused just like 1.5: the adjustment must be a JSON integer.
        QTest::newRow("a string") << QJsonObject{{"credits", "5"}} << 400 << "";
        QTest::newRow("missing") << QJsonObject{{"note", "x"}} << 400 << "";
    }
    void creditAdjustments() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        listen(QStringLiteral("client"), client);
        listen(QStringLiteral("other"), other);
        const qint64 before = credits(clientId);
        // The balance must be positive, otherwise "{minus all}" would send 0 and fall into the
        // zero case.
        QVERIFY(before > 0);
        if (body["credits"] == QLatin1String("{minus all}")) body["credits"] = -before;
        if (body["credits"] == QLatin1String("{minus all - 1}")) body["credits"] = -before - 1;
        const auto reply =
            call("POST", QStringLiteral("/api/admin/users/%1/credits").arg(clientId), body);
        QCOMPARE(reply.status, status);
        if (!error.isEmpty()) QCOMPARE(reply.error(), error);
        // Only admin_adjust rows are selected, so ledger entries of other types do not count here.
        const auto rows = fx->db().all(
            QStringLiteral("SELECT credits, note FROM transactions WHERE account_id = ? AND type "
                           "= 'admin_adjust'"),
            {clientId});
        // A refused adjustment must leave both the balance and the ledger untouched.
        if (status != 200) {
            QCOMPARE(credits(clientId), before);
            QVERIFY(rows.isEmpty());
            return;
        }
        const qint64 delta = body["credits"].toInteger();
        QCOMPARE(reply.json()["credits"].toInteger(), before + delta);
        QCOMPARE(credits(clientId), before + delta);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].integer(0), delta);
        // The note is compared with body["note"].toString(), which is empty in rows that send no
        // note.
        QCOMPARE(rows[0].text(1), body["note"].toString());
        // The balance pushed to the owner's socket has to equal the new balance. The second
        // client's socket, checked below, must hear nothing.
        QTRY_COMPARE_WITH_TIMEOUT(payloads("client", "credits:update").size(), 1, 10000);
        QCOMPARE(payloads("client", "credits:update")[0]["credits"].toInteger(), before + delta);
        QCOMPARE(payloads("other", "credits:update").size(), 0);
    }

    // Credits an administrator gives can be used: the validity runs at least the welcome
    // validity (30 days) from now, and credits whose validity had passed go first. Credits taken
    // leave the validity alone.
    void givenCreditsAreUsable_data() {
        QTest::addColumn<int>("validityDays");  // from now; 0: none
        QTest::addColumn<qint64>("delta");
        QTest::addColumn<qint64>("credits");  // after
        QTest::addColumn<int>("expiryDays");  // from now, after; 0: none
        // Worked rows, each starting from 20 credits. With expired credits the 20 are dropped and
        // +50 leaves 50. With no validity, or one ending in 2 days, 20 + 50 = 70 and the validity
        // becomes 30 days. A 60-day validity stays at 60 days. A withdrawal of 5 from an expired
        // 20 leaves 15 and keeps the expiry at minus 1 day.
        QTest::newRow("expired") << -1 << qint64(50) << qint64(50) << 30;
        QTest::newRow("no validity") << 0 << qint64(50) << qint64(70) << 30;
        QTest::newRow("ends in 2 days") << 2 << qint64(50) << qint64(70) << 30;
        QTest::newRow("ends in 60 days") << 60 << qint64(50) << qint64(70) << 60;
        QTest::newRow("taken from an expired balance") << -1 << qint64(-5) << qint64(15) << -1;
    }
    void givenCreditsAreUsable() {
        QFETCH(int, validityDays);
        QFETCH(qint64, delta);
        QFETCH(qint64, credits);
        QFETCH(int, expiryDays);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Sets the starting state directly in the database. A validityDays of 0 writes a null
        // string, which SQL stores as NULL, meaning no validity.
        fx->db().run(QStringLiteral("UPDATE accounts SET credits = 20, credits_expiry = ? WHERE "
                                    "id = ?"),
                     {validityDays == 0 ? QVariant(QMetaType(QMetaType::QString))
                                        : QVariant(now.addDays(validityDays).toString(Qt::ISODate)),
                      clientId});
        QCOMPARE(call("POST", QStringLiteral("/api/admin/users/%1/credits").arg(clientId),
                      QJsonObject{{"credits", delta}})
                     .status,
                 200);
        const auto row = fx->db().one(
            QStringLiteral("SELECT credits, credits_expiry FROM accounts WHERE id = ?"),
            {clientId});
        QCOMPARE(row->integer(0), credits);
        const QDateTime expiry = QDateTime::fromString(row->text(1), Qt::ISODate);
        // Allows 120 seconds either way between the test's clock reading and the moment the server
        // stamped the expiry.
        QVERIFY2(qAbs(now.addDays(expiryDays).secsTo(expiry)) < 120, qPrintable(row->text(1)));
        // For grants, a send by the client must be accepted, which shows the credits can be spent.
        // The withdrawal row skips this because its balance stays expired.
        if (delta > 0)
            QCOMPARE(fx->probe
                         ->post(QStringLiteral("/api/sms/send"),
                                R"({"to":["0341111111"],"text":"Bonjour"})", client)
                         .status,
                     200);
    }

    void edits_data() {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // The name is sent with spaces around it and read back trimmed. The email's mixed case is
        // kept as sent, and the edit does not invalidate the client's token.
        QTest::newRow("all fields") << QJsonObject{{"name", " Rado "},
                                                   {"email", "Rado@Vantiro.test"},
                                                   {"phone", "0341234567"}}
                                    << 200 << "";
        // The second client's email is given in capitals and still counts as taken, so the
        // uniqueness check ignores case.
        QTest::newRow("taken e-mail, other case")
            << QJsonObject{{"name", "Rado"}, {"email", "OTHER@vantiro.test"}} << 409
            << "Cet email est déjà utilisé";
        QTest::newRow("short password")
            << QJsonObject{{"name", "Rado"},
                           {"email", "client@vantiro.test"},
                           {"password", "12345"}}
            << 400 << "Le mot de passe doit contenir au moins 6 caractères";
        // A name made only of whitespace counts as missing.
        QTest::newRow("no name") << QJsonObject{{"name", " "}, {"email", "client@vantiro.test"}}
                                 << 400 << "Le nom est obligatoire";
    }
    void edits() {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        const auto reply = call("PUT", QStringLiteral("/api/admin/users/%1").arg(clientId), body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
        // Reads the account back through the client's own token. On refusal the email must still
        // be the original one.
        const QJsonObject me =
            fx->probe->get(QStringLiteral("/api/auth/me"), client).json()["user"].toObject();
        QCOMPARE(me["email"].toString(), status == 200 ? QStringLiteral("Rado@Vantiro.test")
                                                       : QStringLiteral("client@vantiro.test"));
        if (status == 200) QCOMPARE(me["name"].toString(), QStringLiteral("Rado"));
    }

    // A new password ends the account's sessions and their sockets; the new one signs in.
    void newPasswordEndsTheSessions() {
        // The socket is opened before the change so the test can observe the server closing it.
        listen(QStringLiteral("client"), client);
        QCOMPARE(
            call("PUT", QStringLiteral("/api/admin/users/%1").arg(clientId),
                 {{"name", "Client"}, {"email", "client@vantiro.test"}, {"password", "nouveau-42"}})
                .status,
            200);
        // The old token is refused as soon as the edit returns, while the socket's disconnect
        // arrives asynchronously and is polled for.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), client).status, 401);
        QTRY_VERIFY_WITH_TIMEOUT(
            sockets->find(QStringLiteral("disconnect"), {{"id", "client"}}).has_value(), 10000);
        QVERIFY(!fx->signIn(QStringLiteral("client@vantiro.test"), QStringLiteral("nouveau-42"))
                     .isEmpty());
        // Only the edited account's sessions end; the administrator's token still works.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), admin).status, 200);
    }

    // Removing an account takes its data but its ledger (kept for the books) and leaves its
    // payments' Trans Ids taken; it closes its socket, and a delivery report that comes back later
    // for one of its messages is dropped without a trace.
    void removal() {
        // Deleting one's own account is refused before anything is set up, so this check needs no
        // data.
        const auto self = call("DELETE", QStringLiteral("/api/admin/users/%1").arg(adminId));
        QCOMPARE(self.status, 409);
        QCOMPARE(self.error(), QStringLiteral("Vous ne pouvez pas supprimer votre propre compte"));

        // The gateway accepts the submission, so the message reaches status "sent" and stays open
        // for a delivery report later in the test.
        gateway->answer = GatewayDouble::Answer::accept;
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/sms/send"),
                            QJsonDocument(
                                QJsonObject{{"to", QJsonArray{"0341111111"}}, {"text", "Bonjour"}})
                                .toJson(),
                            client)
                     .status,
                 200);
        QTRY_COMPARE(gateway->submissions.size(), 1);
        const qint64 messageId = gateway->submissions[0].messageId;
        QTRY_COMPARE(
            fx->db()
                .one(QStringLiteral("SELECT status FROM messages WHERE id = ?"), {messageId})
                ->text(0),
            QStringLiteral("sent"));
        requestSender(client, QStringLiteral("Promo Tana"));
        // A paid pack (approved) and a declared one (pending).
        const auto declare = [this](const QString& token, const char* transferId) {
            return fx->probe->post(
                QStringLiteral("/api/topup/request"),
                QJsonDocument(QJsonObject{{"credit_pack_id", 1}, {"om_transfer_id", transferId}})
                    .toJson(),
                token);
        };
        // Declares a top-up and approves it, which writes a ledger entry, then declares a second
        // one that stays pending.
        QCOMPARE(declare(client, "PP260804.1241.B82579").status, 200);
        // The highest id is the request just declared, since no other top-up exists in this
        // fixture.
        const qint64 paid = fx->db().integer(QStringLiteral("SELECT MAX(id) FROM topup_requests"));
        QCOMPARE(call("POST", QStringLiteral("/api/admin/topups/%1/approve").arg(paid)).status,
                 200);
        QCOMPARE(declare(client, "PP260804.1242.C11111").status, 200);
        // Counted after the approval, so the number includes the ledger entries that the paid pack
        // created.
        const qint64 ledgerRows = fx->db().integer(
            QStringLiteral("SELECT COUNT(*) FROM transactions WHERE account_id = ?"), {clientId});
        listen(QStringLiteral("client"), client);
        listen(QStringLiteral("other"), other);

        // The sockets are signed in just before the deletion so the client's disconnect can be
        // told apart from the second client's open connection.
        QCOMPARE(call("DELETE", QStringLiteral("/api/admin/users/%1").arg(clientId)).status, 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            sockets->find(QStringLiteral("disconnect"), {{"id", "client"}}).has_value(), 10000);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), client).status, 401);
        // Each listed table must hold no row for the removed account.
        for (const char* table : {"messages", "sender_names", "contacts", "topup_requests"})
            QCOMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE account_id = ?")
                                          .arg(QLatin1String(table)),
                                      {clientId}),
                     0);
        // The ledger keeps exactly as many rows as before the removal.
        QCOMPARE(fx->db().integer(
                     QStringLiteral("SELECT COUNT(*) FROM transactions WHERE account_id = ?"),
                     {clientId}),
                 ledgerRows);
        // A second deletion answers 404 because the account no longer exists.
        QCOMPARE(call("DELETE", QStringLiteral("/api/admin/users/%1").arg(clientId)).status, 404);
        // Both Trans Ids stay taken for another account. The first is retried in lower case, which
        // shows the check ignores case.
        for (const char* transferId : {"pp260804.1241.b82579", "PP260804.1242.C11111"}) {
            const auto again = declare(other, transferId);
            QCOMPARE(again.status, 409);
            QCOMPARE(again.error(), QStringLiteral("Ce Trans Id a déjà été utilisé"));
        }

        // A delivery report for the removed account's message arrives late. The checks below show
        // it changed nothing: the second client's session and socket are intact, and the messages
        // counter stays at 0.
        gateway->report(gateway->submissions[0], true);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), other).status, 200);
        QCOMPARE(stat(QStringLiteral("messages")), QJsonValue(0));
        QVERIFY(sockets->find(QStringLiteral("disconnect"), {{"id", "other"}}) == std::nullopt);
    }

    // Each moderation step reaches the owner's socket with its event and no other client's.
    void moderationEvents_data() {
        // The expected payloads leave out id, which the test adds once the sender exists. An empty
        // event marks the add row, which checks the client's sender list instead of an event.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QJsonObject>("payload");
        const QString one = QStringLiteral("/api/admin/senders/{id}");
        QTest::newRow("approve") << QByteArray("POST") << one + "/approve" << QJsonObject{}
                                 << "sender:status"
                                 << QJsonObject{{"name", "Promo Tana"},
                                                {"status", "approved"},
                                                {"reason", QJsonValue::Null}};
        // The reason is sent with spaces around it and arrives trimmed. Without a reason, or on
        // approval, reason is JSON null rather than absent.
        QTest::newRow("reject with a reason")
            << QByteArray("POST") << one + "/reject" << QJsonObject{{"reason", " Marque déposée "}}
            << "sender:status"
            << QJsonObject{{"name", "Promo Tana"},
                           {"status", "rejected"},
                           {"reason", QStringLiteral("Marque déposée")}};
        QTest::newRow("reject without a reason")
            << QByteArray("POST") << one + "/reject" << QJsonObject{} << "sender:status"
            << QJsonObject{
                   {"name", "Promo Tana"}, {"status", "rejected"}, {"reason", QJsonValue::Null}};
        QTest::newRow("rename") << QByteArray("PUT") << one << QJsonObject{{"name", "Tana Promo"}}
                                << "sender:updated" << QJsonObject{{"name", "Tana Promo"}};
        // The deletion event carries the name the sender had before removal.
        QTest::newRow("delete") << QByteArray("DELETE") << one << QJsonObject{} << "sender:deleted"
                                << QJsonObject{{"name", "Promo Tana"}};
        QTest::newRow("add for the client")
            << QByteArray("POST") << "/api/admin/senders"
            << QJsonObject{{"user_id", "{client}"}, {"name", "Soa Shop"}} << "" << QJsonObject{};
    }
    void moderationEvents() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(QString, event);
        QFETCH(QJsonObject, payload);
        // All three sockets sign in before the sender request, so each of them can hear the whole
        // sequence.
        listen(QStringLiteral("client"), client);
        listen(QStringLiteral("other"), other);
        listen(QStringLiteral("admin"), admin);
        const qint64 id = requestSender(client, QStringLiteral("Promo Tana"));
        // Waiting for the administrators' notice of the new request confirms the admin socket is
        // receiving before the moderation step runs.
        QTRY_COMPARE_WITH_TIMEOUT(payloads("admin", "admin:new-sender").size(), 1, 10000);
        path.replace(QStringLiteral("{id}"), QString::number(id));
        if (body.contains(QStringLiteral("user_id"))) body[QStringLiteral("user_id")] = clientId;
        const auto reply = call(method, path, body);
        // Any 2xx status is accepted, since the add route answers 201 and the others 200.
        QVERIFY2(reply.status / 100 == 2, reply.body.constData());
        if (!event.isEmpty()) {
            payload[QStringLiteral("id")] = id;
            QTRY_COMPARE_WITH_TIMEOUT(payloads("client", event).size(), 1, 10000);
            // The whole payload is compared, so an extra or missing field fails the test.
            QCOMPARE(payloads("client", event)[0], payload);
        } else {
            const QJsonArray mine =
                fx->probe->get(QStringLiteral("/api/senders"), client).json()["senders"].toArray();
            // After the add, the client owns its own pending request plus the new sender. The new
            // one comes first and is already approved.
            QCOMPARE(mine.size(), 2);
            QCOMPARE(mine[0]["name"].toString(), QStringLiteral("Soa Shop"));
            QCOMPARE(mine[0]["status"].toString(), QStringLiteral("approved"));
        }
        // The administrators' counters follow; the other client hears nothing of it.
        QTRY_VERIFY_WITH_TIMEOUT(payloads("admin", "admin:stats").size() >= 1, 10000);
        for (const char* name :
             {"sender:status", "sender:updated", "sender:deleted", "admin:stats"})
            QCOMPARE(payloads("other", name).size(), 0);
    }

    void moderationRules_data() {
        // The {approved} sender belongs to the second client and the {pending} one to the first
        // client, both set up in the test.
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString decided = QStringLiteral("Cette demande a déjà été traitée");
        QTest::newRow("approve twice")
            << QByteArray("POST") << "/api/admin/senders/{approved}/approve" << QJsonObject{} << 409
            << decided;
        QTest::newRow("reject an approved one")
            << QByteArray("POST") << "/api/admin/senders/{approved}/reject" << QJsonObject{} << 409
            << decided;
        QTest::newRow("long reason") << QByteArray("POST") << "/api/admin/senders/{pending}/reject"
                                     << QJsonObject{{"reason", QString(201, u'x')}} << 400
                                     << "Le motif ne doit pas dépasser 200 caractères";
        QTest::newRow("rename: naming rule")
            << QByteArray("PUT") << "/api/admin/senders/{approved}" << QJsonObject{{"name", "a-b"}}
            << 400
            << "Le nom d’expéditeur doit faire 3 à 11 caractères (lettres, chiffres, espaces)";
        // "PROMO TANA" collides, ignoring case, with the first client's pending request, so a name
        // still under review already counts as taken.
        QTest::newRow("rename: taken by another")
            << QByteArray("PUT") << "/api/admin/senders/{approved}"
            << QJsonObject{{"name", "PROMO TANA"}} << 409 << "Ce nom d’expéditeur est déjà pris";
        // user_id is replaced by the administrator's id. The target of an add has to be a client,
        // so this row expects 404.
        QTest::newRow("add: not a client")
            << QByteArray("POST") << "/api/admin/senders"
            << QJsonObject{{"user_id", "{admin}"}, {"name", "Officiel"}} << 404
            << "Client introuvable";
        QTest::newRow("unknown status") << QByteArray("GET") << "/api/admin/senders?status=old"
                                        << QJsonObject{} << 400 << "Statut inconnu : old";
        QTest::newRow("unknown id") << QByteArray("DELETE") << "/api/admin/senders/9999"
                                    << QJsonObject{} << 404 << "Nom d’expéditeur introuvable";
    }
    void moderationRules() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        // One approved sender owned by the second client and one pending sender owned by the first
        // client give every row a target in a known state.
        const qint64 approved = requestSender(other, QStringLiteral("Chez Hery"));
        QCOMPARE(call("POST", QStringLiteral("/api/admin/senders/%1/approve").arg(approved)).status,
                 200);
        const qint64 pending = requestSender(client, QStringLiteral("Promo Tana"));
        path.replace(QStringLiteral("{approved}"), QString::number(approved));
        path.replace(QStringLiteral("{pending}"), QString::number(pending));
        // Only the "add: not a client" row carries user_id, and it is pointed at the
        // administrator.
        if (body.contains(QStringLiteral("user_id"))) body[QStringLiteral("user_id")] = adminId;
        const auto reply = call(method, path, body);
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.error(), error);
    }

    // Three requests are made in a known order and two of them approved. Each status filter then
    // has to list its senders newest first: pending gives [second], approved gives [third, first],
    // all gives [third, second, first].
    void reviewOrder() {
        const qint64 first = requestSender(client, QStringLiteral("Premier"));
        const qint64 second = requestSender(other, QStringLiteral("Second"));
        const qint64 third = requestSender(client, QStringLiteral("Troisieme"));
        call("POST", QStringLiteral("/api/admin/senders/%1/approve").arg(first));
        call("POST", QStringLiteral("/api/admin/senders/%1/approve").arg(third));
        const auto ids = [this](const QString& status) {
            QList<qint64> list;
            for (const QJsonValue& sender :
                 call("GET", QStringLiteral("/api/admin/senders?status=") + status)
                     .json()["senders"]
                     .toArray())
                list.append(sender["id"].toInteger());
            return list;
        };
        QCOMPARE(ids(QStringLiteral("pending")), QList<qint64>{second});
        QCOMPARE(ids(QStringLiteral("approved")), (QList<qint64>{third, first}));
        QCOMPARE(ids(QStringLiteral("all")), (QList<qint64>{third, second, first}));
        const QJsonObject one = call("GET", QStringLiteral("/api/admin/senders?status=pending"))
                                    .json()["senders"][0]
                                    .toObject();
        // Pending rows carry their owner's email, here the second client's.
        QCOMPARE(one["client_email"].toString(), QStringLiteral("other@vantiro.test"));
        QCOMPARE(stat(QStringLiteral("pending_senders")), QJsonValue(1));
    }

    // A campaign of 10 000 messages moves 20 000 statuses; the administrators get at most one
    // "admin:stats" a second of it, plus the first.
    void statsEventsAreMerged() {
        // Replaces the fixture built by init with one that has no sending rate. The old server is
        // destroyed on assignment, while the gateway double is reused.
        ServerSettings settings = ServerFixture::defaults();
        settings.smsRate = 0;  // as fast as the gateway takes them
        fx = std::make_unique<ServerFixture>(
            settings, PlatformServer::Options{{}, {}, nullptr, gateway.get()});
        admin = fx->adminToken();
        client = fx->registerClient(QStringLiteral("client@vantiro.test"));
        clientId = idOf(client);
        // The balance is set directly so the 10 000-message campaign is not refused for lack of
        // credits.
        fx->db().run(QStringLiteral("UPDATE accounts SET credits = 20000 WHERE id = ?"),
                     {clientId});
        listen(QStringLiteral("admin"), admin);
        // Every message is reported as delivered.
        gateway->deliver = [](const OutboundSms&) { return true; };
        QJsonArray to;
        // Numbers are +26134 followed by the index padded to 7 digits, so i = 42 gives
        // +261340000042 and all 10 000 numbers differ.
        for (int i = 0; i < 10000; ++i)
            to.append(QStringLiteral("+26134%1").arg(i, 7, 10, QLatin1Char('0')));
        QElapsedTimer campaign;
        campaign.start();
        QCOMPARE(
            fx->probe
                ->post(QStringLiteral("/api/sms/send"),
                       QJsonDocument(QJsonObject{{"to", to}, {"text", "Promo"}}).toJson(), client)
                .status,
            200);
        // Allows up to 120 seconds for every message to reach "delivered".
        QTRY_COMPARE_WITH_TIMEOUT(
            fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM messages WHERE status = "
                                            "'delivered'")),
            10000, 120000);
        // Rounds the campaign up to whole seconds: 4 500 ms gives 5.
        const qint64 seconds = campaign.elapsed() / 1000 + 1;
        // The counter has to catch up with the database before the events are counted.
        QTRY_COMPARE_WITH_TIMEOUT(stat(QStringLiteral("delivered")), QJsonValue(10000), 5000);
        QTest::qWait(1100);  // the last merged event
        const qsizetype events = payloads("admin", "admin:stats").size();
        qInfo("%lld admin:stats events for a campaign of %lld s", qlonglong(events),
              qlonglong(seconds));
        QVERIFY(events >= 1);
        // Allows one merged event per second of the campaign, plus the first event and one
        // trailing event. For a 5-second campaign that means at most 7.
        QVERIFY2(events <= seconds + 2, qPrintable(QString::number(events)));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestAdmin)
#include "tst_admin.moc"
