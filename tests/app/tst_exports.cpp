/*
 * Runs the contact and history exports through the real screens and dialogs against the in-process
 * platform server, then reads the written files back. Files are read either with the import's own
 * parser or, in the spreadsheet tests, with an external spreadsheet program through the
 * Spreadsheet helper. init fixes a manual clock, installs a gateway double that answers no
 * message, and signs in a client with 5000 credits. FileDialogs is reset at both ends of each test
 * so that a queued answer or a recorded request cannot carry over. Every file goes under a
 * QTemporaryDir that lives as long as the test object, and sendAt moves the clock before each send
 * so that every message's time is chosen by the test.
 */
#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "application/sms_app.h"
#include "gateway_double.h"
#include "screens/contact_import_dialog.h"
#include "screens/contacts_screen.h"
#include "screens/history_export_dialog.h"
#include "screens/history_screen.h"
#include "signed_in_app.h"
#include "spreadsheet.h"
#include "ui/file_dialogs.h"
#include "utils/contact_file.h"
#include "utils/formatters.h"

// The exports through real widgets against the in-process server, read back: the contacts, and
// a period of the history (Madagascar days, several pages of it).
class TestExports : public QObject {
    Q_OBJECT

    ManualClock clock;
    // ctx is given gateway.get() as a raw pointer, so cleanup resets ctx before the gateway.
    std::unique_ptr<GatewayDouble> gateway;
    std::unique_ptr<SignedInApp> ctx;
    QTemporaryDir dir;

    // An unreadable or missing file gives an empty array, which then fails the comparisons instead
    // of stopping the test.
    static QByteArray readAll(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The rows of an exported file, read back by the import's own parser.
    static QList<QStringList> rowsOf(const QByteArray& bytes) {
        return contactfile::parse(bytes).rows;
    }
    // Sets the clock to `when`, then sends one message to `count` numbers made of 034 and a
    // seven-digit i, e.g. from = 1002 gives 0340001002. The text holds a semicolon, guillemets,
    // quotes and a percent sign to exercise CSV quoting.
    void sendAt(const QDateTime& when, int count, int from) {
        clock.set(when);
        QJsonArray to;
        for (int i = from; i < from + count; ++i)
            to.append(QStringLiteral("034%1").arg(i, 7, 10, QLatin1Char('0')));
        QCOMPARE(ctx->call("POST", QStringLiteral("/sms/send"),
                           {{"to", to}, {"text", QStringLiteral("Promo ; « été » \"-20 %\"")}})
                     .status,
                 200);
    }
    // Polls until a visible HistoryExportDialog exists under the window; gives null if none
    // appears before qWaitFor times out.
    HistoryExportDialog* exportDialog() {
        HistoryExportDialog* found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            found = ctx->app->window.findChild<HistoryExportDialog*>();
            return found && found->isVisible();
        });
        return shown ? found : nullptr;
    }

    // Names a spreadsheet would take for formulas, and numbers in the forms people type.
    static QList<QPair<QString, QString>> trickyContacts() {
        // Names that begin with =, @, - or +, one with a semicolon and guillemets, and one made
        // only of digits with a leading 0; the numbers are spaced, packed, international and
        // missing the leading zero.
        return {{QStringLiteral("=HYPERLINK(\"http://x.mg\";\"clic\")"), "034 12 345 67"},
                {QStringLiteral("@SUM(1+1)"), "0331234567"},
                {QStringLiteral("-2+3"), "+261 32 12 345 67"},
                {QStringLiteral("+Rakoto"), "341234568"},
                {QStringLiteral("Héry « Chef » Rasoanaivo; Tana"), "038 12 345 67"},
                {QStringLiteral("0341234569"), "0341234569"}};
    }
    // The contacts page's export into `path`.
    void exportContacts(const QString& path) {
        auto* screen = new ContactsScreen(ctx->app->session);
        ctx->show(screen);
        QTRY_VERIFY(!screen->isLoading());
        FileDialogs::setNextAnswer(path);
        // Cleared so that the wait below sees this export's notice and not an earlier one.
        ctx->app->noticesAsked.clear();
        ctx->app->click(QStringLiteral("exportButton"));
        QTRY_VERIFY(!ctx->app->noticesAsked.isEmpty());
        QVERIFY(QFileInfo::exists(path));
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() {
        FileDialogs::reset();
        clock.set(QDateTime(QDate(2026, 3, 1), QTime(6, 0), Qt::UTC));
        gateway = std::make_unique<GatewayDouble>();
        // Every message then stays waiting, which the history rows show as "En attente".
        gateway->answer = GatewayDouble::Answer::none;  // every message stays waiting
        ctx = std::make_unique<SignedInApp>(SignedInApp::fastSettings(),
                                            PlatformServer::Options{{}, {}, &clock, gateway.get()});
        ctx->signInAsClient();
        // 5000 credits cover the 709 messages that historyPeriodReadBack sends (2 + 700 + 3 + 4).
        ctx->setCredits(5000, QStringLiteral("2027-01-01T00:00:00Z"));
    }
    void cleanup() {
        ctx.reset();
        gateway.reset();
        FileDialogs::reset();
    }

    // "Exporter…" writes the address book as the server has it, in UTF-8 with its BOM; names
    // with semicolons, quotes and accents come back as they were.
    void contactsReadBack() {
        ctx->addContact(QStringLiteral("Rakoto; Jean"), QStringLiteral("034 12 345 67"));
        ctx->addContact(QStringLiteral("Le \"Chef\""), QStringLiteral("0321234567"));
        ctx->addContact(QStringLiteral("Héry Rasoanaivo"), QStringLiteral("+261 33 12 345 67"));
        auto* screen = new ContactsScreen(ctx->app->session);
        ctx->show(screen);
        QTRY_VERIFY(!screen->isLoading());

        // A dismissed dialog: the click must ask once for a save path with a "contacts-" name and
        // write nothing.
        FileDialogs::setNextAnswer(std::nullopt);  // dismissed: nothing written
        ctx->app->click(QStringLiteral("exportButton"));
        QCOMPARE(FileDialogs::asked().size(), 1);
        QVERIFY(FileDialogs::asked().first().save);
        QVERIFY(FileDialogs::asked().first().suggestedName.startsWith(u"contacts-"));

        const QString path = dir.filePath(QStringLiteral("contacts.csv"));
        FileDialogs::setNextAnswer(path);
        ctx->app->click(QStringLiteral("exportButton"));
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral("3 contact(s) exporté(s)")));
        // A single notice, so the dismissed attempt raised none.
        QCOMPARE(ctx->app->noticesAsked.size(), 1);
        const QByteArray bytes = readAll(path);
        // The UTF-8 BOM, then the header, with CRLF line ends.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBFNom;Téléphone\r\n"));
        // Numbers come back in the +261 form whatever their stored form, e.g. 0321234567 becomes
        // +261 32 12 345 67.
        QCOMPARE(rowsOf(bytes), (QList<QStringList>{{"Rakoto; Jean", "+261 34 12 345 67"},
                                                    {"Le \"Chef\"", "+261 32 12 345 67"},
                                                    {"Héry Rasoanaivo", "+261 33 12 345 67"}}));
    }

    // A period of Madagascar days: messages just before and after its midnights are in or out
    // as their local day says, over several pages of the history, newest first.
    void historyPeriodReadBack() {
        // Madagascar time is UTC+3, so 20:59 UTC on the 1st is 23:59 locally that day, 21:01 UTC
        // is 00:01 on the 2nd, and 21:00 UTC on the 2nd is midnight on the 3rd.
        sendAt(QDateTime(QDate(2026, 3, 1), QTime(20, 59), Qt::UTC), 2, 0);     // 1st, 23:59
        // 700 messages on the 2nd spread the period over several pages of the history.
        sendAt(QDateTime(QDate(2026, 3, 1), QTime(21, 1), Qt::UTC), 700, 100);  // 2nd, 00:01
        sendAt(QDateTime(QDate(2026, 3, 2), QTime(20, 59), Qt::UTC), 3, 1000);  // 2nd, 23:59
        sendAt(QDateTime(QDate(2026, 3, 2), QTime(21, 0), Qt::UTC), 4, 2000);   // 3rd, 00:00
        auto* history = new HistoryScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(history);
        QTRY_VERIFY(!history->isLoading());

        const QString path = dir.filePath(QStringLiteral("historique.csv"));
        ctx->app->click(QStringLiteral("exportButton"));
        HistoryExportDialog* d = exportDialog();
        QVERIFY(d);
        // A period that ends before it starts is refused before any file is asked for.
        d->setPeriod(QDate(2026, 3, 3), QDate(2026, 3, 2));
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("exportConfirm")),
                          Qt::LeftButton);
        QCOMPARE(d->findChild<QLabel*>(QStringLiteral("periodError"))->text(),
                 QStringLiteral("La date de début doit précéder la date de fin."));
        // The refused period asked for no file.
        QVERIFY(FileDialogs::asked().isEmpty());

        d->setPeriod(QDate(2026, 3, 2), QDate(2026, 3, 2));
        FileDialogs::setNextAnswer(path);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("exportConfirm")),
                          Qt::LeftButton);
        // Only the 2nd's local day is kept: 700 sent at 00:01 plus 3 at 23:59.
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral("703 message(s) exporté(s)")));
        QCOMPARE(FileDialogs::asked().first().suggestedName,
                 QStringLiteral("historique-2026-03-02-au-2026-03-02.csv"));
        const QByteArray bytes = readAll(path);
        // The first data row is the newest message, number 1002 at 23:59. Its text is quoted for
        // its semicolon and quotes, with each inner quote doubled; the sender is empty and the
        // parts count is 1.
        QVERIFY(
            bytes.startsWith("\xEF\xBB\xBF"
                             "Date (heure de Madagascar, UTC+3);Numéro;Message;Statut;"
                             "Expéditeur;Parties\r\n"
                             "2026-03-02 23:59;+261 34 00 010 02;\"Promo ; « été » \"\"-20 "
                             "%\"\"\";En attente;;1\r\n"));
        const QList<QStringList> rows = rowsOf(bytes);
        QCOMPARE(rows.size(), 703);
        // The oldest row is the 2nd at 00:01; the 23:59 messages of the 1st stay out.
        QCOMPARE(rows.last().first(), QStringLiteral("2026-03-02 00:01"));
        QCOMPARE(rows.last().at(2), QStringLiteral("Promo ; « été » \"-20 %\""));
        QSet<QString> numbers;
        for (const QStringList& row : rows) numbers.insert(row.at(1));
        // 703 distinct numbers, so no message is repeated or lost across page boundaries.
        QCOMPARE(numbers.size(), 703);
    }

    // The exports opened in a real spreadsheet, in French and in English: a name that reads as
    // a formula stays text (shown after its apostrophe) and nothing is evaluated, numbers are
    // text as the application shows them, counts are numbers and dates are the same dates.
    void spreadsheetReadsTheCells() {
        QVERIFY2(!Spreadsheet::program().isEmpty(),
                 "LibreOffice Calc (soffice) is missing: ./dev deps installs it");
        QHash<QString, QString> nameByPhone;
        for (const auto& [name, phone] : trickyContacts()) {
            ctx->addContact(name, phone);
            // Keyed by the formatted number, since the export writes numbers in that form and each
            // row is looked up by its number cell.
            nameByPhone.insert(formatPhone(phone), name);
        }
        const QString contacts = dir.filePath(QStringLiteral("contacts.csv"));
        exportContacts(contacts);
        sendAt(QDateTime(QDate(2026, 3, 2), QTime(20, 59), Qt::UTC), 1, 1002);  // 23:59 locally
        auto* history = new HistoryScreen(ctx->app->session, ctx->app->realtime);
        ctx->show(history);
        QTRY_VERIFY(!history->isLoading());
        ctx->app->click(QStringLiteral("exportButton"));
        HistoryExportDialog* d = exportDialog();
        QVERIFY(d);
        d->setPeriod(QDate(2026, 3, 2), QDate(2026, 3, 2));
        const QString messages = dir.filePath(QStringLiteral("historique.csv"));
        FileDialogs::setNextAnswer(messages);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("exportConfirm")),
                          Qt::LeftButton);
        QTRY_VERIFY(ctx->app->noticesAsked.contains(QStringLiteral("1 message(s) exporté(s)")));

        const Spreadsheet sheet(dir.filePath(QStringLiteral("spreadsheet-profile")));
        // Each export is opened once for each of the two languages.
        for (int language : {1036, 1033}) {
            QString error;
            const Spreadsheet::Rows rows = sheet.open(contacts, language, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // One header row plus one row for each contact.
            QCOMPARE(rows.size(), nameByPhone.size() + 1);
            for (const auto& row : rows.mid(1)) {
                QCOMPARE(row.size(), 2);
                for (const Spreadsheet::Cell& cell : row) {
                    QCOMPARE(cell.type, QStringLiteral("string"));
                    QVERIFY2(cell.formula.isEmpty(), qPrintable(cell.formula));
                }
                const QString name = nameByPhone.value(row[1].text);
                QVERIFY2(!name.isEmpty(), qPrintable(row[1].text));
                // A name that begins with =, +, -, @ or 0 is expected with a leading apostrophe in
                // the cell text, e.g. "-2+3" reads "'-2+3"; any other name reads as it is.
                const bool protectedName =
                    QStringLiteral("=+-@").contains(name.front()) || name.startsWith(u'0');
                QCOMPARE(row[0].text, protectedName ? u'\'' + name : name);
            }
            const Spreadsheet::Rows sent = sheet.open(messages, language, &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // The header plus the single message sent at 23:59 locally.
            QCOMPARE(sent.size(), 2);
            QCOMPARE(sent[0][0].text, QStringLiteral("Date (heure de Madagascar, UTC+3)"));
            // The date cell must hold a real date of that local time, the number must stay text,
            // and the parts column (index 5) must be a number.
            QCOMPARE(sent[1][0].type, QStringLiteral("date"));
            QCOMPARE(sent[1][0].dateValue, QStringLiteral("2026-03-02T23:59:00"));
            QCOMPARE(sent[1][1].type, QStringLiteral("string"));
            QCOMPARE(sent[1][1].text, QStringLiteral("+261 34 00 010 02"));
            QCOMPARE(sent[1][2].text, QStringLiteral("Promo ; « été » \"-20 %\""));
            QCOMPARE(sent[1][5].type, QStringLiteral("float"));
            QVERIFY(sent[1][2].formula.isEmpty());
        }
    }

    // Exported, opened in a spreadsheet and saved again as CSV, then imported into an empty
    // account: every contact comes back with its name and its number.
    void roundTripThroughASpreadsheet() {
        QVERIFY2(!Spreadsheet::program().isEmpty(),
                 "LibreOffice Calc (soffice) is missing: ./dev deps installs it");
        QSet<QString> expected;
        QList<QPair<QString, QString>> all = trickyContacts();
        // Adds 30 contacts numbered 032 1000000 to 032 1000029.
        for (int i = 0; i < 30; ++i)
            all.append({QStringLiteral("Client n° %1 — Andrianaivo").arg(i),
                        QStringLiteral("032 %1").arg(1000000 + i)});
        for (const auto& [name, phone] : all) {
            ctx->addContact(name, phone);
            // Each contact is expected back under its name and its dedup-normalised number,
            // whatever form the number takes after the spreadsheet has saved it.
            expected.insert(name + u'|' + normalizePhoneForDedup(phone));
        }
        const QString exported = dir.filePath(QStringLiteral("contacts.csv"));
        exportContacts(exported);
        QString error;
        // Gives the path of the file saved again, or an empty string with `error` filled in.
        const QString saved = Spreadsheet(dir.filePath(QStringLiteral("spreadsheet-profile")))
                                  .openAndSave(exported, &error);
        QVERIFY2(!saved.isEmpty(), qPrintable(error));

        // Signs in as another client, so the import goes into an account with no contacts.
        ctx->signInAsClient(QStringLiteral("Voahirana Rabe"),
                            QStringLiteral("voahirana@vantiro.test"));
        auto* screen = new ContactsScreen(ctx->app->session);
        ctx->show(screen);
        QTRY_VERIFY(!screen->isLoading());
        QVERIFY(screen->contacts().isEmpty());
        FileDialogs::setNextAnswer(saved);
        ctx->app->noticesAsked.clear();
        ctx->app->click(QStringLiteral("importButton"));
        ContactImportDialog* d = nullptr;
        // Waits until the dialog has reached its preview stage with an analysis ready.
        QTRY_VERIFY((d = ctx->app->window.findChild<ContactImportDialog*>()) &&
                    d->stage() == ContactImportDialog::Stage::preview && d->analysis());
        QCOMPARE(d->analysis()->invalid, 0);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("importConfirm")),
                          Qt::LeftButton);
        // All 36 contacts (6 tricky plus 30) imported, none ignored.
        QTRY_VERIFY(ctx->app->noticesAsked.contains(
            QStringLiteral("%1 contact(s) importé(s), 0 ignoré(s)").arg(all.size())));
        QTRY_COMPARE(screen->contacts().size(), all.size());
        QSet<QString> imported;
        for (const Contact& contact : screen->contacts())
            imported.insert(contact.name + u'|' + normalizePhoneForDedup(contact.phone));
        // Compared as sets, so the order of the contacts doesn't matter.
        QCOMPARE(imported, expected);
    }
};

QTEST_MAIN(TestExports)
#include "tst_exports.moc"
