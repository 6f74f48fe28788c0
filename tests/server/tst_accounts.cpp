/*
 * Drives the account endpoints of a real PlatformServer through ServerFixture. Each test function
 * gets a fresh server from init, sends requests with fx->probe or with rawRequest from a chosen
 * local address, and checks statuses, JSON bodies and database rows read through fx->db(). The
 * server reads time from the ManualClock handed to it, so session expiry, failure windows and
 * hourly registration limits are crossed with clock.advance instead of waiting. The last few
 * functions use RateLimiter and PasswordHasher directly, checking the failure table's bound and
 * the order and queue limit of password work. Error texts are the server's French messages,
 * compared in full or by a fragment.
 */
#include <QTcpSocket>
#include <QtTest>

#include "accounts/accounts.h"
#include "core/domain_error.h"
#include "core/password_hasher.h"
#include "core/rate_limiter.h"
#include "models/json_reader.h"
#include "models/user.h"
#include "raw_http.h"
#include "server_fixture.h"

namespace {
// A 1 × 1 PNG as a data URL.
const QByteArray kOnePixelPng =
    "data:image/"
    "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+"
    "M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
// Name and e-mail carry surrounding spaces and mixed case. Registering shows that both are
// trimmed, that the e-mail keeps its case, and, at login, that matching ignores case.
const QByteArray kRegister =
    R"({"name":"  Aina Rabe ","email":" Aina@Exemple.mg ","phone":"0341234567","password":"secret1"})";
}  // namespace

// Accounts and sessions over real HTTP: registration, sign-in and its throttling, the profile,
// sign-out and the sessions a password change ends.
class TestAccounts : public QObject {
    Q_OBJECT

    ManualClock clock;
    // Replaced by startWith whenever a test needs different settings; cleanup destroys it after
    // each test function.
    std::unique_ptr<ServerFixture> fx;

    void startWith(ServerSettings settings) {
        // The old server is destroyed before the new one is built, so two fixtures never exist at
        // once.
        fx.reset();
        // Only the clock option is set. Passing &clock makes every time the server reads come from
        // this test's ManualClock.
        fx = std::make_unique<ServerFixture>(settings, PlatformServer::Options{{}, {}, &clock});
    }
    RawReply loginFrom(const char* address, const QString& email, const QString& password) {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"email", email}, {"password", password}}).toJson();
        return rawRequest(fx->port, "POST", "/api/auth/login", body,
                          QHostAddress(QString::fromLatin1(address)));
    }
    // Every account made here has the password secret1 and an empty phone, so later sign-ins can
    // use that password.
    RawReply registerFrom(const char* address, const QString& email) {
        const QByteArray body =
            QJsonDocument(
                QJsonObject{
                    {"name", "X"}, {"email", email}, {"phone", ""}, {"password", "secret1"}})
                .toJson();
        return rawRequest(fx->port, "POST", "/api/auth/register", body,
                          QHostAddress(QString::fromLatin1(address)));
    }

private Q_SLOTS:
    void init() {
        // The manual clock starts at the real current time. Checks that compare against
        // QDateTime::currentDateTimeUtc, such as the welcome expiry, therefore still hold.
        clock.set(QDateTime::currentDateTimeUtc());
        startWith(ServerFixture::defaults());
    }
    void cleanup() { fx.reset(); }

    void registerLoginMeProfileRoundTrip() {
        auto& http = *fx->probe;
        const auto registered = http.post(QStringLiteral("/api/auth/register"), kRegister);
        // 201 Created. The user object in the reply is what the checks below read.
        QCOMPARE(registered.status, 201);
        const User created = User::fromJson(registered.json().value(QStringLiteral("user")));
        QCOMPARE(created.name, QStringLiteral("Aina Rabe"));
        QCOMPARE(created.email, QStringLiteral("Aina@Exemple.mg"));
        QCOMPARE(created.phone, std::optional<QString>(QStringLiteral("0341234567")));
        QCOMPARE(created.role, QStringLiteral("client"));
        QCOMPARE(created.credits, fx->settings().welcomeCredits);
        QVERIFY(created.creditsExpiry && created.createdAt);
        // Timestamps are ISO strings in UTC, marked by the trailing Z.
        QVERIFY(created.creditsExpiry->endsWith(u'Z'));
        // The welcome validity starts now.
        const QDateTime expiry = QDateTime::fromString(*created.creditsExpiry, Qt::ISODate);
        // The expiry must be within a minute of now plus welcomeValidityDays. This works against
        // real time because init set the clock to it and the clock has not moved.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc()
                         .addDays(fx->settings().welcomeValidityDays)
                         .secsTo(expiry)) < 60);
        // Exactly the keys the application reads, integers where it wants them.
        const QJsonObject userJson = registered.json().value(QStringLiteral("user")).toObject();
        // QJsonObject keeps its keys sorted, so the list is alphabetical. Any extra or missing key
        // fails the comparison.
        QCOMPARE(userJson.keys(), (QStringList{"avatar", "created_at", "credits", "credits_expiry",
                                               "email", "id", "name", "phone", "role"}));
        QVERIFY(isJsonInteger(userJson.value(QStringLiteral("id"))));
        QVERIFY(isJsonInteger(userJson.value(QStringLiteral("credits"))));

        // The e-mail is written in a different case than at registration and still matches.
        const auto login = http.post(QStringLiteral("/api/auth/login"),
                                     R"({"email":"aina@exemple.MG","password":"secret1"})");
        QCOMPARE(login.status, 200);
        const QString token = login.json().value(QStringLiteral("token")).toString();
        // The token is URL-safe base64 that decodes to exactly 32 bytes.
        QCOMPARE(QByteArray::fromBase64(token.toLatin1(), QByteArray::Base64UrlEncoding).size(),
                 32);
        QCOMPARE(User::fromJson(login.json().value(QStringLiteral("user"))), created);

        const auto me = http.get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(me.status, 200);
        QCOMPARE(User::fromJson(me.json().value(QStringLiteral("user"))), created);

        // A null phone removes the phone number. A password in the profile replaces the old one,
        // as the two sign-ins below show: the old password gets 401 and the new one 200.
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
        const QByteArray png = kOnePixelPng;
        // Returns the stored avatar after an update, "none" when there is none, or the status when
        // the update is refused. This keeps every outcome comparable as one string.
        auto avatarAfter = [&](const QByteArray& body) {
            const auto reply = http.put(QStringLiteral("/api/auth/profile"), body, token);
            if (reply.status != 200) return QStringLiteral("status %1").arg(reply.status);
            return User::fromJson(reply.json().value(QStringLiteral("user")))
                .avatar.value_or(QStringLiteral("none"));
        };
        const QByteArray withAvatar = "{\"name\":\"A\",\"phone\":null,\"avatar\":\"" + png + "\"}";
        QCOMPARE(avatarAfter(withAvatar), QString::fromLatin1(png));
        // Leaving out the avatar key keeps the stored image. Sending null removes it. A non-image
        // URL is refused with 400.
        QCOMPARE(avatarAfter(R"({"name":"B","phone":null})"), QString::fromLatin1(png));
        QCOMPARE(avatarAfter(R"({"name":"C","phone":null,"avatar":null})"), QStringLiteral("none"));
        QCOMPARE(avatarAfter(R"({"name":"D","phone":null,"avatar":"javascript:void"})"),
                 QStringLiteral("status 400"));
    }

    void avatarMustBeAnImageOfAtMostOneMebibyte_data() {
        QTest::addColumn<QByteArray>("avatar");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::newRow("an image") << kOnePixelPng << 200 << "";
        // Neither a PNG signature alone nor text labelled as JPEG counts. The content has to be a
        // readable image, not just carry an image type.
        QTest::newRow("a PNG signature only")
            << QByteArray("data:image/png;base64,iVBORw0KGgo=") << 400 << "image lisible";
        QTest::newRow("text said to be a JPEG")
            << "data:image/jpeg;base64," + QByteArray("Bonjour").toBase64() << 400
            << "image lisible";
        // The base64 part alone is 1 MiB, so the whole data URL is over the limit and the answer
        // is 413.
        QTest::newRow("above 1 MiB")
            << "data:image/png;base64," + QByteArray(1024 * 1024, 'A') << 413 << "volumineuse";
    }
    void avatarMustBeAnImageOfAtMostOneMebibyte() {
        QFETCH(QByteArray, avatar);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QString token = fx->registerClient(QStringLiteral("photo@b.mg"));
        const QJsonObject body{{"name", "A"}, {"avatar", QString::fromLatin1(avatar)}};
        const auto reply = fx->probe->put(QStringLiteral("/api/auth/profile"),
                                          QJsonDocument(body).toJson(), token);
        QCOMPARE(reply.status, status);
        // An empty expected error matches any message, so the accepted row passes whatever the
        // reply holds.
        QVERIFY2(reply.json().value(QStringLiteral("error")).toString().contains(error),
                 reply.body.constData());
        const auto me = fx->probe->get(QStringLiteral("/api/auth/me"), token).json();
        const QJsonValue stored =
            me.value(QStringLiteral("user")).toObject().value(QStringLiteral("avatar"));
        // A refused avatar leaves nothing stored (null). The accepted one is stored.
        QCOMPARE(stored.isNull(), status != 200);
    }

    void expiredSessionIsRefused() {
        const QString token = fx->registerClient(QStringLiteral("late@vantiro.test"));
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), token).status, 200);
        // sessionDays converted to seconds, plus one second, puts the clock just past the
        // session's end.
        clock.advance(qint64(fx->settings().sessionDays) * 86400 + 1);
        const auto reply = fx->probe->get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(reply.status, 401);
        QCOMPARE(reply.error(), QStringLiteral("Session expirée, veuillez vous reconnecter"));
    }

    void tokensAreStoredOnlyAsHashes() {
        const QString token = fx->registerClient(QStringLiteral("hash@vantiro.test"));
        // No stored session hash contains the raw token, so the table alone cannot be used to sign
        // in.
        for (const Row& row : fx->db().all(QStringLiteral("SELECT token_hash FROM sessions")))
            QVERIFY(!row[0].toByteArray().contains(token.toLatin1()));
        for (const Row& row : fx->db().all(QStringLiteral("SELECT password_hash FROM accounts")))
            QVERIFY(row.text(0).startsWith(QLatin1String("$argon2id$")));
    }

    void emailIsUniqueWhateverTheCase() {
        QCOMPARE(fx->probe->post(QStringLiteral("/api/auth/register"), kRegister).status, 201);
        const auto again = fx->probe->post(
            QStringLiteral("/api/auth/register"),
            R"({"name":"Autre","email":"AINA@exemple.mg","phone":"","password":"secret2"})");
        // The same e-mail in another case is taken, which gives 409 with its own message.
        QCOMPARE(again.status, 409);
        QCOMPARE(again.error(), QStringLiteral("Cet email est déjà utilisé"));
        // The administrator and the first client.
        QCOMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM accounts")), 2);
    }

    void accountFieldRefusals_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        // Most texts are fragments: field errors name the field between « », and length errors
        // give the minimum.
        QTest::addColumn<QString>("error");  // a text the message must contain
        QTest::newRow("name is a number")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":12,"email":"x@y.mg","phone":"1","password":"secret1"})")
            << false << 400 << "« name »";
        QTest::newRow("phone missing")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"X","email":"x@y.mg","password":"secret1"})") << false << 400
            << "« phone »";
        QTest::newRow("e-mail without @")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"X","email":"xy.mg","phone":"1","password":"secret1"})")
            << false << 400 << "Email invalide";
        QTest::newRow("short password")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"X","email":"x@y.mg","phone":"1","password":"12345"})")
            << false << 400 << "6 caractères";
        QTest::newRow("blank name")
            << QByteArray("POST") << "/api/auth/register"
            << QByteArray(R"({"name":"   ","email":"x@y.mg","phone":"1","password":"secret1"})")
            << false << 400 << "nom";
        // A wrong password and an unknown e-mail get the same 401 text, so the answer does not
        // reveal which addresses have an account.
        QTest::newRow("wrong password")
            << QByteArray("POST") << "/api/auth/login"
            << QByteArray(R"({"email":"admin@vantiro.test","password":"nope-nope"})") << false
            << 401 << "Email ou mot de passe incorrect";
        QTest::newRow("unknown e-mail")
            << QByteArray("POST") << "/api/auth/login"
            << QByteArray(R"({"email":"nobody@vantiro.test","password":"whatever"})") << false
            << 401 << "Email ou mot de passe incorrect";
        QTest::newRow("e-mail of 255 characters")
            << QByteArray("POST") << "/api/auth/login"
            << QByteArray("{\"email\":\"" + QByteArray(245, 'a') +
                          "@vantiro.mg\",\"password\":\"whatever\"}")
            << false << 400 << "Email invalide";
        QTest::newRow("profile name wrong type")
            << QByteArray("PUT") << "/api/auth/profile"
            << QByteArray(R"({"name":["X"],"phone":null})") << true << 400 << "« name »";
        QTest::newRow("profile phone wrong type")
            << QByteArray("PUT") << "/api/auth/profile" << QByteArray(R"({"name":"X","phone":5})")
            << true << 400 << "« phone »";
        QTest::newRow("profile short password")
            << QByteArray("PUT") << "/api/auth/profile"
            << QByteArray(R"({"name":"X","password":"12345"})") << true << 400 << "6 caractères";
    }
    void accountFieldRefusals() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        QFETCH(QString, error);
        // The profile rows need a signed-in client. The registration and sign-in rows send no
        // token.
        const QString token =
            signedIn ? fx->registerClient(QStringLiteral("client@vantiro.test")) : QString();
        const auto reply = fx->probe->call(method, path, body, token);
        QCOMPARE(reply.status, status);
        QVERIFY2(reply.error().contains(error), qPrintable(reply.error()));
    }

    // Five failures for one account from one address block that pair only: the same account
    // from another address and another account from the same address still sign in.
    void failuresBlockTheAccountFromThatAddressOnly() {
        const QString admin = QString::fromLatin1(ServerFixture::adminEmail);
        const QString password = QString::fromLatin1(ServerFixture::adminPassword);
        fx->registerClient(QStringLiteral("other@vantiro.test"));
        // Failures are sent with the e-mail in upper case, yet they block the lower-case sign-in
        // below: they count against the account whatever the case.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(loginFrom("127.0.0.1", admin.toUpper(), QStringLiteral("wrong-one")).status,
                     401);
        // The sixth attempt is refused with 429 even with the right password.
        const auto blocked = loginFrom("127.0.0.1", admin, password);
        QCOMPARE(blocked.status, 429);
        QCOMPARE(
            blocked.error(),
            QStringLiteral("Trop de tentatives de connexion. Réessayez dans quelques minutes."));
        QCOMPARE(loginFrom("127.0.0.2", admin, password).status, 200);
        QCOMPARE(
            loginFrom("127.0.0.1", QStringLiteral("other@vantiro.test"), QStringLiteral("secret1"))
                .status,
            200);
        clock.advance(5 * 60 + 1);  // the failures leave the window
        QCOMPARE(loginFrom("127.0.0.1", admin, password).status, 200);
    }

    // Thirty failures from one address, whatever the e-mails, block that address.
    void manyFailuresBlockTheAddress() {
        fx->registerClient(QStringLiteral("owner@vantiro.test"));
        // Each of the 30 attempts uses a different, unknown e-mail, so no account reaches five
        // failures and only the per-address count can block.
        for (int i = 0; i < 30; ++i)
            QCOMPARE(loginFrom("127.0.0.1", QStringLiteral("guess%1@vantiro.test").arg(i),
                               QStringLiteral("x-x-x-x"))
                         .status,
                     401);
        const auto blocked =
            loginFrom("127.0.0.1", QStringLiteral("owner@vantiro.test"), QStringLiteral("secret1"));
        QCOMPARE(blocked.status, 429);
        QCOMPARE(
            blocked.error(),
            QStringLiteral("Trop de tentatives de connexion. Réessayez dans quelques minutes."));
        QCOMPARE(
            loginFrom("127.0.0.2", QStringLiteral("owner@vantiro.test"), QStringLiteral("secret1"))
                .status,
            200);
    }

    // An unknown e-mail costs a full password check, like a known one with a wrong password:
    // the answer's delay does not tell which addresses have an account.
    void unknownEmailCostsAFullCheck() {
        fx->registerClient(QStringLiteral("known@vantiro.test"));
        // The median of five runs damps single slow runs caused by scheduling.
        auto median = [](QList<qint64> times) {
            std::sort(times.begin(), times.end());
            return times[times.size() / 2];
        };
        QList<qint64> known, unknown;
        // Known and unknown attempts alternate so both meet the same load. Five failures on the
        // known account stay under its block, because each attempt sees at most four earlier ones,
        // and ten in all stay under the address limit of thirty.
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            QCOMPARE(loginFrom("127.0.0.1", QStringLiteral("known@vantiro.test"),
                               QStringLiteral("wrong-one"))
                         .status,
                     401);
            known.append(timer.nsecsElapsed());
            timer.restart();
            QCOMPARE(loginFrom("127.0.0.1", QStringLiteral("nobody%1@vantiro.test").arg(i),
                               QStringLiteral("wrong-one"))
                         .status,
                     401);
            unknown.append(timer.nsecsElapsed());
        }
        // Without the check an unknown e-mail answers a hundred times sooner.
        QVERIFY2(median(unknown) * 3 > median(known),
                 qPrintable(QStringLiteral("unknown %1 ns, known %2 ns")
                                .arg(median(unknown))
                                .arg(median(known))));
    }

    // The failure table keeps its size whatever the number of distinct e-mails tried.
    void failureTableStaysBounded() {
        // Five failures within 300 seconds, at most 4096 keys. These are the count and window the
        // login throttling above shows.
        RateLimiter limiter(5, 300, 4096);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < 50000; ++i)
            limiter.record(QStringLiteral("user%1@x.mg\n127.0.0.1").arg(i), now);
        QCOMPARE(limiter.size(), 4096);
        // Full, it still counts: a key that fails five times is blocked.
        for (int i = 0; i < 5; ++i) {
            QVERIFY(!limiter.exceeded(QStringLiteral("victim"), now));
            limiter.record(QStringLiteral("victim"), now);
        }
        QVERIFY(limiter.exceeded(QStringLiteral("victim"), now));
        QCOMPARE(limiter.size(), 4096);
    }

    void registrationsPerAddressAreLimited() {
        ServerSettings settings = ServerFixture::defaults();
        settings.registrationsPerHour = 3;
        startWith(settings);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(registerFrom("127.0.0.1", QStringLiteral("n%1@vantiro.test").arg(i)).status,
                     201);
        // n0 is already registered, yet the address limit answers first: 429, not the 409 a taken
        // e-mail would give.
        QCOMPARE(registerFrom("127.0.0.1", QStringLiteral("n0@vantiro.test")).status, 429);
        const auto refused = registerFrom("127.0.0.1", QStringLiteral("n9@vantiro.test"));
        QCOMPARE(refused.status, 429);
        QCOMPARE(refused.error(),
                 QStringLiteral("Trop de comptes créés depuis cette adresse, réessayez plus tard"));
        QCOMPARE(registerFrom("127.0.0.2", QStringLiteral("n9@vantiro.test")).status, 201);
        // One hour and a second later, the first three registrations have left the window.
        clock.advance(3600 + 1);
        QCOMPARE(registerFrom("127.0.0.1", QStringLiteral("n10@vantiro.test")).status, 201);
    }

    // Registrations from one address in flight together: exactly the limit is created.
    void simultaneousRegistrationsKeepTheLimit() {
        ServerSettings settings = ServerFixture::defaults();
        settings.registrationsPerHour = 3;
        startWith(settings);
        QList<QByteArray> bodies;
        for (int i = 0; i < 6; ++i)
            bodies.append(
                QJsonDocument(QJsonObject{{"name", "X"},
                                          {"email", QStringLiteral("burst%1@vantiro.test").arg(i)},
                                          {"phone", ""},
                                          {"password", "secret1"}})
                    .toJson());
        const QMap<int, int> statuses =
            postAtOnce(fx->port, QStringLiteral("/api/auth/register"), bodies);
        // postAtOnce counts replies by status. Exactly three are created even though the six
        // requests run together.
        QCOMPARE(statuses, (QMap<int, int>{{201, 3}, {429, 3}}));
    }

    // The limit comes from the flag, else the environment, else 10; 0 lifts it.
    void registrationLimitSetting_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<int>("limit");
        QTest::newRow("default") << QStringList{} << QByteArray() << 10;
        QTest::newRow("environment") << QStringList{} << QByteArray("4") << 4;
        QTest::newRow("flag over environment")
            << QStringList{"--registrations-per-hour", "2"} << QByteArray("4") << 2;
        QTest::newRow("no limit") << QStringList{"--registrations-per-hour", "0"} << QByteArray()
                                  << 0;
    }
    void registrationLimitSetting() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, env);
        QFETCH(int, limit);
        // The environment is set or cleared for each row, so one row's value cannot leak into the
        // next.
        if (env.isEmpty())
            qunsetenv("VANTIRO_REGISTRATIONS_PER_HOUR");
        else
            qputenv("VANTIRO_REGISTRATIONS_PER_HOUR", env);
        const auto parsed = ServerSettings::parse(QStringList{"vantiro-server"} + arguments);
        // Cleared right after parsing, so later test functions see no limit from the environment.
        qunsetenv("VANTIRO_REGISTRATIONS_PER_HOUR");
        QVERIFY(std::holds_alternative<ServerSettings>(parsed));
        ServerSettings settings = std::get<ServerSettings>(parsed);
        QCOMPARE(settings.registrationsPerHour, limit);
        // Only the no-limit row starts a server. It shows that twelve registrations from one
        // address, more than the default ten, all succeed.
        if (limit != 0) return;
        // Port 0 lets the system pick a free port for this server.
        settings.listenPort = 0;
        settings.dataDir.clear();
        startWith(settings);
        for (int i = 0; i < 12; ++i)
            QCOMPARE(registerFrom("127.0.0.1", QStringLiteral("many%1@vantiro.test").arg(i)).status,
                     201);
    }

    void refusedRegistrationsDoNotCount() {
        ServerSettings settings = ServerFixture::defaults();
        settings.registrationsPerHour = 1;
        startWith(settings);
        // The administrator's e-mail is taken. This refused registration does not use up the
        // single allowed one, so the next one from the same address succeeds.
        QCOMPARE(registerFrom("127.0.0.1", QStringLiteral("admin@vantiro.test")).status,
                 409);  // taken
        QCOMPARE(registerFrom("127.0.0.1", QStringLiteral("first@vantiro.test")).status, 201);
    }

    void signOutEndsOnlyThatSession() {
        const QString first = fx->registerClient(QStringLiteral("two@vantiro.test"));
        // A second session of the same account, opened by signing in again.
        const QString second =
            fx->signIn(QStringLiteral("two@vantiro.test"), QStringLiteral("secret1"));
        QCOMPARE(fx->probe->post(QStringLiteral("/api/auth/logout"), {}, first).status, 200);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), first).status, 401);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), second).status, 200);
        // Logging out again with the ended token is itself unauthorized.
        QCOMPARE(fx->probe->post(QStringLiteral("/api/auth/logout"), {}, first).status, 401);
    }

    void passwordChangeEndsTheOtherSessions() {
        const QString here = fx->registerClient(QStringLiteral("pw@vantiro.test"));
        const QString elsewhere =
            fx->signIn(QStringLiteral("pw@vantiro.test"), QStringLiteral("secret1"));
        QCOMPARE(
            fx->probe
                ->put(QStringLiteral("/api/auth/profile"), R"({"name":"P","phone":null})", here)
                .status,
            200);
        // A profile change without a password leaves the other sessions alone.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), elsewhere).status,
                 200);  // no new password
        QCOMPARE(fx->probe
                     ->put(QStringLiteral("/api/auth/profile"),
                           R"({"name":"P","password":"nouveau9"})", here)
                     .status,
                 200);
        // The session that changed the password stays valid; only the other session ends.
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), here).status, 200);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), elsewhere).status, 401);
    }

    // A session is kept in memory from its first use; every change of the session or of its
    // account shows in the very next request. Each row changes one thing after the client's
    // token was used, then reads /auth/me with it.
    void keptSessionFollowsEveryChange_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("credits");
        // Rows that still answer 200 expect 20 credits before any adjustment. The credits row adds
        // 5, giving 25.
        QTest::newRow("signed out") << "sign-out" << 401 << "" << qint64(0);
        QTest::newRow("new password from another session") << "own-password" << 401 << "" << 0ll;
        QTest::newRow("new password from an administrator") << "admin-password" << 401 << "" << 0ll;
        QTest::newRow("account removed") << "remove" << 401 << "" << 0ll;
        QTest::newRow("profile edited") << "own-profile" << 200 << "Rasoa" << 20ll;
        QTest::newRow("edited by an administrator") << "admin-edit" << 200 << "Rabe" << 20ll;
        QTest::newRow("credits adjusted") << "credits" << 200 << "Client" << 25ll;
        QTest::newRow("expiry swept") << "sweep" << 401 << "" << 0ll;
    }
    void keptSessionFollowsEveryChange() {
        QFETCH(QString, change);
        QFETCH(int, status);
        QFETCH(QString, name);
        QFETCH(qint64, credits);
        auto& http = *fx->probe;
        const QString admin = fx->adminToken();
        const QString token = fx->registerClient(QStringLiteral("kept@vantiro.test"));
        const QString other =
            fx->signIn(QStringLiteral("kept@vantiro.test"), QStringLiteral("secret1"));
        // Both tokens are used once before the change, so each session is already held in memory
        // when the change happens.
        const auto before = http.get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(before.status, 200);
        QCOMPARE(http.get(QStringLiteral("/api/auth/me"), other).status, 200);
        const qint64 id = before.json()["user"].toObject()["id"].toInteger();
        const QString user = QStringLiteral("/api/admin/users/%1").arg(id);
        int answer = 0;
        if (change == QLatin1String("sign-out")) {
            answer = http.post(QStringLiteral("/api/auth/logout"), {}, token).status;
        } else if (change == QLatin1String("own-password")) {
            answer = http.put(QStringLiteral("/api/auth/profile"),
                              R"({"name":"Client","password":"nouveau9"})", other)
                         .status;
        } else if (change == QLatin1String("admin-password")) {
            answer = http.put(user,
                              R"({"name":"Client","email":"kept@vantiro.test","phone":null,)"
                              R"("password":"nouveau9"})",
                              admin)
                         .status;
        } else if (change == QLatin1String("remove")) {
            answer = http.call("DELETE", user, {}, admin).status;
        } else if (change == QLatin1String("own-profile")) {
            // The change goes through the other session or an administrator, never through token
            // itself, so token's kept session has to learn of it.
            answer =
                http.put(QStringLiteral("/api/auth/profile"), R"({"name":"Rasoa"})", other).status;
        } else if (change == QLatin1String("admin-edit")) {
            answer =
                http.put(user, R"({"name":"Rabe","email":"kept@vantiro.test","phone":null})", admin)
                    .status;
        } else if (change == QLatin1String("credits")) {
            answer = http.post(user + QStringLiteral("/credits"), R"({"credits":5})", admin).status;
        } else {
            // The clock is moved past the session's end and the expired sessions are swept. No
            // request is made here, so answer is set to 200 by hand.
            clock.advance(qint64(fx->settings().sessionDays) * 86400 + 1);
            fx->server->accounts().sweepExpiredSessions();
            answer = 200;
        }
        QCOMPARE(answer, 200);
        const auto after = http.get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(after.status, status);
        if (status != 200) return;
        const QJsonObject me = after.json()["user"].toObject();
        QCOMPARE(me["name"].toString(), name);
        QCOMPARE(me["credits"].toInteger(), credits);
    }

    // An administrator's rights follow its role at once, whichever way it changes.
    void keptSessionFollowsItsRole() {
        auto& http = *fx->probe;
        const QString admin = fx->adminToken();
        const QString token = fx->registerClient(QStringLiteral("role@vantiro.test"));
        const qint64 id = http.get(QStringLiteral("/api/auth/me"), token)
                              .json()["user"]
                              .toObject()["id"]
                              .toInteger();
        const QString role = QStringLiteral("/api/admin/users/%1/role").arg(id);
        // A client gets 403 on administrator routes. Each role change takes effect on the very
        // next request with the same token.
        QCOMPARE(http.get(QStringLiteral("/api/admin/stats"), token).status, 403);
        QCOMPARE(http.call("PATCH", role, R"({"role":"admin"})", admin).status, 200);
        QCOMPARE(http.get(QStringLiteral("/api/admin/stats"), token).status, 200);
        QCOMPARE(http.call("PATCH", role, R"({"role":"client"})", admin).status, 200);
        QCOMPARE(http.get(QStringLiteral("/api/admin/stats"), token).status, 403);
    }

    void expiredSessionsAreSwept() {
        fx->registerClient(QStringLiteral("old@vantiro.test"));
        // The client's session is now past its end.
        clock.advance(qint64(fx->settings().sessionDays) * 86400 + 1);
        // The administrator signs in after the advance, so this session is fresh and survives the
        // sweep. Exactly one stale session is removed, and only this one is left.
        const QString fresh = fx->adminToken();
        QCOMPARE(fx->server->accounts().sweepExpiredSessions(), 1);
        QCOMPARE(fx->db().integer(QStringLiteral("SELECT COUNT(*) FROM sessions")), 1);
        QCOMPARE(fx->probe->get(QStringLiteral("/api/auth/me"), fresh).status, 200);
    }

    // Password work is served in turn per requester: a flood from one address delays another
    // address by one check, not by the whole flood. Checks against a malformed hash take no time,
    // so the order is the hasher's alone (one worker).
    void hashingIsFairBetweenRequesters() {
        // One worker, so checks run one at a time in the hasher's chosen order.
        PasswordHasher hasher(1);
        QStringList finished;
        // Each call starts the check at once and records its tag when verify resumes.
        const auto check = [&](QString requester, QString tag) -> QCoro::Task<> {
            co_await hasher.verify("not a hash", QStringLiteral("x"), requester);
            finished.append(tag);
        };
        for (int i = 1; i <= 6; ++i)
            check(QStringLiteral("10.0.0.1"), QStringLiteral("a%1").arg(i));
        check(QStringLiteral("10.0.0.2"), QStringLiteral("b1"));
        check(QStringLiteral("10.0.0.3"), QStringLiteral("c1"));
        QTRY_COMPARE(finished.size(), 8);
        // a1 goes straight to the worker. The waiting requesters then take turns, one check each,
        // in the order they first came: a2, b1, c1, then the rest from 10.0.0.1.
        QCOMPARE(finished, (QStringList{"a1", "a2", "b1", "c1", "a3", "a4", "a5", "a6"}));
    }

    // At most 64 wait: the next one is refused at once with 503's text, and the line goes on.
    void waitingWorkIsBounded() {
        PasswordHasher hasher(1);
        int done = 0;
        QString refusal;
        const auto check = [&](int i) -> QCoro::Task<> {
            try {
                co_await hasher.verify("not a hash", QStringLiteral("x"),
                                       QStringLiteral("10.0.%1.1").arg(i % 20));
                ++done;
            } catch (const DomainError& e) {
                if (e.kind == ErrorKind::unavailable) refusal = e.message;
            }
        };
        // The first check occupies the single worker and the other maxWaiting checks wait.
        for (int i = 0; i < 1 + PasswordHasher::maxWaiting; ++i) check(i);
        QCOMPARE(hasher.waiting(), PasswordHasher::maxWaiting);
        QVERIFY(refusal.isEmpty());
        // One more is refused at once with an unavailable DomainError, before this line returns,
        // so refusal is already set for the comparison below.
        check(99);
        QCOMPARE(refusal, QStringLiteral("Serveur occupé, réessayez dans un instant"));
        // The refused check never counts. Every queued one finishes, and the queue ends empty.
        QTRY_COMPARE(done, 1 + PasswordHasher::maxWaiting);
        QCOMPARE(hasher.waiting(), 0);
    }
};

// QTEST_GUILESS_MAIN provides the event loop that the server, the sockets and the coroutines need,
// without a GUI application.
QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
