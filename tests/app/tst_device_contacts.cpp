/*
 * Checks the phone address-book picker, DeviceContactsScreen, both on its own and when opened from
 * SendSmsScreen. With no AddressBook instance installed, the picker must report itself
 * unsupported. With the fixed TestAddressBook installed through AddressBook::setInstance, the
 * tests cover searching, ticking, the DevicePick answer returned through the navigator, and the
 * composer taking in a new pick. Every test gets a fresh SignedInApp, and cleanup uninstalls the
 * book so that no test inherits another's instance.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/device_contacts_screen.h"
#include "screens/send_sms_screen.h"
#include "signed_in_app.h"
#include "utils/observable_text.h"

namespace {
// An address book with fixed entries.
class TestAddressBook : public AddressBook {
public:
    // Always available; read returns a copy of the entries.
    bool isAvailable() const override { return true; }
    QCoro::Task<QList<AddressBookEntry>> read() override {
        co_return QList<AddressBookEntry>(entries);
    }  // a copy: co_return moves from an lvalue
    // The entries include one with two numbers, one with dashes, one with no number and one with
    // no name; tests reach Rasoa, Hery and the nameless entry by their indexes 1, 2 and 4.
    QList<AddressBookEntry> entries{
        {QStringLiteral("Rakoto"),
         {QStringLiteral("032 12 345 67"), QStringLiteral("034 99 999 99")}},
        {QStringLiteral("Rasoa"), {QStringLiteral("032-12-345-68")}},
        {QStringLiteral("Hery"), {QStringLiteral("033 11 111 11")}},
        {QStringLiteral("Sans numéro"), {}},
        {QString(), {QStringLiteral("038 00 000 00")}},
    };
};
}  // namespace

// The phone address-book picker: unavailable on a computer; its searching and ticking with an
// address book of the test's.
class TestDeviceContacts : public QObject {
    Q_OBJECT

    // The composer's prefill channel outlives the app, as the shell's does.
    ObservableText prefill;
    // Declared after prefill, so it is destroyed before it.
    std::unique_ptr<SignedInApp> ctx;
    // A member of the test object, so it outlives each test's app.
    TestAddressBook book;

    // composerPhones are the numbers the composer already holds when the picker opens.
    DeviceContactsScreen* openPicker(const QStringList& composerPhones = {}) {
        auto* picker = new DeviceContactsScreen(composerPhones);
        ctx->show(picker);
        return picker;
    }
    // The display names of the visible entries in their shown order; the nameless entry appears as
    // an empty string.
    QStringList names(const DeviceContactsScreen& picker) {
        QStringList list;
        for (const AddressBookEntry& entry : picker._visible()) list.append(entry.displayName);
        return list;
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() { ctx = std::make_unique<SignedInApp>(); }
    void cleanup() {
        // Uninstalled so that a test which installs no book, such as unavailableOnAComputer, finds
        // none.
        AddressBook::setInstance(nullptr);
        ctx.reset();
    }

    // On a computer the picker explains itself, and going back changes nothing in the composer.
    void unavailableOnAComputer() {
        ctx->signInAsClient();
        auto* composer = new SendSmsScreen(ctx->app->session, prefill);
        ctx->show(composer);
        // Earlier picks are seeded straight into the composer so the test can show that backing
        // out of the picker leaves them as they were.
        composer->_devicePhones = {QStringLiteral("0341111111")};
        composer->_deviceNames = {{QStringLiteral("0341111111"), QStringLiteral("Ancien")}};
        ctx->app->click(QStringLiteral("deviceContactsButton"));
        QTRY_COMPARE(ctx->app->topName(), QStringLiteral("DeviceContactsScreen"));
        auto* picker =
            ctx->app->require<DeviceContactsScreen>(QStringLiteral("DeviceContactsScreen"));
        // No address book is installed in this test, hence unsupported.
        QVERIFY(picker->isUnsupported());
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("unavailableTitle"))->text(),
                 QStringLiteral("Carnet du téléphone non disponible"));
        auto* add = ctx->app->require<QPushButton>(QStringLiteral("addPickedButton"));
        // With nothing ticked, the add button shows a zero count and is disabled.
        QCOMPARE(add->text(), QStringLiteral("Ajouter (0)"));
        QVERIFY(!add->isEnabled());
        ctx->app->click(QStringLiteral("backButton"));
        QTRY_COMPARE(ctx->app->topName(), QStringLiteral("SendSmsScreen"));
        QCOMPARE(composer->_devicePhones, QStringList{QStringLiteral("0341111111")});
        QCOMPARE(composer->_deviceNames.size(), 1);
    }

    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("shown");
        // The entry with no number is never listed, while the nameless entry with a number is
        // listed under an empty name.
        QTest::newRow("empty: every entry with a number")
            << "" << QStringList{"Rakoto", "Rasoa", "Hery", ""};
        // Once separators are dropped, the digits 12345 occur in 0321234567 and 0321234568 and in
        // no other number.
        QTest::newRow("digits across separators") << "12 345" << QStringList{"Rakoto", "Rasoa"};
        // Surrounding spaces are trimmed and case is ignored.
        QTest::newRow("name in any case") << "  rAko " << QStringList{"Rakoto"};
        QTest::newRow("second number") << "99999" << QStringList{"Rakoto"};
        QTest::newRow("nothing") << "zzz" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, shown);
        AddressBook::setInstance(&book);
        DeviceContactsScreen* picker = openPicker();
        QTRY_VERIFY(!picker->isLoading());
        QTest::keyClicks(ctx->app->require<QLineEdit>(QStringLiteral("contactSearch")), query);
        QCOMPARE(names(*picker), shown);
        // Only the "zzz" row expects no result, so the message can name that query.
        if (shown.isEmpty())
            QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("noDeviceContact"))->text(),
                     QStringLiteral("Aucun résultat pour « zzz »."));
    }

    void tickUntickAndAnswer() {
        AddressBook::setInstance(&book);
        // The composer already holds Rakoto's second number: that one stands for Rakoto.
        DeviceContactsScreen* picker = openPicker({QStringLiteral("034 99 999 99")});
        QTRY_VERIFY(!picker->isLoading());
        // Reads the tick boxes afresh each time, as the list may be rebuilt after a toggle.
        auto ticks = [&] {
            return picker->findChildren<QCheckBox*>(QStringLiteral("deviceContactTick"));
        };
        // Clicks the first box whose accessible name matches, and does nothing if none does.
        auto tick = [&](const QString& name) {
            for (QCheckBox* box : ticks())
                if (box->accessibleName() == name) return box->click();
        };
        auto* add = ctx->app->require<QPushButton>(QStringLiteral("addPickedButton"));
        tick(QStringLiteral("Hery"));
        // Polled, as the count may update after the click has returned.
        QTRY_COMPARE(add->text(), QStringLiteral("Ajouter (1)"));
        tick(QStringLiteral("Hery"));
        QTRY_COMPARE(add->text(), QStringLiteral("Ajouter (0)"));
        QVERIFY(!add->isEnabled());
        tick(QStringLiteral("Rasoa"));
        QTRY_COMPARE(add->text(), QStringLiteral("Ajouter (1)"));
        // Rakoto was not counted before this tick, since the count was 1 after Rasoa; ticking him
        // selects the number the composer already holds, not his first one.
        tick(QStringLiteral("Rakoto"));
        QTRY_COMPARE(picker->selectedPhones(), (QStringList{"032-12-345-68", "034 99 999 99"}));
        QVariant answer;
        // The answer comes back through the navigator: push the picker from a waiting caller.
        bool done = false;
        // A second picker with the same composer number, used only to receive its answer through a
        // navigator push.
        DeviceContactsScreen* second = new DeviceContactsScreen({QStringLiteral("034 99 999 99")});
        // The coroutine runs up to its co_await, then resumes when the page is popped, storing the
        // answer and setting the flag; answer and done stay in scope because the test waits on
        // done below.
        [](Navigator& navigator, DeviceContactsScreen* page, QVariant& result,
           bool& finished) -> QCoro::Task<> {
            result = co_await navigator.push(page);
            finished = true;
        }(*ctx->app->navigator, second, answer, done);
        QTRY_VERIFY(!second->isLoading());
        // Ticks Rasoa and the nameless entry directly, then confirms.
        second->_toggle(book.entries[1], true);
        second->_toggle(book.entries[4], true);
        second->_confirm();
        QTRY_VERIFY(done);
        const DevicePick pick = answer.value<DevicePick>();
        // Each pair is a number and a name; the nameless entry's name is empty, and Rakoto is
        // absent because he was not ticked on this picker.
        QCOMPARE(pick, (DevicePick{{"032-12-345-68", "Rasoa"}, {"038 00 000 00", ""}}));
    }

    // A new pick replaces the earlier numbers; the typed number and the contacts stay.
    void newPickReplacesTheEarlierOne() {
        ctx->signInAsClient();
        AddressBook::setInstance(&book);
        auto* composer = new SendSmsScreen(ctx->app->session, prefill);
        ctx->show(composer);
        composer->_devicePhones = {QStringLiteral("0341111111")};
        composer->_deviceNames = {{QStringLiteral("0341111111"), QStringLiteral("Ancien")}};
        // A number typed into the field, which the pick must not touch.
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("0345555555"));
        ctx->app->click(QStringLiteral("deviceContactsButton"));
        QTRY_COMPARE(ctx->app->topName(), QStringLiteral("DeviceContactsScreen"));
        auto* picker =
            ctx->app->require<DeviceContactsScreen>(QStringLiteral("DeviceContactsScreen"));
        QTRY_VERIFY(!picker->isLoading());
        // Ticks Hery, at index 2.
        picker->_toggle(book.entries[2], true);
        ctx->app->click(QStringLiteral("addPickedButton"));
        // The seeded 0341111111 and its name are replaced by Hery's number.
        QTRY_COMPARE(composer->_devicePhones, QStringList{QStringLiteral("033 11 111 11")});
        QCOMPARE(composer->_deviceNames,
                 (QList<QPair<QString, QString>>{{"033 11 111 11", "Hery"}}));
        QCOMPARE(composer->_numberCtrl->text(), QStringLiteral("0345555555"));
        // The button's count follows the numbers now taken from the device.
        QCOMPARE(ctx->app->require<QPushButton>(QStringLiteral("deviceContactsButton"))->text(),
                 QStringLiteral("Téléphone (1)"));
    }
};

QTEST_MAIN(TestDeviceContacts)
#include "tst_device_contacts.moc"
