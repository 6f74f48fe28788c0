/*
 * Tests SmppConfig::parse, which turns a JSON file of SMPP binds into either an SmppConfig or a
 * one-line error string. It also tests route on the parsed result, ServerSettings::parse for the
 * gateway command-line options, and submitParts, which turns an outbound message into submit_sm
 * parts. The bind and file helpers build one valid bind and wrap a list of binds under "binds", so
 * each data row changes only the key it is about. initTestCase sets the password variable first;
 * both the default values and the error rows depend on it.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "core/server_settings.h"
#include "gateway/smpp_config.h"
#include "gateway/smpp_submit.h"
#include "gateway/sms_gateway.h"

namespace {

// Starts from a complete bind and applies extra on top of it. A key given a JSON null is removed;
// any other value replaces or adds the key. For example, {"port", QJsonValue::Null} yields a bind
// without a port, and {"port", 70000} overrides it.
QJsonObject bind(const QJsonObject& extra = {}) {
    QJsonObject o{{"name", "orange"},
                  {"host", "smsc.example.mg"},
                  {"port", 2775},
                  {"system_id", "vantiro"},
                  {"password_env", "VANTIRO_TEST_SMPP_PW"},
                  {"prefixes", QJsonArray{"+26132", "+26137"}}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        if (it.value().isNull())
            o.remove(it.key());
        else
            o.insert(it.key(), it.value());
    }
    return o;
}

QByteArray file(const QJsonArray& binds) {
    return QJsonDocument(QJsonObject{{"binds", binds}}).toJson();
}

}  // namespace

// The settings file of the SMPP binds: its keys and defaults, the one-line failures that stop the
// start, the routing by prefix, and the submit_sm that a message becomes.
class TestSmppConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The bind's password_env names this variable, so the parsed password is read from the
    // environment as "pw-from-env".
    void initTestCase() { qputenv("VANTIRO_TEST_SMPP_PW", "pw-from-env"); }

    // The keys the helper leaves out show the parser's defaults: an empty system type, window 10,
    // rate 100, destination TON and NPI 1, and an enquire_link every 30 seconds.
    void defaults() {
        const auto parsed = SmppConfig::parse(file({bind()}));
        QVERIFY(std::holds_alternative<SmppConfig>(parsed));
        const SmppBindConfig& b = std::get<SmppConfig>(parsed).binds.at(0);
        QCOMPARE(b.name, QStringLiteral("orange"));
        QCOMPARE(b.host, QStringLiteral("smsc.example.mg"));
        QCOMPARE(b.port, quint16(2775));
        QCOMPARE(b.systemId, QStringLiteral("vantiro"));
        QCOMPARE(b.password, QStringLiteral("pw-from-env"));
        QCOMPARE(b.systemType, QString());
        QCOMPARE(b.window, 10);
        QCOMPARE(b.rate, 100);
        QCOMPARE(b.prefixes, (QStringList{"+26132", "+26137"}));
        // The source TON and NPI stay empty here, which leaves them to the sender, as addresses
        // shows.
        QVERIFY(!b.sourceTon && !b.sourceNpi);
        QCOMPARE(b.destTon, quint8(1));
        QCOMPARE(b.destNpi, quint8(1));
        QCOMPARE(b.enquireLinkS, 30);
    }

    void malformedFilesNameTheKey_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{\"binds\": [") << "not JSON";
        QTest::newRow("no binds") << QByteArray("{}") << "\"binds\"";
        QTest::newRow("empty binds") << file({}) << "\"binds\"";
        // A plain number where a bind object is expected; the error names the bind by its index.
        QTest::newRow("a bind that is no object") << file({3}) << "binds[0]";
        QTest::newRow("missing host")
            << file({bind({{"host", QJsonValue::Null}})}) << "bind \"orange\": \"host\" is missing";
        QTest::newRow("port as text") << file({bind({{"port", "2775"}})}) << "\"port\" expects";
        // 70000 does not fit in the 16-bit port, whose range ends at 65535.
        QTest::newRow("port out of range") << file({bind({{"port", 70000}})}) << "\"port\"";
        QTest::newRow("missing port")
            << file({bind({{"port", QJsonValue::Null}})}) << "\"port\" is missing";
        QTest::newRow("window 0") << file({bind({{"window", 0}})}) << "\"window\"";
        QTest::newRow("rate as text") << file({bind({{"rate", "fast"}})}) << "\"rate\"";
        // A window of 2.5 is refused even though it is a number: only whole values are accepted.
        QTest::newRow("fractional window") << file({bind({{"window", 2.5}})}) << "\"window\"";
        QTest::newRow("enquire_link_s 0")
            << file({bind({{"enquire_link_s", 0}})}) << "\"enquire_link_s\"";
        // 300 is above 255, the largest value a TON octet can hold.
        QTest::newRow("source_ton 300") << file({bind({{"source_ton", 300}})}) << "\"source_ton\"";
        // The system_id here is 21 characters, longer than the parser allows.
        QTest::newRow("system_id too long")
            << file({bind({{"system_id", "a-very-long-system-id"}})}) << "\"system_id\"";
        // A password written in the file is refused outright, because the password is taken only
        // from the variable named by password_env.
        QTest::newRow("password in the file")
            << file({bind({{"password", "secret"}})}) << "\"password\" is not read";
        // The singular "prefix" is not a key the parser knows, so the mistake is named instead of
        // being ignored.
        QTest::newRow("unknown key")
            << file({bind({{"prefix", QJsonArray{"+26132"}}})}) << "\"prefix\" is not a known key";
        QTest::newRow("missing prefixes")
            << file({bind({{"prefixes", QJsonValue::Null}})}) << "\"prefixes\" is missing";
        QTest::newRow("prefix without +")
            << file({bind({{"prefixes", QJsonArray{"26132"}}})}) << "\"prefixes\" holds \"26132\"";
        QTest::newRow("name with a space") << file({bind({{"name", "or ange"}})}) << "\"name\"";
        QTest::newRow("missing name")
            << file({bind({{"name", QJsonValue::Null}})}) << "binds[0]: \"name\" is missing";
        // The second bind's empty prefix list would be valid on its own; only its repeated name is
        // refused.
        QTest::newRow("two binds of one name")
            << file({bind(), bind({{"prefixes", QJsonArray()}})}) << "is used by another bind";
        QTest::newRow("one prefix in two binds")
            << file({bind(), bind({{"name", "telma"}, {"prefixes", QJsonArray{"+26137"}}})})
            << "+26137, already taken by bind \"orange\"";
        // An empty prefix list makes a bind take every number no prefix takes, and only one bind
        // may do so.
        QTest::newRow("two binds for every number left")
            << file({bind({{"prefixes", QJsonArray()}}),
                     bind({{"name", "telma"}, {"prefixes", QJsonArray()}})})
            << "one bind only";
        QTest::newRow("password variable not set")
            << file({bind({{"password_env", "VANTIRO_TEST_SMPP_UNSET"}})})
            << "\"password_env\" names VANTIRO_TEST_SMPP_UNSET, which is not set";
    }
    // Each error must be a single line, contain the expected fragment, and never contain the
    // password value, even when the password is what failed.
    void malformedFilesNameTheKey() {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        const auto parsed = SmppConfig::parse(json);
        QVERIFY(std::holds_alternative<QString>(parsed));
        const QString error = std::get<QString>(parsed);
        QVERIFY2(error.contains(message), qPrintable(error));
        QVERIFY(!error.contains(u'\n'));
        QVERIFY(!error.contains(QLatin1String("pw-from-env")));
    }

    void routesByTheLongestPrefix_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("bind");  // empty: none takes it
        QTest::newRow("orange") << "+261321234567"
                                << "orange";
        QTest::newRow("orange, other prefix") << "+261371234567"
                                              << "orange";
        // +261331234567 matches both +26133 and +261331; the seven-character +261331 is longer, so
        // it wins.
        QTest::newRow("longer prefix wins") << "+261331234567"
                                            << "airtel-331";
        // +261332… matches +26133 only, so the shorter prefix takes it.
        QTest::newRow("shorter prefix") << "+261332234567"
                                        << "telma";
        QTest::newRow("telma, other prefix") << "+261341234567"
                                             << "telma";
        // No prefix matches +26138…, so the bind with no prefixes takes it.
        QTest::newRow("every number left") << "+261381234567"
                                           << "rest";
    }
    void routesByTheLongestPrefix() {
        QFETCH(QString, number);
        QFETCH(QString, bind);
        // The catch-all bind is listed first, which shows that a matching prefix decides the
        // route, not the order of the binds.
        const QJsonArray binds{
            ::bind({{"name", "rest"}, {"prefixes", QJsonArray()}}),
            ::bind(),
            ::bind({{"name", "telma"}, {"prefixes", QJsonArray{"+26134", "+26133"}}}),
            ::bind({{"name", "airtel-331"}, {"prefixes", QJsonArray{"+261331"}}}),
        };
        const auto config = std::get<SmppConfig>(SmppConfig::parse(file(binds)));
        // route returns an index into binds, or a negative value when no bind takes the number.
        const int index = config.route(number);
        QCOMPARE(index < 0 ? QString() : config.binds[index].name, bind);
        // Without a bind for the rest, a number that no prefix takes has no bind.
        const auto withoutRest =
            std::get<SmppConfig>(SmppConfig::parse(file({::bind({{"name", "orange"}})})));
        QCOMPARE(withoutRest.route(QStringLiteral("+261341234567")), -1);
    }

    // --sms-gateway smpp needs a readable, valid --smpp-config; failures are one line.
    void serverSettings_data() {
        QTest::addColumn<QStringList>("arguments");
        // "FILE" in arguments is replaced by the path of the file written in the test.
        QTest::addColumn<QString>("fileContent");  // written to the temporary FILE
        QTest::addColumn<QString>("failure");      // empty: the settings are read
        const QByteArray good = file({bind()});
        QTest::newRow("smpp without a file") << QStringList{"--sms-gateway", "smpp"} << ""
                                             << "--smpp-config: required";
        QTest::newRow("file missing")
            << QStringList{"--sms-gateway", "smpp", "--smpp-config", "/nonexistent/smpp.json"} << ""
            << "cannot read it";
        QTest::newRow("password missing")
            << QStringList{"--sms-gateway", "smpp", "--smpp-config", "FILE"}
            << QString::fromUtf8(file({bind({{"password_env", "VANTIRO_TEST_SMPP_UNSET"}})}))
            << "password_env";
        QTest::newRow("good file") << QStringList{"--sms-gateway", "smpp", "--smpp-config", "FILE"}
                                   << QString::fromUtf8(good) << "";
        QTest::newRow("unknown gateway") << QStringList{"--sms-gateway", "pigeon"} << ""
                                         << "expected simulated or smpp";
    }
    void serverSettings() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, fileContent);
        QFETCH(QString, failure);
        // The file is written for every row, but only rows whose arguments name FILE point the
        // parser at it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("smpp.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(fileContent.toUtf8());
        f.close();
        arguments.replaceInStrings(QStringLiteral("FILE"), path);
        // The program name is placed first, where the parser expects argv[0].
        const auto parsed = ServerSettings::parse(QStringList{"vantiro-server"} + arguments);
        if (failure.isEmpty()) {
            QVERIFY(std::holds_alternative<ServerSettings>(parsed));
            const ServerSettings& s = std::get<ServerSettings>(parsed);
            QCOMPARE(s.smsGateway, QStringLiteral("smpp"));
            QCOMPARE(s.smpp.binds.size(), 1);
        } else {
            QVERIFY(std::holds_alternative<ServerSettings::Failure>(parsed));
            const QString message = std::get<ServerSettings::Failure>(parsed).message;
            QVERIFY2(message.contains(failure), qPrintable(message));
            QVERIFY(!message.contains(u'\n'));
        }
    }

    // The sender chooses the source address's TON and NPI unless the bind fixes them; the
    // destination follows the bind's TON.
    void addresses_data() {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<int>("sourceTon");
        QTest::addColumn<int>("sourceNpi");
        QTest::addColumn<QByteArray>("destination");
        // An alphanumeric sender gets TON 5 and NPI 0; digits get TON 1 and NPI 1. With the
        // default destination TON, the "+" is dropped from the number.
        QTest::newRow("sender name") << "MaBoutique" << QJsonObject() << QByteArray("MaBoutique")
                                     << 5 << 0 << QByteArray("261341234567");
        QTest::newRow("digits") << "261340000000" << QJsonObject() << QByteArray("261340000000")
                                << 1 << 1 << QByteArray("261341234567");
        QTest::newRow("digits with +")
            << "+261340000000" << QJsonObject() << QByteArray("261340000000") << 1 << 1
            << QByteArray("261341234567");
        // Values fixed by the bind win over what the sender would choose, even for an alphanumeric
        // sender.
        QTest::newRow("fixed by the bind")
            << "Vantiro" << QJsonObject{{"source_ton", 1}, {"source_npi", 9}}
            << QByteArray("Vantiro") << 1 << 9 << QByteArray("261341234567");
        // With dest_ton 2, the same number is sent in its national form, 0341234567.
        QTest::newRow("national destination")
            << "Vantiro" << QJsonObject{{"dest_ton", 2}} << QByteArray("Vantiro") << 5 << 0
            << QByteArray("0341234567");
    }
    void addresses() {
        QFETCH(QString, sender);
        QFETCH(QJsonObject, extra);
        QFETCH(QByteArray, source);
        QFETCH(int, sourceTon);
        QFETCH(int, sourceNpi);
        QFETCH(QByteArray, destination);
        const auto config = std::get<SmppConfig>(SmppConfig::parse(file({bind(extra)})));
        OutboundSms sms{1,      1, QStringLiteral("+261341234567"), QStringLiteral("Bonjour"),
                        sender, 1};
        const auto parts = *submitParts(sms, sender, config.binds[0], 7);
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts[0].sourceAddr, source);
        QCOMPARE(int(parts[0].sourceTon), sourceTon);
        QCOMPARE(int(parts[0].sourceNpi), sourceNpi);
        QCOMPARE(parts[0].destAddr, destination);
        // A registered_delivery of 1 asks the operator for a delivery receipt.
        QCOMPARE(int(parts[0].registeredDelivery), 1);
        QCOMPARE(parts[0].shortMessage, QByteArray("Bonjour"));
    }

    // A UDH numbers the parts in one octet: 255 parts go, 256 are refused outright.
    void partsAreNumberedInOneOctet() {
        const auto config = std::get<SmppConfig>(SmppConfig::parse(file({bind({})})));
        // Each part of a concatenated message carries 153 seven-bit characters beside its UDH, so
        // 153 × parts characters fill exactly that many parts: 39015 for 255.
        for (const int parts : {255, 256}) {
            OutboundSms sms{1,
                            1,
                            QStringLiteral("+261341234567"),
                            QString(153 * parts, u'a'),
                            QStringLiteral("Vantiro"),
                            parts};
            const auto out = submitParts(sms, sms.sender, config.binds[0], 7);
            // At 256 parts no part is built at all: submitParts returns an empty optional.
            QCOMPARE(out.has_value(), parts <= 255);
            if (out) QCOMPARE(out->size(), parts);
        }
    }
};

QTEST_GUILESS_MAIN(TestSmppConfig)
#include "tst_smpp_config.moc"
