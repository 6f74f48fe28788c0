/*
 * Exercises the server's REST API over real HTTP, using a ServerFixture that is built in init and
 * destroyed in cleanup, so every test function and data row gets its own server and database. Most
 * tests send requests through the fixture's probe and check the status, the JSON body and the
 * error text. Some tests reach into the server's database to change sessions, drop a table or read
 * stored hashes. The errors and downloads tests take their rows from their _data slots. One test
 * skips the probe and writes raw HTTP over a QTcpSocket to check how oversized bodies are handled.
 */
#include <QTcpSocket>
#include <QtTest>

#include "models/json_reader.h"
#include "models/user.h"
#include "server_fixture.h"

namespace {
// Shared registration body with spaces around the name and email and mixed case in the email. The
// round trip expects both trimmed, with the email's case kept. The uniqueness test reuses it as
// the first account.
const QByteArray kRegister =
    R"({"name":"  Aina Rabe ","email":" Aina@Exemple.mg ","phone":"0341234567","password":"secret1"})";
}

// The REST contract over real HTTP: accounts, sessions, errors, downloads.
class TestServerRest : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> fx;

private Q_SLOTS:
    // Qt calls init before each test function and each data row, so no account, session or
    // throttle counter carries over between them.
    void init() { fx = std::make_unique<ServerFixture>(); }
    void cleanup() { fx.reset(); }

    // The steps run in order and each depends on the last: register, then log in, read the
    // session, update the profile, and check that the password actually changed.
    void registerLoginMeProfileRoundTrip() {
        auto& http = *fx->probe;
        const auto registered = http.post(QStringLiteral("/api/auth/register"), kRegister);
        QCOMPARE(registered.status, 201);
        const User created = User::fromJson(registered.json().value(QStringLiteral("user")));
        QCOMPARE(created.name, QStringLiteral("Aina Rabe"));
        QCOMPARE(created.email, QStringLiteral("Aina@Exemple.mg"));
        QCOMPARE(created.phone, std::optional<QString>(QStringLiteral("0341234567")));
        QCOMPARE(created.role, QStringLiteral("client"));
        // The new account's credits must equal the fixture settings' welcomeCredits, not a
        // hard-coded number.
        QCOMPARE(created.credits, fx->settings().welcomeCredits);
        QVERIFY(created.creditsExpiry && created.createdAt);
        // The trailing Z shows the timestamp is in UTC, which the comparison below with
        // currentDateTimeUtc relies on.
        QVERIFY(created.creditsExpiry->endsWith(u'Z'));
        // The welcome validity starts now.
        const QDateTime expiry = QDateTime::fromString(*created.creditsExpiry, Qt::ISODate);
        // The expiry must fall within 60 seconds of now plus welcomeValidityDays. With 30 days,
        // for example, it must land within a minute of the moment thirty days from now.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc()
                         .addDays(fx->settings().welcomeValidityDays)
                         .secsTo(expiry)) < 60);
        // Exactly the keys the application reads, integers where it wants them.
        const QJsonObject userJson = registered.json().value(QStringLiteral("user")).toObject();
        // QJsonObject::keys returns its keys sorted, so the expected list is written in
        // alphabetical order. Any extra or missing field makes the comparison fail.
        QCOMPARE(userJson.keys(), (QStringList{"avatar", "created_at", "credits", "credits_expiry",
                                               "email", "id", "name", "phone", "role"}));
        QVERIFY(isJsonInteger(userJson.value(QStringLiteral("id"))));
        QVERIFY(isJsonInteger(userJson.value(QStringLiteral("credits"))));

        // The email here differs in case from the registered one, so a 200 shows that login
        // matches addresses without regard to case.
        const auto login = http.post(QStringLiteral("/api/auth/login"),
                                     R"({"email":"aina@exemple.MG","password":"secret1"})");
        QCOMPARE(login.status, 200);
        const QString token = login.json().value(QStringLiteral("token")).toString();
        // The token must decode as base64url to exactly 32 bytes.
        QCOMPARE(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(),
                 32);
        // Login, and then the me request, must return a user equal to the one registration
        // returned.
        QCOMPARE(User::fromJson(login.json().value(QStringLiteral("user"))), created);

        const auto me = http.get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(me.status, 200);
        QCOMPARE(User::fromJson(me.json().value(QStringLiteral("user"))), created);

        // Sending phone as null must clear the phone. The password field replaces the password,
        // which the two logins below confirm.
        const auto profile =
            http.put(QStringLiteral("/api/auth/profile"),
                     R"({"name":"Aina R.","phone":null,"password":"nouveau1"})", token);
        QCOMPARE(profile.status, 200);
        const User updated = User::fromJson(profile.json().value(QStringLiteral("user")));
        QCOMPARE(updated.name, QStringLiteral("Aina R."));
        QVERIFY(!updated.phone);
        QCOMPARE(http.post(QStringLiteral("/api/auth/login"),
                           R"({"email":"aina@exemple.mg","password":"secret1"})")
                     .status,
                 401);
        QCOMPARE(http.post(QStringLiteral("/api/auth/login"),
                           R"({"email":"aina@exemple.mg","password":"nouveau1"})")
                     .status,
                 200);
    }

    void avatarSetKeptRemoved() {
        auto& http = *fx->probe;
        const QString token = fx->registerClient(QStringLiteral("a@b.mg"));
        const QByteArray png = "data:image/png;base64,iVBORw0KGgo=";
        // Returns the avatar after a profile update, "none" when it is absent, or "status N" when
        // the reply is not 200. This lets a single QCOMPARE check both successes and rejections.
        auto avatarAfter = [&](const QByteArray& body) {
            const auto reply = http.put(QStringLiteral("/api/auth/profile"), body, token);
            if (reply.status != 200) return QStringLiteral("status %1").arg(reply.status);
            return User::fromJson(reply.json().value(QStringLiteral("user")))
                .avatar.value_or(QStringLiteral("none"));
        };
        const QByteArray withAvatar = "{\"name\":\"A\",\"phone\":null,\"avatar\":\"" + png + "\"}";
        QCOMPARE(avatarAfter(withAvatar), QString::fromLatin1(png));
        // Leaving out the avatar key keeps the stored avatar, an explicit null removes it, and a
        // value that is not a data URL is rejected with 400.
        QCOMPARE(avatarAfter(R"({"name":"B","phone":null})"), QString::fromLatin1(png));
        QCOMPARE(avatarAfter(R"({"name":"C","phone":null,"avatar":null})"), QStringLiteral("none"));
        QCOMPARE(avatarAfter(R"({"name":"D","phone":null,"avatar":"javascript:void"})"),
                 QStringLiteral("status 400"));
    }

    void errors_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        // Any other value is sent as the token as it stands.
        QTest::addColumn<QString>("token");  // "@" = a valid client token
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");  // a text the message must contain
        // A null QString; rows that use it send no token. The empty bearer row passes "" instead.
        const QString none;
        QTest::newRow("body is a JSON array") << QByteArray("POST") << "/api/auth/register"
                                              << QByteArray("[1,2]") << none << 400 << "objet JSON";
        QTest::newRow("body is not JSON") << QByteArray("POST") << "/api/auth/login"
                                          << QByteArray("email=a") << none << 400 << "objet JSON";
        QTest::newRow("name is a number")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":12,"email":"x@y.mg","phone":"1","password":"secret1"})")
            << none << 400 << "« name »";
        QTest::newRow("phone missing")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"X","email":"x@y.mg","password":"secret1"})") << none << 400
            << "« phone »";
        QTest::newRow("e-mail without @")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"X","email":"xy.mg","phone":"1","password":"secret1"})")
            << none << 400 << "Email invalide";
        QTest::newRow("short password")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"X","email":"x@y.mg","phone":"1","password":"12345"})") << none
            << 400 << "6 caractères";
        QTest::newRow("blank name")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"   ","email":"x@y.mg","phone":"1","password":"secret1"})")
            << none << 400 << "nom";
        QTest::newRow("wrong password")
            << QByteArray("POST") << "/api/auth/login"
            << QByteArray(R"({"email":"admin@vantiro.test","password":"nope-nope"})") << none << 401
            << "Email ou mot de passe incorrect";
        QTest::newRow("unknown e-mail")
            << QByteArray("POST") << "/api/auth/login"
            << QByteArray(R"({"email":"nobody@vantiro.test","password":"whatever"})") << none << 401
            << "Email ou mot de passe incorrect";
        QTest::newRow("no token") << QByteArray("GET") << "/api/auth/me" << QByteArray() << none
                                  << 401 << "Session expirée, veuillez vous reconnecter";
        QTest::newRow("unknown token")
            << QByteArray("GET") << "/api/auth/me" << QByteArray() << "bm90LWEtdG9rZW4" << 401
            << "Session expirée, veuillez vous reconnecter";
        QTest::newRow("empty bearer")
            << QByteArray("PUT") << "/api/auth/profile" << QByteArray(R"({"name":"X"})") << ""
            << 401 << "Session expirée";
        QTest::newRow("profile name wrong type")
            << QByteArray("PUT") << "/api/auth/profile"
            << QByteArray(R"({"name":["X"],"phone":null})") << "@" << 400 << "« name »";
        QTest::newRow("profile phone wrong type")
            << QByteArray("PUT") << "/api/auth/profile" << QByteArray(R"({"name":"X","phone":5})")
            << "@" << 400 << "« phone »";
        // The body is about 1.1 MiB: 1100 KiB of 'A' plus the JSON prefix. It is expected to be
        // rejected with 413 before any profile handling.
        QTest::newRow("oversized body")
            << QByteArray("PUT") << "/api/auth/profile"
            << QByteArray("{\"name\":\"X\",\"avatar\":\"data:image/png;base64,") +
                   QByteArray(1100 * 1024, 'A') + "\"}"
            << "@" << 413 << "volumineuse";
        QTest::newRow("unknown route") << QByteArray("GET") << "/api/nothing-here" << QByteArray()
                                       << none << 404 << "introuvable";
        // DELETE on a route that exists must give 405, not the 404 used for unknown paths.
        QTest::newRow("wrong method")
            << QByteArray("DELETE") << "/api/auth/me" << QByteArray() << none << 405 << "Méthode";
    }
    // Every error reply, whatever its status, must be JSON, and its error text must contain the
    // row's fragment. The failure message prints the actual text.
    void errors() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, token);
        QFETCH(int, status);
        QFETCH(QString, error);
        if (token == QLatin1String("@"))
            token = fx->registerClient(QStringLiteral("client@vantiro.test"));
        const auto reply = fx->probe->call(method, path, body, token);
        QCOMPARE(reply.status, status);
        QVERIFY(reply.contentType.startsWith("application/json"));
        QVERIFY2(reply.error().contains(error), qPrintable(reply.error()));
    }

    void expiredSessionIsRefused() {
        const QString token = fx->registerClient(QStringLiteral("late@vantiro.test"));
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), token).status, 200);
        // Moves every session's expiry into the past directly in the database, so the same token
        // that just worked must now be refused.
        fx->server->database().exec(
            QStringLiteral("UPDATE sessions SET expires_at = '2020-01-01T00:00:00Z'"));
        const auto reply = fx->probe->get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.error(), QStringLiteral("Session expirée, veuillez vous reconnecter"));
    }

    void tokensAreStoredOnlyAsHashes() {
        const QString token = fx->registerClient(QStringLiteral("hash@vantiro.test"));
        QSqlQuery& sessions =
            fx->server->database().exec(QStringLiteral("SELECT token_hash FROM sessions"));
        // No stored token_hash may contain the raw token bytes, so sessions are never stored as
        // the token itself.
        while (sessions.next())
            QVERIFY(!sessions.value(0).toByteArray().contains(token.toLatin1()));
        QSqlQuery& accounts =
            fx->server->database().exec(QStringLiteral("SELECT password_hash FROM accounts"));
        // Every password hash, including the administrator's, must carry the argon2id prefix.
        while (accounts.next())
            QVERIFY(accounts.value(0).toString().startsWith(QLatin1String("$argon2id$")));
    }

    void emailIsUniqueWhateverTheCase() {
        QCOMPARE(fx->probe->post(QStringLiteral("/api/auth/register"), kRegister).status, 201);
        const auto again = fx->probe->post(
            QStringLiteral("/api/auth/register"),
            R"({"name":"Autre","email":"AINA@exemple.mg","phone":"","password":"secret2"})");
        QCOMPARE(again.status, 409);
        QCOMPARE(again.error(), QStringLiteral("Cet email est déjà utilisé"));
        QSqlQuery& count =
            fx->server->database().exec(QStringLiteral("SELECT COUNT(*) FROM accounts"));
        QVERIFY(count.next());
        // A count of two shows that the rejected registration inserted no row.
        QCOMPARE(count.value(0).toInt(), 2);  // the administrator and the first client
    }

    void sixthFailedSignInIsThrottled() {
        // The mixed-case address here and the lowercase one below must count as the same account
        // for throttling.
        const QByteArray wrong = R"({"email":"Admin@Vantiro.test","password":"wrong-one"})";
        // Five wrong passwords each get 401. The sixth attempt is refused with 429 even though its
        // password is correct, so the limit is checked before the password.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(fx->probe->post(QStringLiteral("/api/auth/login"), wrong).status, 401);
        const auto sixth =
            fx->probe->post(QStringLiteral("/api/auth/login"),
                            R"({"email":"admin@vantiro.test","password":"admin-secret-42"})");
        QCOMPARE(sixth.status, 429);
        QVERIFY(!sixth.error().isEmpty());
        // Another address is not affected.
        fx->registerClient(QStringLiteral("other@vantiro.test"));
        QCOMPARE(fx->probe
                     ->post(QStringLiteral("/api/auth/login"),
                            R"({"email":"other@vantiro.test","password":"secret1"})")
                     .status,
                 200);
    }

    void endlessBodyIsCutAndTheServerStaysUp() {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, fx->port);
        QVERIFY(client.waitForConnected(5000));
        // Declares a body of 100,000,000 bytes, far more than the loop below will ever send.
        client.write(
            "POST /api/auth/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 100000000\r\n\r\n");
        // 256 chunks of 256 KiB make at most 64 MiB, still short of the declared length. The
        // server therefore has to cut the connection while the body is still arriving.
        const QByteArray chunk(256 * 1024, 'x');
        QByteArray answer;
        // Collects whatever the server sends before closing, so the 413 status line can be checked
        // after the disconnect.
        connect(&client, &QTcpSocket::readyRead, this, [&] { answer += client.readAll(); });
        // Keep sending until the server cuts the connection (at most 64 MiB).
        for (int i = 0; i < 256 && client.state() == QAbstractSocket::ConnectedState; ++i) {
            client.write(chunk);
            QTest::qWait(5);
        }
        // Waits up to 10 seconds for the server to close the socket. The later health request
        // returning 200 shows the server still accepts connections afterwards.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(80).constData());
        QCOMPARE(fx->probe->get(QStringLiteral("/api/health")).status, 200);
    }

    void storageFailureIsAnOpaque500() {
        const QString token = fx->registerClient(QStringLiteral("x@vantiro.test"));
        // Dropping the sessions table makes the session lookup fail inside the server.
        fx->server->database().exec(QStringLiteral("DROP TABLE sessions"));
        const auto reply = fx->probe->get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(reply.status, 500);
        // The whole body is compared, so no database detail may leak into the 500 reply.
        QCOMPARE(reply.body, QByteArray(R"({"error":"Erreur interne du serveur"})"));
    }

    // Only the installer row resolves; every traversal, nested, hidden or absent name must give
    // 404.
    void downloads_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("installer") << "/download/Vantiro-Setup.exe" << 200;
        QTest::newRow("parent directory") << "/download/../x" << 404;
        QTest::newRow("encoded parent") << "/download/..%2Fsecret.txt" << 404;
        QTest::newRow("sub-path") << "/download/a/b" << 404;
        QTest::newRow("dot-dot name") << "/download/.." << 404;
        QTest::newRow("hidden file") << "/download/.hidden" << 404;
        QTest::newRow("absent") << "/download/Nope.exe" << 404;
    }
    void downloads() {
        QFETCH(QString, path);
        QFETCH(int, status);
        // Each row builds its own file tree. secret.txt sits outside installerDir, while the
        // nested and hidden files sit inside it, so a 404 for them comes from the name rules, not
        // from a missing file.
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("installers/a"));
        auto write = [&](const QString& name, const QByteArray& content) {
            QFile f(root.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        };
        write(QStringLiteral("installers/Vantiro-Setup.exe"), "MZ-installer");
        write(QStringLiteral("installers/a/b"), "nested");
        write(QStringLiteral("installers/.hidden"), "hidden");
        write(QStringLiteral("secret.txt"), "secret");
        ServerSettings settings = ServerFixture::defaults();
        settings.installerDir = root.filePath(QStringLiteral("installers"));
        settings.appVersion = QStringLiteral("1.0.2");
        // A second server with these settings, separate from the fx that init created.
        ServerFixture server(settings);
        const auto reply = server.probe->call("GET", path);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(reply.body, QByteArray("MZ-installer"));
            QCOMPARE(reply.contentType, QByteArray("application/octet-stream"));
            // Only a served file is checked for its body, octet-stream type and attachment
            // disposition.
            QVERIFY(reply.header("Content-Disposition").startsWith("attachment"));
        }
        // Whatever the row's status, /api/downloads must report exactly appVersion from the
        // settings and nothing else.
        const auto versions = server.probe->get(QStringLiteral("/api/downloads"));
        QCOMPARE(versions.status, 200);
        QCOMPARE(versions.json(),
                 (QJsonObject{{QStringLiteral("app_version"), QStringLiteral("1.0.2")}}));
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestServerRest)
#include "tst_server_rest.moc"
