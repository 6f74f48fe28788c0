/*
 * Checks how ServerConfig turns a typed server address into an API base URL and a socket URL,
 * stores each under its own settings key, and reads them back. Every test runs against a fresh
 * TemporarySettings created in init and dropped in cleanup, so keys stored by one test or data row
 * never reach the next. Each asynchronous ServerConfig call is run to completion with test::wait.
 * Stored values are also read straight from openSettings, so a test can tell what was persisted
 * apart from what the getters return.
 */
#include <QtTest>

#include "wait.h"

#include "services/server_config.h"
#include "services/settings.h"
#include "test_environment.h"

class TestServerConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<TemporarySettings> settings;

    // Reads the raw stored value and bypasses ServerConfig's getters and any cache they keep; a
    // missing key gives an empty QString.
    static QString stored(const QString& key) { return openSettings().value(key).toString(); }

private Q_SLOTS:
    // Runs before every test function and every data row, so each one starts with no stored
    // address.
    void init() { settings = std::make_unique<TemporarySettings>(); }
    void cleanup() { settings.reset(); }

    // With nothing stored, both getters fall back to the localhost defaults, and reading a default
    // does not write it into settings.
    void firstStartUsesTheDefaults() {
        QCOMPARE(test::wait(ServerConfig::apiBaseUrl()),
                 QStringLiteral("http://localhost:4000/api"));
        QCOMPARE(test::wait(ServerConfig::socketUrl()), QStringLiteral("http://localhost:4000"));
        QVERIFY(!openSettings().contains(QStringLiteral("server_api_url")));
    }

    // Only the socket key is stored, so the API URL must still come from its default and not be
    // derived from the stored socket URL.
    void keysAreReadIndependently() {
        openSettings().setValue(QStringLiteral("server_socket_url"),
                                QStringLiteral("https://x.mg"));
        QCOMPARE(test::wait(ServerConfig::apiBaseUrl()),
                 QStringLiteral("http://localhost:4000/api"));
        QCOMPARE(test::wait(ServerConfig::socketUrl()), QStringLiteral("https://x.mg"));
    }

    // Each row gives the typed input and the expected API and socket URLs; the API URL is always
    // the socket URL plus "/api". The rows show the rules: surrounding spaces and trailing slashes
    // are dropped, an address with a port and no scheme gets http, a bare host name gets https, an
    // http host name becomes https while an http address keeps http, an explicit port 443 stays in
    // the URL, and the scheme keeps its letter case as typed.
    void setServer_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("socket");
        QTest::newRow("address and port") << "192.168.1.225:4000"
                                          << "http://192.168.1.225:4000/api"
                                          << "http://192.168.1.225:4000";
        QTest::newRow("https, trailing slash") << "https://10.0.0.5:8080/"
                                               << "https://10.0.0.5:8080/api"
                                               << "https://10.0.0.5:8080";
        QTest::newRow("https from the settings dialog") << "https://192.168.1.225:4000/"
                                                        << "https://192.168.1.225:4000/api"
                                                        << "https://192.168.1.225:4000";
        QTest::newRow("host name") << "api.vantiro.mg"
                                   << "https://api.vantiro.mg/api"
                                   << "https://api.vantiro.mg";
        QTest::newRow("http host name") << "http://api.vantiro.mg"
                                        << "https://api.vantiro.mg/api"
                                        << "https://api.vantiro.mg";
        QTest::newRow("host name, trailing slashes") << "api.vantiro.mg//"
                                                     << "https://api.vantiro.mg/api"
                                                     << "https://api.vantiro.mg";
        QTest::newRow("port 443") << "api.vantiro.mg:443"
                                  << "https://api.vantiro.mg:443/api"
                                  << "https://api.vantiro.mg:443";
        QTest::newRow("http with port 443") << "http://api.vantiro.mg:443"
                                            << "https://api.vantiro.mg:443/api"
                                            << "https://api.vantiro.mg:443";
        QTest::newRow("surrounding spaces") << "  10.0.0.5:8080  "
                                            << "http://10.0.0.5:8080/api"
                                            << "http://10.0.0.5:8080";
        QTest::newRow("scheme kept as typed") << "HTTP://10.0.0.5:8080"
                                              << "HTTP://10.0.0.5:8080/api"
                                              << "HTTP://10.0.0.5:8080";
    }
    // Checks both stored keys and both getters, then clears the cache and reads the API URL again
    // to prove the value comes back from settings and not only from memory.
    void setServer() {
        QFETCH(QString, input);
        QFETCH(QString, api);
        QFETCH(QString, socket);
        test::wait(ServerConfig::setServer(input));
        QCOMPARE(stored(QStringLiteral("server_api_url")), api);
        QCOMPARE(stored(QStringLiteral("server_socket_url")), socket);
        QCOMPARE(test::wait(ServerConfig::apiBaseUrl()), api);
        QCOMPARE(test::wait(ServerConfig::socketUrl()), socket);
        // A new process reads the same address back.
        ServerConfig::clearCache();
        QCOMPARE(test::wait(ServerConfig::apiBaseUrl()), api);
    }

    // Inputs that leave nothing once spaces, slashes and a bare scheme are removed.
    void nothingToStore_data() {
        QTest::addColumn<QString>("input");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("slashes") << " // ";
        QTest::newRow("scheme only") << "https://";
    }
    // A valid address is stored first, so the test can show that input with nothing left to store
    // keeps the previous address instead of clearing it or storing an empty URL.
    void nothingToStore() {
        QFETCH(QString, input);
        test::wait(ServerConfig::setServer(QStringLiteral("10.0.0.1:4000")));
        test::wait(ServerConfig::setServer(input));
        QCOMPARE(stored(QStringLiteral("server_api_url")),
                 QStringLiteral("http://10.0.0.1:4000/api"));
        QCOMPARE(test::wait(ServerConfig::apiBaseUrl()),
                 QStringLiteral("http://10.0.0.1:4000/api"));
    }
};

QTEST_GUILESS_MAIN(TestServerConfig)
#include "tst_server_config.moc"
