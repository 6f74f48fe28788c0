#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QtTest>

#include "http/router.h"
#include "server_fixture.h"

// What every route shares: the router's access checks, refusals of malformed requests, the
// body limit, the opaque 500, the installer downloads, and sign-ins that wait off the thread.
class TestHttp : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> fx;

private Q_SLOTS:
    void init() { fx = std::make_unique<ServerFixture>(); }
    void cleanup() { fx.reset(); }

    void malformedRequests_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("token");  // "@" = a valid client token
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");  // a text the message must contain
        const QString none;
        QTest::newRow("body is a JSON array") << QByteArray("POST") << "/api/auth/register"
                                              << QByteArray("[1,2]") << none << 400 << "objet JSON";
        QTest::newRow("body is not JSON") << QByteArray("POST") << "/api/auth/login"
                                          << QByteArray("email=a") << none << 400 << "objet JSON";
        QTest::newRow("no token") << QByteArray("GET") << "/api/auth/me" << QByteArray() << none
                                  << 401 << "Session expirée, veuillez vous reconnecter";
        QTest::newRow("unknown token")
            << QByteArray("GET") << "/api/auth/me" << QByteArray() << "bm90LWEtdG9rZW4" << 401
            << "Session expirée, veuillez vous reconnecter";
        QTest::newRow("empty bearer")
            << QByteArray("PUT") << "/api/auth/profile" << QByteArray(R"({"name":"X"})") << ""
            << 401 << "Session expirée";
        QTest::newRow("oversized body")
            << QByteArray("PUT") << "/api/auth/profile"
            << QByteArray("{\"name\":\"X\",\"avatar\":\"data:image/png;base64,") +
                   QByteArray(1100 * 1024, 'A') + "\"}"
            << "@" << 413 << "La requête est trop volumineuse (1 Mo au plus)";
        QTest::newRow("oversized bulk body")
            << QByteArray("POST") << "/api/sms/send"
            << QByteArray("{\"text\":\"") + QByteArray(6 * 1024 * 1024, 'a') + "\"}"
            << "@" << 413 << "La requête est trop volumineuse (6 Mo au plus)";
        QTest::newRow("unknown route") << QByteArray("GET") << "/api/nothing-here" << QByteArray()
                                       << none << 404 << "introuvable";
        QTest::newRow("wrong method")
            << QByteArray("DELETE") << "/api/auth/me" << QByteArray() << none << 405 << "Méthode";
    }
    void malformedRequests() {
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

    // Every route the server has, read from its own router: a signed-in route answers 401 without
    // a token, an administrators' route 403 to a client. A route added without its check fails
    // here.
    void everyRouteChecksItsCaller() {
        fx->registerClient(QStringLiteral("walker@vantiro.test"));
        const auto routes = fx->server->router().routes();
        QVERIFY(routes.size() >= 8);
        int signedIn = 0;
        for (const Router::RouteInfo& route : routes) {
            const QByteArray method =
                QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(route.method));
            QString path = route.pattern;
            static const QRegularExpression param(QStringLiteral(":[a-z_]+"));
            path.replace(param, QStringLiteral("1"));
            const QByteArray body =
                method == "GET" || method == "DELETE" ? QByteArray() : QByteArray("{}");
            const QString where = QString::fromLatin1(method) + u' ' + route.pattern;
            if (route.access == Access::open) continue;
            ++signedIn;
            QCOMPARE_EQ(fx->probe->call(method.toUpper(), path, body).status, 401);
            // A session of its own per route: one of them is the sign-out.
            const QString client =
                fx->signIn(QStringLiteral("walker@vantiro.test"), QStringLiteral("secret1"));
            const int asClient = fx->probe->call(method.toUpper(), path, body, client).status;
            if (route.access == Access::admin)
                QVERIFY2(asClient == 403, qPrintable(where));
            else
                QVERIFY2(asClient != 401 && asClient != 403, qPrintable(where));
        }
        QVERIFY(signedIn >= 3);
    }

    // Password checks run on worker threads: while a burst of sign-ins is being checked, the
    // server still answers other requests. (Unknown e-mails cost a full check too.)
    void signInsDoNotHoldUpOtherRequests() {
        QNetworkAccessManager network;
        const QUrl login(QStringLiteral("http://127.0.0.1:%1/api/auth/login").arg(fx->port));
        QList<QNetworkReply*> signIns;
        for (int i = 0; i < 12; ++i) {
            QNetworkRequest request(login);
            request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            signIns.append(network.post(
                request,
                QStringLiteral(R"({"email":"nobody%1@vantiro.test","password":"guess-guess"})")
                    .arg(i)
                    .toUtf8()));
        }
        QTest::qWait(20);  // the sign-ins have reached the server
        const auto health = fx->probe->get(QStringLiteral("/api/health"));
        QCOMPARE(health.status, 200);
        const auto stillRunning = std::count_if(signIns.begin(), signIns.end(),
                                                [](QNetworkReply* r) { return !r->isFinished(); });
        QVERIFY2(stillRunning > 0, "the health check waited for every sign-in");
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(signIns.begin(), signIns.end(),
                                             [](QNetworkReply* r) { return r->isFinished(); }),
                                 30000);
        for (QNetworkReply* reply : signIns) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 401);
            reply->deleteLater();
        }
    }

    void endlessBodyIsCutAndTheServerStaysUp() {
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, fx->port);
        QVERIFY(client.waitForConnected(5000));
        client.write(
            "POST /api/auth/register HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
            "Content-Length: 100000000\r\n\r\n");
        const QByteArray chunk(256 * 1024, 'x');
        QByteArray answer;
        connect(&client, &QTcpSocket::readyRead, this, [&] { answer += client.readAll(); });
        // Keep sending until the server cuts the connection (at most 64 MiB).
        for (int i = 0; i < 256 && client.state() == QAbstractSocket::ConnectedState; ++i) {
            client.write(chunk);
            QTest::qWait(5);
        }
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::UnconnectedState, 10000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(80).constData());
        QCOMPARE(fx->probe->get(QStringLiteral("/api/health")).status, 200);
    }

    void storageFailureIsAnOpaque500() {
        const QString token = fx->registerClient(QStringLiteral("x@vantiro.test"));
        fx->db().run(QStringLiteral("DROP TABLE sessions"));
        const auto reply = fx->probe->get(QStringLiteral("/api/auth/me"), token);
        QCOMPARE(reply.status, 500);
        QCOMPARE(reply.body, QByteArray(R"({"error":"Erreur interne du serveur"})"));
    }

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
        ServerFixture server(settings);
        const auto reply = server.probe->call("GET", path);
        QCOMPARE(reply.status, status);
        if (status == 200) {
            QCOMPARE(reply.body, QByteArray("MZ-installer"));
            QCOMPARE(reply.contentType, QByteArray("application/octet-stream"));
            QVERIFY(reply.header("Content-Disposition").startsWith("attachment"));
        }
    }

    // What /api/downloads names for each platform: the installers of the offered version that the
    // directory holds, nothing else.
    void downloadsNameTheInstallersPresent_data() {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("installerDir");  // "-" = none set
        QTest::addColumn<QJsonObject>("installers");
        const QJsonObject none;
        const QString deb = QStringLiteral("vantiro_1.0.2_amd64.deb");
        const QString exe = QStringLiteral("Vantiro-Setup.exe");
        QTest::newRow("no installer directory") << QStringList{exe, deb} << "-" << none;
        QTest::newRow("empty directory") << QStringList{} << "" << none;
        QTest::newRow("Windows only") << QStringList{exe} << "" << QJsonObject{{"windows", exe}};
        QTest::newRow("Debian only") << QStringList{deb} << "" << QJsonObject{{"debian", deb}};
        QTest::newRow("both") << QStringList{exe, deb} << ""
                              << QJsonObject{{"windows", exe}, {"debian", deb}};
        QTest::newRow("another version's package")
            << QStringList{QStringLiteral("vantiro_1.0.1_amd64.deb")} << "" << none;
        QTest::newRow("a directory under the name") << QStringList{deb + "/"} << "" << none;
    }
    void downloadsNameTheInstallersPresent() {
        QFETCH(QStringList, files);
        QFETCH(QString, installerDir);
        QFETCH(QJsonObject, installers);
        QTemporaryDir dir;
        for (const QString& name : files) {
            if (name.endsWith(u'/')) {
                QVERIFY(QDir(dir.path()).mkpath(name));
                continue;
            }
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        ServerSettings settings = ServerFixture::defaults();
        settings.installerDir = installerDir == QLatin1String("-") ? QString() : dir.path();
        settings.appVersion = QStringLiteral("1.0.2");
        ServerFixture server(settings);
        QJsonObject expected{{QStringLiteral("app_version"), QStringLiteral("1.0.2")}};
        if (!installers.isEmpty()) expected.insert(QStringLiteral("installers"), installers);
        const auto answer = server.probe->get(QStringLiteral("/api/downloads"));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json(), expected);
    }
};

QTEST_GUILESS_MAIN(TestHttp)
#include "tst_http.moc"
