#include <QCoroNetworkReply>
#include <QDir>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include "app_harness.h"
#include "application/sms_app.h"
#include "screens/login_screen.h"
#include "server_fixture.h"
#include "services/server_config.h"
#include "services/update_checker.h"
#include "services/url_opener.h"
#include "wait.h"
#include "widgets/update_banner.h"

namespace {

// Follows the link as a browser would: downloads it and keeps what came.
class DownloadingOpener : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override {
        opened.append(url);
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(url)));
        co_await qCoro(reply.get()).waitForFinished();
        status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        downloaded = reply->readAll();
        co_return reply->error() == QNetworkReply::NoError;
    }
    QList<QUrl> opened;
    int status = 0;
    QByteArray downloaded;
};

// This build's version with its last number moved by `step`: the next or the previous build.
QString buildVersion(int step) {
    QStringList numbers = AppConfig::version.split(u'.');
    numbers.last() = QString::number(numbers.last().toInt() + step);
    return numbers.join(u'.');
}

}  // namespace

// The update path between two builds: the platform server offers a version and serves its
// installers from a directory; the sign-in screen of this build shows the banner when the offered
// version is newer, and its link downloads this platform's installer of that version.
class TestUpdatePath : public QObject {
    Q_OBJECT

    DownloadingOpener opener;

private Q_SLOTS:
    void initTestCase() {
        prepareApplication();
        UrlOpener::setInstance(&opener);
    }
    void cleanupTestCase() { UrlOpener::setInstance(nullptr); }

    void offeredVersion_data() {
        QTest::addColumn<QString>("offered");
        QTest::addColumn<bool>("banner");
        QTest::newRow("the next build") << buildVersion(1) << true;
        QTest::newRow("this build") << AppConfig::version << false;
        QTest::newRow("the previous build") << buildVersion(-1) << false;
    }
    void offeredVersion() {
        QFETCH(QString, offered);
        QFETCH(bool, banner);
        opener.opened.clear();

        // Both platforms' installers of the offered version, as an operator lays them out.
        QTemporaryDir installers;
        const QString debian = QStringLiteral("vantiro_%1_amd64.deb").arg(offered);
        const QString windows = QStringLiteral("Vantiro-Setup.exe");
        QMap<QString, QByteArray> content;
        for (const QString& name : {debian, windows}) {
            QByteArray bytes(300 * 1024, Qt::Uninitialized);
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                                  bytes.size() / 4);
            QFile file(installers.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
            content.insert(name, bytes);
        }
        ServerSettings settings = ServerFixture::defaults();
        settings.appVersion = offered;
        settings.installerDir = installers.path();
        ServerFixture server(settings);

        AppHarness app;
        test::wait(ServerConfig::setServer(server.address()));
        if (!banner) {
            QVERIFY(!test::wait(UpdateChecker::check()));
            return;
        }
        app.navigator->push(new LoginScreen(app.session, app.realtime));
        app.window.show();
        auto* shown = app.require<UpdateBanner>(QStringLiteral("UpdateBanner"));
        QTRY_VERIFY_WITH_TIMEOUT(shown->isVisible(), 10000);
        QCOMPARE(shown->findChild<QLabel*>(QStringLiteral("updateText"))->text(),
                 QStringLiteral("Nouvelle version %1 disponible — améliorez votre expérience !")
                     .arg(offered));

        app.click(QStringLiteral("updateDownload"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown->isOpening(), 10000);
        const QString expected =
            QLatin1String(UpdateChecker::installerKey) == QLatin1String("debian") ? debian
                                                                                  : windows;
        QCOMPARE(opener.opened,
                 QList<QUrl>{QUrl(
                     QStringLiteral("http://%1/download/%2").arg(server.address(), expected))});
        QCOMPARE(opener.status, 200);
        QVERIFY(opener.downloaded == content.value(expected));
        QCOMPARE(app.noticesAsked, QStringList());
    }
};

QTEST_MAIN(TestUpdatePath)
#include "tst_update_path.moc"
