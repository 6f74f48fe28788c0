/*
 * Starts an in-process platform server through ServerFixture, builds an application harness and
 * points the application's server setting at that server, so a test can drive real screens against
 * it. The constructor runs in that order and blocks until the server address is set. One of the
 * sign-in methods must run before `token` and `accountId` are used: `call`, `addContact`,
 * `setCredits` and `connectRealtime` all rely on them. Test data can then be seeded through the
 * server's HTTP API with the account's token, or written straight into its database.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "app_harness.h"
#include "server_fixture.h"
#include "wait.h"

// The application signed in to the in-process platform server as a new client (or as the
// administrator): a window with a navigator, and the account's token and id for setting up data
// through the server itself.
struct SignedInApp {
    // Declared before `app`, so the harness is destroyed first and the server outlives it.
    std::unique_ptr<ServerFixture> server;
    std::unique_ptr<AppHarness> app;
    // Empty and zero until a sign-in method copies them from the session; `call` sends the empty
    // token until then.
    QString token;
    qint64 accountId = 0;

    explicit SignedInApp(ServerSettings settings = fastSettings(),
                         PlatformServer::Options options = {}) {
        server = std::make_unique<ServerFixture>(settings, options);
        app = std::make_unique<AppHarness>();
        // test::wait rethrows if setting the server throws.
        test::wait(ServerConfig::setServer(server->address()));
    }
    // Short simulated deliveries, no limit on registrations.
    static ServerSettings fastSettings() {
        ServerSettings s = ServerFixture::defaults();
        s.simulatedDeliveryMs = 200;
        s.simulatedFailureRate = 0;
        s.smsRate = 0;
        s.registrationsPerHour = 0;
        return s;
    }

    void signInAsClient(const QString& name = QStringLiteral("Aina Rabe"),
                        const QString& email = QStringLiteral("aina@vantiro.test")) {
        // The registration reply is ignored; the login below uses the same fixed password.
        server->probe->post(QStringLiteral("/api/auth/register"),
                            QJsonDocument(QJsonObject{{"name", name},
                                                      {"email", email},
                                                      {"phone", "0341234567"},
                                                      {"password", "secret1"}})
                                .toJson());
        test::wait(app->session.login(email, QStringLiteral("secret1")));
        // Dereferences the session's optional token and user, so the login must have succeeded.
        token = *app->session.token();
        accountId = app->session.user()->id;
    }
    void signInAsAdmin() {
        test::wait(app->session.login(QString::fromLatin1(ServerFixture::adminEmail),
                                      QString::fromLatin1(ServerFixture::adminPassword)));
        token = *app->session.token();
        accountId = app->session.user()->id;
    }
    void connectRealtime() {
        app->realtime.connect();
        // Polls up to 10 s until the hub reports this account listening, and fails the test
        // otherwise.
        QTRY_VERIFY_WITH_TIMEOUT(server->server->hub().isListening(accountId), 10000);
    }
    // Sets the account's balance and its validity ("" for none) directly in storage.
    void setCredits(qint64 credits, const QString& expiry) {
        // An empty expiry is stored as NULL through a null string variant.
        server->db().run(
            QStringLiteral("UPDATE accounts SET credits = ?, credits_expiry = ? WHERE id = ?"),
            {credits, expiry.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(expiry),
             accountId});
    }
    // Prefixes "/api" and always sends the body as JSON, so an empty object goes out as "{}".
    HttpProbe::Reply call(const QByteArray& method, const QString& path,
                          const QJsonObject& body = {}) {
        return server->probe->call(method, QStringLiteral("/api") + path,
                                   QJsonDocument(body).toJson(), token);
    }
    qint64 addContact(const QString& name, const QString& phone) {
        // Answers 0 when the reply has no contact id.
        return call("POST", QStringLiteral("/contacts"), {{"name", name}, {"phone", phone}})
            .json()["contact"]
            .toObject()["id"]
            .toInteger();
    }
    // A window that is not exposed only logs a warning; the test goes on.
    void show(QWidget* screen) {
        app->navigator->push(screen);
        app->window.show();
        if (!QTest::qWaitForWindowExposed(&app->window)) qWarning("the window was not exposed");
    }
};
