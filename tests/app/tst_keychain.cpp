#include <QtTest>

#include "wait.h"

#include "services/errors.h"
#include "services/secret_store.h"

// The production secret store and its keychain helper against a real Secret Service (started by
// with_secret_service.sh).
class TestKeychain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no D-Bus session: run this test through tests/support/with_secret_service.sh");
    }

    void storeReadRemove() {
        KeychainSecretStore store(QStringLiteral(VANTIRO_KEYCHAIN_HELPER_BIN));
        const QString key = QStringLiteral("auth_token");
        test::wait(store.write(key, QStringLiteral("jeton-é-42")));
        QCOMPARE(test::wait(store.read(key)), std::optional<QString>(QStringLiteral("jeton-é-42")));
        // A removal started right after a write is applied after it.
        auto write = store.write(key, QStringLiteral("autre"));
        auto remove = store.remove(key);
        test::wait(std::move(write));
        test::wait(std::move(remove));
        QCOMPARE(test::wait(store.read(key)), std::optional<QString>());
        test::wait(store.remove(key));  // removing an absent entry is not a failure
    }

    // The secret crosses the pipes byte for byte: line breaks, spaces at its ends, nothing.
    void secretsKeepEveryByte() {
        KeychainSecretStore store(QStringLiteral(VANTIRO_KEYCHAIN_HELPER_BIN));
        const QString key = QStringLiteral("test_secret");
        for (const QString& secret :
             {QStringLiteral(" a\nb\r\n "), QStringLiteral("😀 ünïcode"), QString()}) {
            test::wait(store.write(key, secret));
            QCOMPARE(test::wait(store.read(key)), std::optional<QString>(secret));
        }
        test::wait(store.remove(key));
    }

    // Without its helper the store fails each operation, and the next one still gets its turn.
    void missingHelperFailsEachOperation() {
        for (const QString& helper : {QString(), QStringLiteral("/nonexistent/vantiro-keychain")}) {
            KeychainSecretStore store(helper);
            QVERIFY_THROWS_EXCEPTION(StoreError, test::wait(store.read(QStringLiteral("k"))));
            QVERIFY_THROWS_EXCEPTION(
                StoreError, test::wait(store.write(QStringLiteral("k"), QStringLiteral("v"))));
        }
    }

    // The helper's own refusals: an unknown operation, and a written secret cut short (the app
    // stopped while writing it), which leaves the stored one as it was.
    void helperRefuses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("unknown operation") << QStringList{"list", "k"} << QByteArray() << 2;
        QTest::newRow("no key") << QStringList{"read"} << QByteArray() << 2;
        QTest::newRow("secret cut short")
            << QStringList{"write", "test_cut"} << QByteArray("10\nabc") << 1;
        QTest::newRow("no length") << QStringList{"write", "test_cut"} << QByteArray("abc") << 1;
        QTest::newRow("nothing") << QStringList{"write", "test_cut"} << QByteArray() << 1;
    }
    void helperRefuses() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        KeychainSecretStore store(QStringLiteral(VANTIRO_KEYCHAIN_HELPER_BIN));
        test::wait(store.write(QStringLiteral("test_cut"), QStringLiteral("kept")));
        QProcess helper;
        helper.start(QStringLiteral(VANTIRO_KEYCHAIN_HELPER_BIN), arguments);
        helper.write(input);
        helper.closeWriteChannel();
        QVERIFY(helper.waitForFinished());
        QCOMPARE(helper.exitCode(), exitCode);
        QVERIFY(!helper.readAllStandardError().isEmpty());
        QCOMPARE(test::wait(store.read(QStringLiteral("test_cut"))),
                 std::optional<QString>(QStringLiteral("kept")));
        test::wait(store.remove(QStringLiteral("test_cut")));
    }
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
