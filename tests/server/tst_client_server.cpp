#include <QtTest>

#include "outcome.h"
#include "server_fixture.h"
#include "services/api.h"
#include "services/secret_store.h"
#include "services/session.h"
#include "test_environment.h"

// The application's session service against the real platform server.
class TestClientServer : public QObject {
    Q_OBJECT

    std::unique_ptr<TemporarySettings> settings;
    std::unique_ptr<ServerFixture> fx;
    std::unique_ptr<ApiClient> api;
    std::unique_ptr<MemorySecretStore> secrets;
    std::unique_ptr<SessionService> session;

private Q_SLOTS:
    void init() {
        settings = std::make_unique<TemporarySettings>();
        fx = std::make_unique<ServerFixture>();
        test::wait(ServerConfig::setServer(fx->address()));
        api = std::make_unique<ApiClient>();
        secrets = std::make_unique<MemorySecretStore>();
        session = std::make_unique<SessionService>(*api, *secrets);
    }
    void cleanup() {
        session.reset();
        secrets.reset();
        api.reset();
        fx.reset();
        settings.reset();
    }

    void registerThenSignInThenProfile() {
        test::wait(
            session->registerAccount(QStringLiteral("Hery"), QStringLiteral("hery@vantiro.test"),
                                     QStringLiteral("0331234567"), QStringLiteral("secret1")));
        QCOMPARE(session->user()->credits, fx->settings().welcomeCredits);
        QCOMPARE(session->user()->usableCredits(), fx->settings().welcomeCredits);
        QVERIFY(!session->isAdmin());
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/auth/me"))).left(6), QStringLiteral("value:"));

        test::wait(session->logout());
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/auth/me"))),
                 QStringLiteral("api:Session expirée, veuillez vous reconnecter"));

        test::wait(session->login(QStringLiteral("HERY@vantiro.test"), QStringLiteral("secret1")));
        QCOMPARE(session->user()->name, QStringLiteral("Hery"));
        const auto refusal = test::wait(session->updateProfile(
            std::nullopt, QStringLiteral("Hery R."), QString(), std::nullopt, false));
        QVERIFY(!refusal);
        QCOMPARE(session->user()->name, QStringLiteral("Hery R."));
        QVERIFY(!session->user()->phone);
        const auto shortPassword = test::wait(session->updateProfile(
            std::nullopt, QStringLiteral("Hery"), QStringLiteral("123"), std::nullopt, false));
        QCOMPARE(shortPassword, std::optional<QString>(QStringLiteral(
                                    "Le mot de passe doit contenir au moins 6 caractères")));
    }

    void administratorSignsIn() {
        test::wait(session->login(QString::fromLatin1(ServerFixture::adminEmail),
                                  QString::fromLatin1(ServerFixture::adminPassword)));
        QVERIFY(session->isAdmin());
    }

    void wrongCredentialsKeepTheSessionSignedOut() {
        try {
            test::wait(
                session->login(QStringLiteral("nobody@vantiro.test"), QStringLiteral("whatever")));
            QFAIL("expected a refusal");
        } catch (const ApiException& e) {
            QCOMPARE(e.message, QStringLiteral("Email ou mot de passe incorrect"));
        }
        QVERIFY(!session->token());
    }
};

QTEST_GUILESS_MAIN(TestClientServer)
#include "tst_client_server.moc"
