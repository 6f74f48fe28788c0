/*
 * Qt Test cases for the update check and its banner, run against a scripted local HTTP server and
 * an app harness that supplies the window, navigator and notices. A fake UrlOpener is installed
 * for the whole run and removed in cleanupTestCase; it records each link it is asked to open and
 * answers after 100 ms, so the banner's opening state can be observed. init builds a fresh harness
 * and server for each case, points ServerConfig at the server and waits for that to finish, and
 * cleanup destroys the harness before the server. The cases cover the time limit, version
 * comparison, the banner's text and link, the choice of installer, and the download and close
 * buttons.
 */
#include <QCoroSignal>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include "app_harness.h"
#include "application/sms_app.h"
#include "scripted_http_server.h"
#include "services/update_checker.h"
#include "services/url_opener.h"
#include "wait.h"
#include "widgets/update_banner.h"

using namespace std::chrono_literals;

namespace {
// Records the links it is asked to open and answers after a short while.
class FakeOpener : public UrlOpener {
public:
    // The link is recorded before the wait, so a second open call during the 100 ms would show up
    // as a second entry.
    QCoro::Task<bool> open(QUrl url) override {
        opened.append(url);
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(100ms);
        co_await qCoro(&timer, &QTimer::timeout);
        co_return answer;
    }
    QList<QUrl> opened;
    // Reset to true in init; refusedLinkShowsANoticeAndTheBannerStays sets it to false to make the
    // open fail.
    bool answer = true;
};
}  // namespace

class TestUpdateBanner : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedHttpServer> server;
    std::unique_ptr<AppHarness> app;
    FakeOpener opener;

    // The page owns the banner, and the navigator takes the page; once the banner is shown, each
    // case waits for its request to /api/downloads.
    UpdateBanner* showBanner() {
        auto* page = new QWidget;
        auto* banner = new UpdateBanner(page);
        app->navigator->push(page);
        app->window.show();
        return banner;
    }

private Q_SLOTS:
    void initTestCase() {
        prepareApplication();
        UrlOpener::setInstance(&opener);
    }
    void cleanupTestCase() { UrlOpener::setInstance(nullptr); }
    void init() {
        app = std::make_unique<AppHarness>();
        server = std::make_unique<ScriptedHttpServer>();
        // Waits for the server address to be stored, so the banner's first request goes to this
        // case's server.
        test::wait(ServerConfig::setServer(server->address()));
        opener.opened.clear();
        opener.answer = true;
    }
    void cleanup() {
        app.reset();
        server.reset();
    }

    // The limit covers the whole answer: a server that sends its headers, then stalls in the
    // body, counts as no answer once the limit has passed.
    void stallingBodyEndsTheCheck() {
        ScriptedHttpServer::Answer stalls;
        stalls.body = R"({"app_version":"9.9.9"})";
        // The body is held back for 60 s, far beyond the 300 ms limit passed to the check below.
        stalls.bodyDelay = 60s;
        server->script("/api/downloads", stalls);
        bool done = false;
        std::optional<UpdateInfo> info;
        // The lambda coroutine is called at once; done is set only after check returns, whatever
        // it found.
        [](std::chrono::milliseconds limit, bool& done,
           std::optional<UpdateInfo>& info) -> QCoro::Task<> {
            info = co_await UpdateChecker::check(limit);
            done = true;
        }(300ms, done, info);
        // Ten seconds is well past the 300 ms limit but well short of the 60 s delay, so only the
        // limit can end the check in time.
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(!info);
    }

    void isNewer_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("newer");
        // Rows that count as newer than 1.0.1: a later patch, minor or major, a numeric rather
        // than textual 10 > 1, and surrounding spaces.
        for (const char* v : {"1.0.2", "1.1", "2", "1.0.10", " 1.0.2 "})
            QTest::newRow(v) << QString::fromLatin1(v) << true;
        // Rows that do not: equal, a build suffix, fewer or more parts, a pre-release tag, older,
        // and text that is not a version.
        for (const char* v :
             {"1.0.1", "1.0.1+5", "1.0", "1.0.1.9", "1.0.2-beta", "1.0.0", "abc", ""})
            QTest::newRow(v) << QString::fromLatin1(v) << false;
    }
    // Against 1.0.1, the version these readings were written for.
    void isNewer() {
        QFETCH(QString, remote);
        QFETCH(bool, newer);
        QCOMPARE(UpdateChecker::isNewer(remote, QStringLiteral("1.0.1")), newer);
    }

    void banner_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("text");  // "" = no banner
        // Around this build's version: the same, a later patch, and the next major as a number.
        const QStringList ours = AppConfig::version.split(u'.');
        // Adds 10 to the third part: for a version 1.0.1 this gives 1.0.11. The major row sends
        // the next major as a bare JSON number, such as 2.
        const QString patch =
            QStringLiteral("%1.%2.%3").arg(ours[0], ours[1]).arg(ours[2].toInt() + 10);
        const int major = ours[0].toInt() + 1;
        QTest::newRow("same version")
            << 200 << QStringLiteral(R"({"app_version":"%1"})").arg(AppConfig::version).toUtf8()
            << "";
        QTest::newRow("later patch")
            << 200 << QStringLiteral(R"({"app_version":"%1"})").arg(patch).toUtf8()
            << QStringLiteral("Nouvelle version %1 disponible — améliorez votre expérience !")
                   .arg(patch);
        QTest::newRow("the next major as a number")
            << 200 << QStringLiteral(R"({"app_version":%1})").arg(major).toUtf8()
            << QStringLiteral("Nouvelle version %1 disponible — améliorez votre expérience !")
                   .arg(major);
        // An empty object, a null version and a 404 each leave the banner hidden.
        QTest::newRow("empty object") << 200 << QByteArray("{}") << "";
        QTest::newRow("null version") << 200 << QByteArray(R"({"app_version":null})") << "";
        QTest::newRow("404") << 404 << QByteArray(R"({"error":"Not found"})") << "";
    }
    void banner() {
        QFETCH(int, status);
        QFETCH(QByteArray, answer);
        QFETCH(QString, text);
        server->scriptJson("/api/downloads", status, answer);
        UpdateBanner* banner = showBanner();
        QTRY_COMPARE(server->requestsTo("/api/downloads").size(), 1);
        // The request carries no Authorization header; "-" is returned only when the header is
        // absent.
        QCOMPARE(server->requestsTo("/api/downloads").first().headers.value("authorization", "-"),
                 QByteArray("-"));
        if (text.isEmpty()) {
            // A short wait gives a banner that should stay hidden the time to appear, so its
            // absence means something.
            QTest::qWait(100);
            QVERIFY(!banner->isVisible());
            QVERIFY(!banner->info());
            return;
        }
        QTRY_VERIFY(banner->isVisible());
        QCOMPARE(banner->findChild<QLabel*>(QStringLiteral("updateText"))->text(), text);
        // With no installers in the answer, the link falls back to the Windows installer at the
        // server's download path.
        QCOMPARE(banner->info()->url,
                 QStringLiteral("http://%1/download/Vantiro-Setup.exe").arg(server->address()));
        QCOMPARE(banner->findChild<QToolButton*>(QStringLiteral("updateClose"))->toolTip(),
                 QStringLiteral("Plus tard"));
    }

    // The link names the installer the server offers this platform, when it is a plain file
    // name; else the Windows installer.
    void installerLink_data() {
        QTest::addColumn<QString>("installers");  // the answer's "installers" value
        QTest::addColumn<QString>("file");        // the link's last part
        // The platform's own key, so rows can offer an installer for the platform the test runs
        // on.
        const QString key = QLatin1String(UpdateChecker::installerKey);
        QTest::newRow("none") << "null"
                              << "Vantiro-Setup.exe";
        QTest::newRow("this platform's")
            << QStringLiteral(R"({"%1":"vantiro_9.0.0_amd64.deb"})").arg(key)
            << "vantiro_9.0.0_amd64.deb";
        QTest::newRow("another platform's only") << R"({"plan9":"vantiro.pkg"})"
                                                 << "Vantiro-Setup.exe";
        // A file name with a space is kept but percent-encoded in the link.
        QTest::newRow("a space, encoded")
            << QStringLiteral(R"({"%1":"vantiro 9.deb"})").arg(key) << "vantiro%209.deb";
        // Names with a path or a leading dot are rejected in favour of the default installer, as
        // are values that are not text and answers that are not an object.
        QTest::newRow("a path") << QStringLiteral(R"({"%1":"../../etc/passwd"})").arg(key)
                                << "Vantiro-Setup.exe";
        QTest::newRow("a hidden file")
            << QStringLiteral(R"({"%1":".vantiro.deb"})").arg(key) << "Vantiro-Setup.exe";
        QTest::newRow("not a text")
            << QStringLiteral(R"({"%1":7})").arg(key) << "Vantiro-Setup.exe";
        QTest::newRow("not an object") << R"("vantiro.deb")"
                                       << "Vantiro-Setup.exe";
    }
    void installerLink() {
        QFETCH(QString, installers);
        QFETCH(QString, file);
        server->scriptJson(
            "/api/downloads", 200,
            QStringLiteral(R"({"app_version":"99.0.0","installers":%1})").arg(installers).toUtf8());
        // Runs the check to its end; version 99.0.0 makes sure every row finds an update.
        const auto info = test::wait(UpdateChecker::check());
        QVERIFY(info);
        QCOMPARE(info->url, QStringLiteral("http://%1/download/%2").arg(server->address(), file));
    }

    void twoQuickPressesOpenOnce() {
        server->scriptJson("/api/downloads", 200, R"({"app_version":"1.2.0"})");
        UpdateBanner* banner = showBanner();
        QTRY_VERIFY(banner->isVisible());
        auto* download = banner->findChild<QPushButton*>(QStringLiteral("updateDownload"));
        QTest::mouseClick(download, Qt::LeftButton);
        // The fake opener's 100 ms wait keeps the banner in its opening state for this check and
        // the second press.
        QVERIFY(banner->isOpening());
        // Calls the download handler directly, as a second press would, while the first open is
        // still running.
        banner->_openDownload();  // a second press while opening
        QTRY_VERIFY(!banner->isOpening());
        QCOMPARE(opener.opened.size(), 1);
        QCOMPARE(opener.opened.first().toString(),
                 QStringLiteral("http://%1/download/Vantiro-Setup.exe").arg(server->address()));
        // A successful open shows no notice.
        QCOMPARE(app->notices->currentText(), QString());
    }

    void refusedLinkShowsANoticeAndTheBannerStays() {
        server->scriptJson("/api/downloads", 200, R"({"app_version":"1.2.0"})");
        opener.answer = false;
        UpdateBanner* banner = showBanner();
        QTRY_VERIFY(banner->isVisible());
        QTest::mouseClick(banner->findChild<QPushButton*>(QStringLiteral("updateDownload")),
                          Qt::LeftButton);
        // A false answer from the opener shows this notice, and the banner stays up for another
        // try.
        QTRY_COMPARE(app->notices->currentText(),
                     QStringLiteral("Impossible d’ouvrir le lien de téléchargement"));
        QVERIFY(banner->isVisible());
        QTRY_VERIFY(!banner->isOpening());
        // The download button is enabled again once opening has ended.
        QVERIFY(banner->findChild<QPushButton*>(QStringLiteral("updateDownload"))->isEnabled());
    }

    void closeHidesThisBannerOnly() {
        server->scriptJson("/api/downloads", 200, R"({"app_version":"1.2.0"})");
        UpdateBanner* first = showBanner();
        QTRY_VERIFY(first->isVisible());
        QTest::mouseClick(first->findChild<QToolButton*>(QStringLiteral("updateClose")),
                          Qt::LeftButton);
        QVERIFY(!first->isVisible());
        // A new banner on a new page runs its own check and shows, so closing the first one hid
        // only that banner.
        UpdateBanner* second = showBanner();
        QTRY_VERIFY(second->isVisible());
    }
};

QTEST_MAIN(TestUpdateBanner)
#include "tst_update_banner.moc"
