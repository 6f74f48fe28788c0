#include <QtTest>

#include "wait.h"

#include "services/secret_store.h"

// The production secret store against a real Secret Service (started by with_secret_service.sh).
class TestKeychain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QFAIL("no D-Bus session: run this test through tests/support/with_secret_service.sh");
    }

    void storeReadRemove() {
        KeychainSecretStore store;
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
};

QTEST_GUILESS_MAIN(TestKeychain)
#include "tst_keychain.moc"
