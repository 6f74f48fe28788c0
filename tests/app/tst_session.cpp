/*
 * Exercises SessionService inside CoreServices against a ScriptedHttpServer: sign-in and
 * registration, rejection of malformed answers, restoring a session, logout, and local updates to
 * credits and profile. The token is kept in the secret store under "auth_token" and the user JSON
 * in settings under "auth_user". The session also copies the token into core->api.token and calls
 * its listeners on each change, which the tests count in notifications. Each test gets a new
 * CoreServices and server, and init points ServerConfig at that server before any request is sent.
 * outcomeOfVoid turns a task's success or exception type into a short string, so data rows can
 * name the expected result.
 */
#include <QCoroSignal>
#include <QtTest>

#include "core_services.h"
#include "outcome.h"
#include "scripted_http_server.h"
#include "services/settings.h"
#include "test_environment.h"

namespace {
// A secret store whose reads wait until the test releases them (a slow keychain).
class HeldSecretStore : public QObject, public MemorySecretStore {
    Q_OBJECT
public:
    // Suspends on the released signal before answering, so a test can start a restore, let other
    // work finish, and only then let the keychain read complete; a key that was never inserted
    // gives nullopt.
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await qCoro(this, &HeldSecretStore::released);
        co_return entries.contains(key) ? std::optional<QString>(entries.value(key)) : std::nullopt;
    }
Q_SIGNALS:
    void released();
};

// The user as the API sends it, inside sign-in and profile answers.
const QByteArray kUser =
    R"({"id":5,"name":"Aina","email":"aina@exemple.mg","phone":"+261340000001","role":"client",)"
    R"("credits":20,"credits_expiry":"2027-01-01T00:00:00Z","created_at":"2026-12-01T10:00:00Z","avatar":null})";
// The same user in the form kept in settings, with avatar right after phone; tests compare these
// bytes exactly, so the key order is part of what they check.
const QByteArray kStoredUser =
    R"({"id":5,"name":"Aina","email":"aina@exemple.mg","phone":"+261340000001","avatar":null,)"
    R"("role":"client","credits":20,"credits_expiry":"2027-01-01T00:00:00Z","created_at":"2026-12-01T10:00:00Z"})";

// Runs the task to the end and names its outcome: "ok", "api:" followed by the server's error
// message, "format" for an answer of the wrong shape, or "store" for a secret-store failure. Any
// other exception propagates and fails the test.
QString outcomeOfVoid(QCoro::Task<> task) {
    try {
        test::wait(std::move(task));
        return QStringLiteral("ok");
    } catch (const ApiException& e) {
        return QStringLiteral("api:") + e.message;
    } catch (const FormatError&) {
        return QStringLiteral("format");
    } catch (const StoreError&) {
        return QStringLiteral("store");
    }
}
}  // namespace

class TestSession : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreServices> core;
    std::unique_ptr<ScriptedHttpServer> server;
    // Counts listener calls; reset in init because each test registers its listener on a new
    // CoreServices.
    int notifications = 0;

    // The raw settings value; an invalid QVariant means no user is stored.
    QVariant storedUser() const { return openSettings().value(QStringLiteral("auth_user")); }

    // Scripts a successful login and signs in; tests that need a signed-in state start from here,
    // which already counts one notification.
    void signIn() {
        server->scriptJson("/api/auth/login", 200, R"({"token":"tok-1","user":)" + kUser + "}");
        QCOMPARE(outcomeOfVoid(core->session.login(QStringLiteral("aina@exemple.mg"),
                                                   QStringLiteral("secret"))),
                 QStringLiteral("ok"));
    }

private Q_SLOTS:
    void init() {
        core = std::make_unique<CoreServices>();
        server = std::make_unique<ScriptedHttpServer>();
        // Must come before any request, so the session's calls reach this test's server.
        test::wait(ServerConfig::setServer(server->address()));
        notifications = 0;
        core->session.addListener([this] { ++notifications; });
    }
    void cleanup() {
        server.reset();
        core.reset();
    }

    // Checks the exact request bytes, the token on both the session and the api client, the token
    // in the secret store, the user stored in its settings form, and exactly one listener call.
    void loginStoresTheSession() {
        signIn();
        QCOMPARE(server->requests().value(0).body,
                 QByteArray(R"({"email":"aina@exemple.mg","password":"secret"})"));
        QCOMPARE(core->session.token(), std::optional<QString>(QStringLiteral("tok-1")));
        QCOMPARE(core->api.token, core->session.token());
        QCOMPARE(core->session.user()->name, QStringLiteral("Aina"));
        QVERIFY(!core->session.isAdmin());
        QCOMPARE(core->secrets.entries.value(QStringLiteral("auth_token")),
                 QStringLiteral("tok-1"));
        QCOMPARE(storedUser().toString().toUtf8(), kStoredUser);
        QCOMPARE(notifications, 1);
    }

    // The register body carries the four fields in this order, with the phone exactly as typed; a
    // 201 answer is accepted like the login's 200.
    void registerSendsTheFourTexts() {
        server->scriptJson("/api/auth/register", 201, R"({"token":"tok-2","user":)" + kUser + "}");
        QCOMPARE(outcomeOfVoid(core->session.registerAccount(
                     QStringLiteral("Aina"), QStringLiteral("aina@exemple.mg"),
                     QStringLiteral("0340000001"), QStringLiteral("secret"))),
                 QStringLiteral("ok"));
        QCOMPARE(
            server->requests().value(0).body,
            QByteArray(
                R"({"name":"Aina","email":"aina@exemple.mg","phone":"0340000001","password":"secret"})"));
        QCOMPARE(core->session.token(), std::optional<QString>(QStringLiteral("tok-2")));
    }

    // Each malformed 200 answer must fail with "format", and a 401 must fail with "api:" followed
    // by the server's error text.
    void badSignInAnswersStoreNothing_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("no token") << 200 << QByteArray(R"({"user":)" + kUser + "}") << "format";
        QTest::newRow("token as number")
            << 200 << QByteArray(R"({"token":12,"user":)" + kUser + "}") << "format";
        QTest::newRow("user as text")
            << 200 << QByteArray(R"({"token":"t","user":"Aina"})") << "format";
        QTest::newRow("user without id")
            << 200 << QByteArray(R"({"token":"t","user":{"name":"Aina"}})") << "format";
        QTest::newRow("answer is a list") << 200 << QByteArray("[]") << "format";
        QTest::newRow("wrong credentials")
            << 401 << QByteArray(R"({"error":"Email ou mot de passe incorrect"})")
            << "api:Email ou mot de passe incorrect";
    }
    // Every place a session could be kept is checked, so a failure that stored only part of the
    // session is caught, and no listener may have run.
    void badSignInAnswersStoreNothing() {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, outcome);
        server->scriptJson("/api/auth/login", status, answer);
        QCOMPARE(
            outcomeOfVoid(core->session.login(QStringLiteral("a@b.mg"), QStringLiteral("secret"))),
            outcome);
        QVERIFY(!core->session.token());
        QVERIFY(!core->session.user());
        QVERIFY(!core->api.token);
        QVERIFY(core->secrets.entries.isEmpty());
        QVERIFY(!storedUser().isValid());
        QCOMPARE(notifications, 0);
    }

    // Rows vary which half is stored. A missing half restores without error but signs no one in; a
    // user that is not JSON, or has an id given as text, fails with "format".
    void restore_data() {
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QByteArray>("user");  // empty = not stored
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("signedIn");
        QTest::newRow("both stored") << true << kStoredUser << "ok" << true;
        QTest::newRow("only the token") << true << QByteArray() << "ok" << false;
        QTest::newRow("only the user") << false << kStoredUser << "ok" << false;
        QTest::newRow("user not JSON") << true << QByteArray("{nope") << "format" << false;
        QTest::newRow("user with a wrong type")
            << true << QByteArray(R"({"id":"5"})") << "format" << false;
    }
    // The token goes straight into the in-memory secret store and the user into settings, the same
    // places a sign-in writes them.
    void restore() {
        QFETCH(bool, withToken);
        QFETCH(QByteArray, user);
        QFETCH(QString, outcome);
        QFETCH(bool, signedIn);
        if (withToken)
            core->secrets.entries.insert(QStringLiteral("auth_token"), QStringLiteral("tok-9"));
        if (!user.isEmpty())
            openSettings().setValue(QStringLiteral("auth_user"), QString::fromUtf8(user));
        QCOMPARE(outcomeOfVoid(core->session.restore()), outcome);
        QCOMPARE(core->session.user().has_value(), signedIn);
        QCOMPARE(notifications, signedIn ? 1 : 0);
        if (signedIn) {
            // The restored user is written back out and compared byte for byte, so restore must
            // parse every field and serialize them in the stored order.
            QCOMPARE(core->session.user()->toStoredJson().toJson(), kStoredUser);
            QCOMPARE(core->api.token, std::optional<QString>(QStringLiteral("tok-9")));
        }
        // Even when the user cannot be parsed, the stored token has already reached the api
        // client.
        if (outcome == QLatin1String("format"))
            QCOMPARE(core->api.token, std::optional<QString>(QStringLiteral("tok-9")));
    }

    // A first start (no account stored) restores nothing without opening the keychain: one that
    // cannot answer neither fails nor delays it. With an account stored, the keychain is read.
    void restoreOpensTheKeychainOnlyForAStoredAccount() {
        core->secrets.failing = true;
        QCOMPARE(outcomeOfVoid(core->session.restore()), QStringLiteral("ok"));
        QVERIFY(!core->session.token());
        QCOMPARE(notifications, 0);
        // Once a user is stored, restore does read the failing store; the failure surfaces as
        // "store" and no token is set.
        openSettings().setValue(QStringLiteral("auth_user"), QString::fromUtf8(kStoredUser));
        QCOMPARE(outcomeOfVoid(core->session.restore()), QStringLiteral("store"));
        QVERIFY(!core->session.token());
    }

    // A restore that finishes after a sign-in happened meanwhile leaves the newer session alone.
    void slowRestoreDoesNotOverwriteANewerSignIn() {
        // The old session sits in a store whose read is held. A separate SessionService built on
        // the shared api client and this store is used, so the core's own session takes no part.
        HeldSecretStore held;
        held.entries.insert(QStringLiteral("auth_token"), QStringLiteral("old-token"));
        openSettings().setValue(QStringLiteral("auth_user"),
                                QStringLiteral(R"({"id":9,"name":"Ancien"})"));
        SessionService session(core->api, held);
        bool restored = false;
        // Started without waiting: the coroutine runs until restore suspends on the held read,
        // then control returns here.
        [](SessionService& s, bool& done) -> QCoro::Task<> {
            co_await s.restore();
            done = true;
        }(session, restored);
        server->scriptJson("/api/auth/login", 200, R"({"token":"tok-1","user":)" + kUser + "}");
        // The sign-in completes in full while the restore is still suspended.
        test::wait(session.login(QStringLiteral("aina@exemple.mg"), QStringLiteral("secret")));
        // Releasing the read lets the restore resume with the old token; restored is set once it
        // returns, and QTRY_VERIFY runs the event loop until then.
        Q_EMIT held.released();
        QTRY_VERIFY(restored);
        QCOMPARE(session.token(), std::optional<QString>(QStringLiteral("tok-1")));
        QCOMPARE(session.user()->name, QStringLiteral("Aina"));
        QCOMPARE(core->api.token, std::optional<QString>(QStringLiteral("tok-1")));
    }

    // The in-memory token, user and api token are already gone before the returned task is
    // awaited; only awaiting it removes the stored token and user. Two notifications: the sign-in
    // and the logout.
    void logoutClearsAtOnceThenRemovesTheKeys() {
        signIn();
        auto pending = core->session.logout();
        QVERIFY(!core->session.token());
        QVERIFY(!core->session.user());
        QVERIFY(!core->api.token);
        test::wait(std::move(pending));
        QVERIFY(!core->secrets.entries.contains(QStringLiteral("auth_token")));
        QVERIFY(!storedUser().isValid());
        QCOMPARE(notifications, 2);
    }

    // The server is told to end the session, under the old token; whatever it answers, or if it
    // never answers, the sign-out here is already complete and the expiry hook never runs.
    void logoutTellsTheServerBestEffort_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("headerDelayMs");  // -1: no answer at all
        QTest::newRow("ended") << 200 << 0;
        QTest::newRow("already expired") << 401 << 0;
        QTest::newRow("server error") << 500 << 0;
        QTest::newRow("silent") << 200 << -1;
    }
    // The 401 row checks that an unauthorized answer to the logout request does not call
    // onUnauthorized, and the silent row checks that logout finishes without any answer.
    void logoutTellsTheServerBestEffort() {
        QFETCH(int, status);
        QFETCH(int, headerDelayMs);
        int hookRuns = 0;
        core->api.onUnauthorized = [&hookRuns] { ++hookRuns; };
        signIn();
        ScriptedHttpServer::Answer answer;
        answer.status = status;
        answer.body = "{}";
        answer.headerDelay = std::chrono::milliseconds(headerDelayMs);
        server->script("/api/auth/logout", answer);
        test::wait(core->session.logout());
        QVERIFY(!core->session.token());
        // The request may arrive after logout has returned, so the count is polled.
        QTRY_COMPARE(server->requestsTo("/api/auth/logout").size(), 1);
        const auto request = server->requestsTo("/api/auth/logout").first();
        QCOMPARE(request.method, QByteArray("POST"));
        // The request carries the token as it was before the local session was cleared.
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer tok-1"));
        // Gives a late answer 50 ms to reach the hook before the count is checked.
        QTest::qWait(50);
        QCOMPARE(hookRuns, 0);
    }

    // With no session there is no token to send, so no request is made; the 50 ms wait gives a
    // stray request time to arrive.
    void logoutWithoutSessionSendsNothing() {
        test::wait(core->session.logout());
        QTest::qWait(50);
        QVERIFY(server->requestsTo("/api/auth/logout").isEmpty());
    }

    // With no expiry argument the stored expiry stays; with one it is replaced. Each update is
    // persisted and notifies, so one sign-in plus two updates gives 3.
    void updateCredits() {
        core->session.updateCredits(99);  // nobody signed in: nothing happens
        QCOMPARE(notifications, 0);
        signIn();
        core->session.updateCredits(7);
        QCOMPARE(core->session.user()->credits, 7);
        QCOMPARE(core->session.user()->creditsExpiry,
                 std::optional<QString>(QStringLiteral("2027-01-01T00:00:00Z")));
        core->session.updateCredits(8, QStringLiteral("2027-06-01T00:00:00Z"));
        QCOMPARE(core->session.user()->creditsExpiry,
                 std::optional<QString>(QStringLiteral("2027-06-01T00:00:00Z")));
        QVERIFY(storedUser().toString().contains(
            QLatin1String(R"("credits":8,"credits_expiry":"2027-06-01T00:00:00Z")")));
        QCOMPARE(notifications, 3);
    }

    // Each row maps the arguments to the exact PUT body. Name and phone are always sent, with
    // phone as null when absent. Password is sent only when non-empty. Avatar is sent when given,
    // sent as null when removal is asked without a new one, and left out otherwise.
    void updateProfileBodies_data() {
        QTest::addColumn<std::optional<QString>>("avatar");
        QTest::addColumn<QString>("password");
        QTest::addColumn<std::optional<QString>>("phone");
        QTest::addColumn<bool>("removeAvatar");
        QTest::addColumn<QByteArray>("body");
        const std::optional<QString> none;
        const std::optional<QString> img(QStringLiteral("data:image/png;base64,AAAA"));
        const std::optional<QString> phone(QStringLiteral("0341112222"));
        QTest::newRow("name only")
            << none << QString() << none << false << QByteArray(R"({"name":"Ny","phone":null})");
        QTest::newRow("password and phone")
            << none << QStringLiteral("nouveau") << phone << false
            << QByteArray(R"({"name":"Ny","phone":"0341112222","password":"nouveau"})");
        QTest::newRow("new avatar")
            << img << QString() << none << false
            << QByteArray(R"({"name":"Ny","phone":null,"avatar":"data:image/png;base64,AAAA"})");
        QTest::newRow("new avatar wins over removal")
            << img << QString() << none << true
            << QByteArray(R"({"name":"Ny","phone":null,"avatar":"data:image/png;base64,AAAA"})");
        QTest::newRow("remove avatar") << none << QString() << none << true
                                       << QByteArray(R"({"name":"Ny","phone":null,"avatar":null})");
    }
    void updateProfileBodies() {
        QFETCH(std::optional<QString>, avatar);
        QFETCH(QString, password);
        QFETCH(std::optional<QString>, phone);
        QFETCH(bool, removeAvatar);
        QFETCH(QByteArray, body);
        signIn();
        // The server answers with the renamed user, which the session must adopt and store in
        // place of the signed-in one.
        QByteArray updated = kUser;
        updated.replace(R"("name":"Aina")", R"("name":"Ny")");
        server->scriptJson("/api/auth/profile", 200, R"({"user":)" + updated + "}");
        // An empty result means success; otherwise it holds the server's refusal text.
        const auto refusal = test::wait(core->session.updateProfile(avatar, QStringLiteral("Ny"),
                                                                    password, phone, removeAvatar));
        QVERIFY(!refusal);
        const auto puts = server->requestsTo("/api/auth/profile");
        QCOMPARE(puts.size(), 1);
        QCOMPARE(puts[0].method, QByteArray("PUT"));
        QCOMPARE(puts[0].body, body);
        QCOMPARE(core->session.user()->name, QStringLiteral("Ny"));
        QVERIFY(storedUser().toString().contains(QLatin1String(R"("name":"Ny")")));
    }

    // A 400 answer comes back as its error text, and the signed-in user and the listener count
    // stay as they were.
    void updateProfileRefusalChangesNothing() {
        signIn();
        server->scriptJson("/api/auth/profile", 400, R"({"error":"Nom invalide"})");
        const auto refusal = test::wait(
            core->session.updateProfile(std::nullopt, QString(), QString(), std::nullopt, false));
        QCOMPARE(refusal, std::optional<QString>(QStringLiteral("Nom invalide")));
        QCOMPARE(core->session.user()->name, QStringLiteral("Aina"));
        QCOMPARE(notifications, 1);
    }
};

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
