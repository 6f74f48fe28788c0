/*
 * Checks the client's CoreServices session against a live ServerFixture. init() builds both and
 * waits for ServerConfig to point at the fixture before any test runs; cleanup() destroys the
 * fixture before the services. Each test waits on the session's asynchronous calls with
 * test::wait, then reads the session's user, token and admin flag, or the outcome of raw api
 * calls.
 */
#include <QtTest>

#include "core_services.h"
#include "outcome.h"
#include "server_fixture.h"

// The application's session service against the real platform server.
class TestClientServer : public QObject {
    Q_OBJECT

    std::unique_ptr<CoreServices> core;
    std::unique_ptr<ServerFixture> fx;

private Q_SLOTS:
    void init() {
        core = std::make_unique<CoreServices>();
        fx = std::make_unique<ServerFixture>();
        // Waited on so that every request in the test goes to this fixture's address.
        test::wait(ServerConfig::setServer(fx->address()));
    }
    void cleanup() {
        fx.reset();
        core.reset();
    }

    void registerThenSignInThenProfile() {
        test::wait(core->session.registerAccount(
            QStringLiteral("Hery"), QStringLiteral("hery@vantiro.test"),
            QStringLiteral("0331234567"), QStringLiteral("secret1")));
        // The new account starts with the server's welcome credits, and all of them are usable.
        QCOMPARE(core->session.user()->credits, fx->settings().welcomeCredits);
        QCOMPARE(core->session.user()->usableCredits(), fx->settings().welcomeCredits);
        QVERIFY(!core->session.isAdmin());
        // outcomeOf prefixes a success with "value:", so only the prefix is compared.
        QCOMPARE(outcomeOf(core->api.get(QStringLiteral("/auth/me"))).left(6),
                 QStringLiteral("value:"));

        test::wait(core->session.logout());
        // After logout the same route gives the session-expired refusal.
        QCOMPARE(outcomeOf(core->api.get(QStringLiteral("/auth/me"))),
                 QStringLiteral("api:Session expirée, veuillez vous reconnecter"));

        // The email is given in upper case and still matches, so the comparison ignores case.
        test::wait(
            core->session.login(QStringLiteral("HERY@vantiro.test"), QStringLiteral("secret1")));
        QCOMPARE(core->session.user()->name, QStringLiteral("Hery"));
        // The result is an optional refusal text: empty on success, and holding the message when
        // refused, as the short-password call below shows.
        const auto refusal = test::wait(core->session.updateProfile(
            std::nullopt, QStringLiteral("Hery R."), QString(), std::nullopt, false));
        QVERIFY(!refusal);
        QCOMPARE(core->session.user()->name, QStringLiteral("Hery R."));
        // After this update the profile has no phone.
        QVERIFY(!core->session.user()->phone);
        const auto shortPassword = test::wait(core->session.updateProfile(
            std::nullopt, QStringLiteral("Hery"), QStringLiteral("123"), std::nullopt, false));
        QCOMPARE(shortPassword, std::optional<QString>(QStringLiteral(
                                    "Le mot de passe doit contenir au moins 6 caractères")));
    }

    void administratorSignsIn() {
        test::wait(core->session.login(QString::fromLatin1(ServerFixture::adminEmail),
                                       QString::fromLatin1(ServerFixture::adminPassword)));
        QVERIFY(core->session.isAdmin());
    }

    void wrongCredentialsKeepTheSessionSignedOut() {
        try {
            test::wait(core->session.login(QStringLiteral("nobody@vantiro.test"),
                                           QStringLiteral("whatever")));
            // Reached only if login does not throw.
            QFAIL("expected a refusal");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, QStringLiteral("Email ou mot de passe incorrect"));
        }
        // A failed login leaves no token behind.
        QVERIFY(!core->session.token());
    }
};

QTEST_GUILESS_MAIN(TestClientServer)
#include "tst_client_server.moc"
