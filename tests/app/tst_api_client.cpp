/*
 * Tests the API client against a scripted local HTTP server, covering several areas. It checks how
 * status codes, content types and charsets become outcomes, and when the unauthorized hook runs.
 * It also checks which method, path, headers and body each verb sends, timeouts, refused
 * connections, and loading the network module from a file. Before every test, init builds fresh
 * settings, server and client; cleanup drops them. outcomeOf turns each request's result into a
 * string ("value:…", "api:…", "transport" or "timeout") that the tests compare.
 */
#include <QTcpServer>
#include <QtTest>

#include "network/qt_network_module.h"
#include "outcome.h"
#include "scripted_http_server.h"
#include "services/api.h"
#include "services/network_module.h"
#include "test_environment.h"

using namespace std::chrono_literals;
using Answer = ScriptedHttpServer::Answer;

class TestApiClient : public QObject {
    Q_OBJECT

    std::unique_ptr<TemporarySettings> settings;
    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<ApiClient> api;
    // Counts calls to the client's onUnauthorized hook; init resets it to zero so every row starts
    // clean.
    int hookRuns = 0;

    // Builds a scripted reply; an empty contentType sends no Content-Type header at all, which the
    // 204 row and the "no content type" charset row need.
    Answer answer(int status, const QByteArray& contentType, const QByteArray& body) {
        Answer a;
        a.status = status;
        a.body = body;
        // Clears the headers first so the reply carries only the Content-Type given here, if any.
        a.headers.clear();
        if (!contentType.isEmpty()) a.headers.append({"Content-Type", contentType});
        return a;
    }

private Q_SLOTS:
    void init() {
        settings = std::make_unique<TemporarySettings>();
        server = std::make_unique<ScriptedHttpServer>();
        // The configured server is pointed at this test's scripted server, and the change awaited,
        // before the client is built.
        test::wait(ServerConfig::setServer(server->address()));
        api = std::make_unique<ApiClient>();
        hookRuns = 0;
        api->onUnauthorized = [this] { ++hookRuns; };
    }
    void cleanup() {
        // Released in reverse order of creation, so the client goes before the server it talks to
        // and the settings it was set up under.
        api.reset();
        server.reset();
        settings.reset();
    }

    // For 2xx, an empty body gives {} and JSON gives its value; non-JSON gives {"error": raw
    // text}. For other statuses, a string "error" field is used if present. Otherwise a non-JSON
    // body's text is used, and anything else gives "Erreur serveur (status)".
    void answers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QByteArray json = "application/json";
        QTest::newRow("200 empty") << 200 << json << QByteArray() << "value:{}";
        QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray() << "value:{}";
        QTest::newRow("200 object")
            << 200 << json << QByteArray(R"({"a":1})") << R"(value:{"a":1})";
        QTest::newRow("200 list") << 200 << json << QByteArray("[1,2]") << "value:[1,2]";
        QTest::newRow("200 scalar") << 200 << json << QByteArray("42") << "value:42";
        QTest::newRow("200 plain text") << 200 << QByteArray("text/plain") << QByteArray("bonjour")
                                        << R"(value:{"error":"bonjour"})";
        // The raw body {"a": ends up as the string value of "error", hence the escaped quotes in
        // the expected outcome.
        QTest::newRow("200 broken JSON")
            << 200 << json << QByteArray(R"({"a":)") << "value:{\"error\":\"{\\\"a\\\":\"}";
        QTest::newRow("400 error text")
            << 400 << json << QByteArray(R"({"error":"Champ invalide"})") << "api:Champ invalide";
        QTest::newRow("500 HTML") << 500 << QByteArray("text/html")
                                  << QByteArray("<html><body>Internal Server Error</body></html>")
                                  << "api:<html><body>Internal Server Error</body></html>";
        QTest::newRow("503 empty object")
            << 503 << json << QByteArray("{}") << "api:Erreur serveur (503)";
        QTest::newRow("502 error null")
            << 502 << json << QByteArray(R"({"error":null})") << "api:Erreur serveur (502)";
        QTest::newRow("404 empty") << 404 << json << QByteArray() << "api:Erreur serveur (404)";
        QTest::newRow("409 list") << 409 << json << QByteArray("[1]") << "api:Erreur serveur (409)";
    }
    void answers() {
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        server->script("/api/thing", answer(status, contentType, body));
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/thing"))), outcome);
        // None of these statuses is 401, so the hook must stay untouched.
        QCOMPARE(hookRuns, 0);
    }

    // application/json without a charset is read as UTF-8, and a charset parameter, quoted or not,
    // is honoured. No type, text/plain, or an unknown charset fall back to Latin-1, so UTF-8 "é"
    // reads as "Ã©". Bytes invalid in the chosen charset give "transport".
    void charsets_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("outcome");
        const QByteArray utf8 = QStringLiteral(R"({"n":"Réunion"})").toUtf8();
        const QByteArray latin1 = QStringLiteral(R"({"n":"Réunion"})").toLatin1();
        const QString read = QStringLiteral(R"(value:{"n":"Réunion"})");
        const QString misread = QStringLiteral(R"(value:{"n":"RÃ©union"})");
        QTest::newRow("json without charset is UTF-8")
            << QByteArray("application/json") << utf8 << read;
        QTest::newRow("charset parameter used")
            << QByteArray("application/json; charset=ISO-8859-1") << latin1 << read;
        QTest::newRow("quoted charset")
            << QByteArray("application/json; charset=\"utf-8\"") << utf8 << read;
        QTest::newRow("no content type is Latin-1") << QByteArray() << utf8 << misread;
        QTest::newRow("text without charset is Latin-1")
            << QByteArray("text/plain") << utf8 << misread;
        QTest::newRow("unknown charset is Latin-1")
            << QByteArray("application/json; charset=x-martian") << utf8 << misread;
        QTest::newRow("invalid UTF-8") << QByteArray("application/json") << latin1 << "transport";
        QTest::newRow("invalid in named charset")
            << QByteArray("application/json; charset=utf-8") << latin1 << "transport";
    }
    void charsets() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, outcome);
        server->script("/api/thing", answer(200, contentType, body));
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/thing"))), outcome);
    }

    // The hook runs only for a 401 that meets four conditions. The request was sent with a token,
    // and its path is not /auth/login (a query string does not change that). suppressUnauthorized
    // is off, and a hook is set.
    void unauthorized_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("suppress");
        QTest::addColumn<bool>("withHook");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("runs");
        QTest::newRow("other path") << "/contacts" << false << true << true << 1;
        QTest::newRow("sign-in") << "/auth/login" << false << true << true << 0;
        QTest::newRow("sign-in with query") << "/auth/login?x=1" << false << true << true << 0;
        QTest::newRow("suppressed") << "/auth/me" << true << true << true << 0;
        QTest::newRow("no hook") << "/contacts" << false << false << true << 0;
        QTest::newRow("sent without a token") << "/contacts" << false << true << false << 0;
    }
    void unauthorized() {
        QFETCH(QString, path);
        QFETCH(bool, suppress);
        QFETCH(bool, withHook);
        QFETCH(bool, signedIn);
        QFETCH(int, runs);
        // The error text from the body is the outcome whether or not the hook runs.
        Answer refusal = answer(401, "application/json", R"({"error":"Session expirée"})");
        server->setFallback(refusal);
        // Only signed-in rows set a token; the client made in init has none, so no token is sent.
        if (signedIn) api->token = QStringLiteral("t0k3n");
        api->suppressUnauthorized = suppress;
        if (!withHook) api->onUnauthorized = nullptr;
        QCOMPARE(outcomeOf(api->post(path, {})), QStringLiteral("api:Session expirée"));
        QCOMPARE(hookRuns, runs);
    }

    // Two requests refused for the same expiry run the hook once (the hook ends the session);
    // a late refusal of the old session's request leaves a new one alone.
    void oneExpiryRunsTheHookOnce() {
        // Delaying headers by 200 ms keeps both requests in flight with the "old" token before
        // either refusal arrives.
        Answer late = answer(401, "application/json", "{}");
        late.headerDelay = 200ms;
        server->setFallback(late);
        api->token = QStringLiteral("old");
        api->onUnauthorized = [this] {
            ++hookRuns;
            // The hook ends the session, so the second refusal finds the token it was sent with no
            // longer current and leaves the hook alone.
            api->token.reset();
        };
        auto first = api->get(QStringLiteral("/dashboard"));
        auto second = api->get(QStringLiteral("/dashboard/daily"));
        // The body {} has no "error" text, so the generic message with the status is expected.
        QCOMPARE(outcomeOf(std::move(first)), QStringLiteral("api:Erreur serveur (401)"));
        QCOMPARE(outcomeOf(std::move(second)), QStringLiteral("api:Erreur serveur (401)"));
        QCOMPARE(hookRuns, 1);

        api->token = QStringLiteral("old");
        auto stale = api->get(QStringLiteral("/contacts"));
        // Replacing the token while the stale request waits: its refusal must neither run the hook
        // nor clear "new".
        api->token = QStringLiteral("new");
        QCOMPARE(outcomeOf(std::move(stale)), QStringLiteral("api:Erreur serveur (401)"));
        QCOMPARE(hookRuns, 1);
        QCOMPARE(api->token, std::optional<QString>(QStringLiteral("new")));
    }

    // suppressUnauthorized is turned off right after the request leaves; the late 401 still skips
    // the hook, so the flag's value at send time is what counts.
    void suppressionIsReadWhenTheRequestIsSent() {
        Answer late = answer(401, "application/json", "{}");
        late.headerDelay = 200ms;
        server->script("/api/auth/me", late);
        api->suppressUnauthorized = true;
        auto check = api->get(QStringLiteral("/auth/me"));
        api->suppressUnauthorized = false;
        QCOMPARE(outcomeOf(std::move(check)), QStringLiteral("api:Erreur serveur (401)"));
        QCOMPARE(hookRuns, 0);
    }

    // No token sends no Authorization header, while an empty token still sends "Bearer " with
    // nothing after it.
    void headers_data() {
        QTest::addColumn<std::optional<QString>>("token");
        QTest::addColumn<QByteArray>("authorization");  // "-" = absent
        QTest::newRow("no token") << std::optional<QString>() << QByteArray("-");
        QTest::newRow("empty token") << std::optional<QString>(QString()) << QByteArray("Bearer ");
        QTest::newRow("token") << std::optional<QString>(QStringLiteral("abc.def"))
                               << QByteArray("Bearer abc.def");
    }
    void headers() {
        QFETCH(std::optional<QString>, token);
        QFETCH(QByteArray, authorization);
        server->setFallback(answer(200, "application/json", "{}"));
        api->token = token;
        OrderedJsonObject body;
        // Keys are added "b" before "a" so the expected body checks that insertion order is kept,
        // not sorted.
        body.add(QStringLiteral("b"), 1).add(QStringLiteral("a"), 2);
        outcomeOf(api->get(QStringLiteral("/g")));
        outcomeOf(api->post(QStringLiteral("/p"), body));
        outcomeOf(api->put(QStringLiteral("/u"), body));
        outcomeOf(api->patch(QStringLiteral("/a"), body));
        outcomeOf(api->del(QStringLiteral("/d/5")));
        const auto& requests = server->requests();
        // Each of the five calls reaches the server exactly once, in the order made.
        QCOMPARE(requests.size(), 5);
        const QList<QByteArray> methods{"GET", "POST", "PUT", "PATCH", "DELETE"};
        const QList<QByteArray> paths{"/api/g", "/api/p", "/api/u", "/api/a", "/api/d/5"};
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(requests[i].method, methods[i]);
            QCOMPARE(requests[i].path, paths[i]);
            // Every verb sends the JSON content type, even GET and DELETE, which carry no body.
            QCOMPARE(requests[i].headers.value("content-type"), QByteArray("application/json"));
            QCOMPARE(requests[i].headers.value("authorization", "-"), authorization);
            // Indices 0 and 4 are GET and DELETE; POST, PUT and PATCH send the body as built.
            QCOMPARE(requests[i].body,
                     (i == 0 || i == 4) ? QByteArray() : QByteArray(R"({"b":1,"a":2})"));
        }
    }

    void pathIsAppendedAsGiven() {
        server->setFallback(answer(200, "application/json", "{}"));
        outcomeOf(api->get(QStringLiteral("/sms/history?limit=50")));
        // The path, query included, goes after "/api" unchanged; value(0) yields an empty request
        // if none arrived, so the compare fails instead of indexing out of range.
        QCOMPARE(server->requests().value(0).path, QByteArray("/api/sms/history?limit=50"));
    }

    void silentServerTimesOut() {
        Answer silent;
        silent.headerDelay = -1ms;
        server->script("/api/slow", silent);
        // With no headers within 300 ms, the request ends as "timeout".
        api->timeout = 300ms;
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/slow"))), QStringLiteral("timeout"));
    }

    void slowBodyAfterPromptHeadersSucceeds() {
        Answer slowBody = answer(200, "application/json", R"({"ok":true})");
        // The body arrives three times the timeout late, yet headers came promptly, so the request
        // still succeeds: the timeout bounds only the wait for headers.
        slowBody.bodyDelay = 900ms;
        server->script("/api/slow", slowBody);
        api->timeout = 300ms;
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/slow"))),
                 QStringLiteral(R"(value:{"ok":true})"));
    }

    void refusedPortIsTransportError() {
        QTcpServer probe;
        // Port 0 lets the system pick a free port; closing the probe leaves nothing listening
        // there, so the connection is refused and the outcome is "transport".
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        test::wait(ServerConfig::setServer(QStringLiteral("127.0.0.1:%1").arg(port)));
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/x"))), QStringLiteral("transport"));
    }

    // The application loads the network module from its file: the module built beside it serves
    // the client's requests and connections; a missing file or one that is not the module is
    // refused with the reason.
    void moduleIsLoadedFromItsFile() {
        QString error;
        NetworkModule* loaded =
            loadNetworkModule(QStringLiteral(VANTIRO_NETWORK_MODULE_BIN), &error);
        QVERIFY2(loaded, qPrintable(error));
        // Makes sure the loaded module is a separate instance, not the built-in one, so the
        // request below really goes through the file's code.
        QVERIFY(loaded != &QtNetworkModule::instance());
        useNetworkModule(*loaded);
        // The guard puts the built-in module back even if a check below returns early, so later
        // tests are unaffected.
        const auto restore = qScopeGuard([] { useNetworkModule(QtNetworkModule::instance()); });
        server->script("/api/thing", answer(200, "application/json", R"({"a":1})"));
        QCOMPARE(outcomeOf(api->get(QStringLiteral("/thing"))), QStringLiteral(R"(value:{"a":1})"));

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        bool ended = false;
        // The third callback marks the end; connecting to the freed port must end the stream with
        // a non-empty error.
        StreamSocket* stream = loaded->connectStream(QStringLiteral("127.0.0.1"), port, false,
                                                     {{}, {}, [&ended] { ended = true; }});
        QTRY_VERIFY(ended);
        QVERIFY(!stream->errorString().isEmpty());
        // The stream is handed back through release once the checks are done.
        stream->release();

        QVERIFY(!loadNetworkModule(QStringLiteral("/nonexistent/vantiro_network.so"), &error));
        QVERIFY(!error.isEmpty());
        // A file named like a shared library but holding plain text must be refused with a reason.
        QTemporaryFile notAModule(QDir::tempPath() + QStringLiteral("/XXXXXX.so"));
        QVERIFY(notAModule.open());
        notAModule.write("not a module");
        notAModule.close();
        // Cleared so the check proves this second failure wrote its own message.
        error.clear();
        QVERIFY(!loadNetworkModule(notAModule.fileName(), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
