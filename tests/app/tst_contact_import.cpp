#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/contact_import_dialog.h"
#include "screens/contacts_screen.h"
#include "scripted_http_server.h"
#include "signed_in_app.h"
#include "ui/file_dialogs.h"

using Stage = ContactImportDialog::Stage;

// The import of contacts files from the contacts page, through real widgets against the
// in-process server: the preview and its counts, large files in chunks with their progress, bad
// files, stopping, and a refusal on the way.
class TestContactImport : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Page created by open(). It is null until open() runs and again after cleanup.
    ContactsScreen* screen = nullptr;
    // One temporary directory for the whole test object. Files written in one slot stay until the
    // object is destroyed, and reusing a name overwrites the file.
    QTemporaryDir dir;

    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        // A short write counts as a failure too; qFatal ends the whole run rather than one slot.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return file.fileName();
    }
    // "Client N;034…" for N from `from`, one distinct number each.
    static QByteArray rows(int count, int from = 0) {
        QByteArray bytes("Nom;Téléphone\n");
        // About 26 bytes per row. For example rows(3, 5) gives Client 5 to 7 with numbers
        // 0340000005 to 0340000007, each one distinct.
        bytes.reserve(count * 26);
        for (int i = from; i < from + count; ++i)
            bytes += "Client " + QByteArray::number(i) + ";034" +
                     QByteArray::number(i).rightJustified(7, '0') + '\n';
        return bytes;
    }
    void open() {
        // The page is built on the signed-in session. Waiting until isLoading is false makes sure
        // the first list of contacts has arrived before any key is sent.
        screen = new ContactsScreen(ctx->app->session);
        ctx->show(screen);
        ctx->app->window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&ctx->app->window));
        QTRY_VERIFY(!screen->isLoading());
    }
    ContactImportDialog* dialog() {
        ContactImportDialog* found = nullptr;
        // qWaitFor keeps processing events until the dialog exists and is visible, or its default
        // timeout passes, in which case null is returned.
        const bool shown = QTest::qWaitFor([&] {
            found = ctx->app->window.findChild<ContactImportDialog*>();
            return found && found->isVisible();
        });
        return shown ? found : nullptr;
    }
    static QString text(QWidget* dialog, const char* name) {
        // Callers pass only names the dialog has: the findChild result is used without a check.
        return dialog->findChild<QLabel*>(QString::fromLatin1(name))->text();
    }
    static void click(QWidget* dialog, const char* name) {
        QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
    }
    static bool previewReady(ContactImportDialog* d) {
        // Used after each change of columns together with a check on the new result, so the test
        // waits for the recomputed analysis and not only for the stage.
        return d->stage() == Stage::preview && d->analysis().has_value();
    }
    qint64 serverContacts() {
        // Counts the account's rows directly in the in-process server's database, whatever the
        // page shows.
        return ctx->server->db().integer(
            QStringLiteral("SELECT COUNT(*) FROM contacts WHERE account_id = ?"), {ctx->accountId});
    }
    // The titles of the ticked columns of numbers, in the order they are read.
    static QStringList tickedColumns(QWidget* dialog) {
        // The list's order is the order in which the ticked columns are read, so ticked keeps that
        // order.
        auto* list = dialog->findChild<QListWidget*>(QStringLiteral("phoneColumns"));
        QStringList ticked;
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->checkState() == Qt::Checked) ticked.append(list->item(i)->text());
        return ticked;
    }
    // Moves a closed combo box with the keyboard, as a user does, until it shows `choice`.
    static void choose(QComboBox* box, const QString& choice) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_Home);
        // Home selects the first item and each Down moves one. The loop stops at choice, or after
        // count presses, which leaves the last item if choice is absent.
        for (int i = 0; i < box->count() && box->currentText() != choice; ++i)
            QTest::keyClick(box, Qt::Key_Down);
    }

private Q_SLOTS:
    // Runs once, before any slot.
    void initTestCase() { prepareApplication(); }
    void init() {
        // Clearing FileDialogs before and after each slot keeps one slot's queued answer or
        // request log from reaching another.
        FileDialogs::reset();
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
    }
    void cleanup() {
        screen = nullptr;
        // screen was cleared first, so nothing keeps pointing at a page that goes away with the
        // app.
        ctx.reset();
        FileDialogs::reset();
    }

    // Ctrl+I asks the platform's file dialog for a file, then previews it: the first rows, the
    // guessed columns, the counts and the first refusals; another column changes the counts;
    // "Importer" sends the valid new numbers and the page says what it did.
    void previewThenImport() {
        // Rakoto is already in the account, written with spaces, so the file's 0341234567 counts
        // as present.
        ctx->addContact(QStringLiteral("Rakoto"), QStringLiteral("034 12 345 67"));
        const QString path =
            write(QStringLiteral("clients.csv"),
                  "Ville;Nom;Téléphone\nTana;Rakoto;0341234567\nTana;Soa;0321234567\n"
                  "Tamatave;Bad;123\nTana;Hery;033 12 345 67\nTana;Soa encore;+261321234567\n");
        FileDialogs::setNextAnswer(path);
        open();
        QTest::keyClick(screen, Qt::Key_I, Qt::ControlModifier);
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        // asked() records each request made to the file dialog; save false means it was asked to
        // open a file.
        QCOMPARE(FileDialogs::asked().size(), 1);
        QVERIFY(!FileDialogs::asked().first().save);
        QTRY_VERIFY(previewReady(d));
        QCOMPARE(text(d, "importFileName"), QStringLiteral("clients.csv"));
        QCOMPARE(text(d, "validCount"), QStringLiteral("2 valide(s)"));
        QCOMPARE(text(d, "invalidCount"), QStringLiteral("1 invalide(s)"));
        QCOMPARE(text(d, "presentCount"), QStringLiteral("2 déjà présent(s)"));
        QCOMPARE(text(d, "importProblems"), QStringLiteral("Ligne 4 : « 123 » — Numéro invalide"));
        auto* table = d->findChild<QTableWidget*>(QStringLiteral("importPreview"));
        // Five preview rows for five data lines. Column 0 is the chosen name and the file's
        // columns follow, so column 3 is Téléphone and cell (3, 2) is Hery's Nom.
        QCOMPARE(table->rowCount(), 5);
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Nom retenu"));
        QCOMPARE(table->horizontalHeaderItem(3)->text(), QStringLiteral("Téléphone"));
        QCOMPARE(table->item(3, 2)->text(), QStringLiteral("Hery"));
        auto* nameColumn = d->findChild<QComboBox*>(QStringLiteral("nameColumn"));
        QCOMPARE(nameColumn->currentText(), QStringLiteral("Nom"));
        QCOMPARE(tickedColumns(d), QStringList{QStringLiteral("Téléphone")});

        // With Ville as the name the first entry is Soa's row, named Tana, since Rakoto's row is
        // present and not an entry.
        choose(nameColumn, QStringLiteral("Ville"));
        QTRY_VERIFY(previewReady(d) && d->analysis()->entries.first().name == u"Tana");
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Tana"));
        // With no name column, each number is its own name.
        choose(nameColumn, QStringLiteral("Aucune (le numéro sert de nom)"));
        QTRY_VERIFY(previewReady(d) && d->analysis()->entries.first().name == u"0321234567");
        choose(nameColumn, QStringLiteral("Nom"));
        QTRY_VERIFY(previewReady(d) && d->analysis()->entries.first().name == u"Soa");

        auto* confirm = d->findChild<QPushButton*>(QStringLiteral("importConfirm"));
        // The button's text carries the count of valid new numbers.
        QCOMPARE(confirm->text(), QStringLiteral("Importer 2 contact(s)"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        // 3 ignored is 1 invalid plus 2 present.
        QTRY_VERIFY(ctx->app->noticesAsked.contains(
            QStringLiteral("2 contact(s) importé(s), 3 ignoré(s)")));
        // The page then lists Rakoto and the two new contacts. The phone keeps its spelling from
        // the file.
        QTRY_COMPARE(screen->contacts().size(), 3);
        QCOMPARE(screen->contacts()[1].name, QStringLiteral("Soa"));
        QCOMPARE(screen->contacts()[2].phone, QStringLiteral("033 12 345 67"));
        QCOMPARE(serverContacts(), 3);
    }

    // A mail program's export: the name made of its parts (the company when there is none),
    // shown for each row; the columns of numbers ticked mobiles first, one unticked from the
    // keyboard; lines in another encoding named. Every number of a contact is imported.
    void partsOfNamesAndSeveralNumbers() {
        QByteArray bytes(
            "\"First Name\",\"Last Name\",\"Company\",\"Business Phone\",\"Home Phone\","
            "\"Mobile Phone\",\"Business Fax\"\r\n"
            "\"Rivo\",\"Rakotondrabe\",\"\",\"020 22 123 45\",\"033 12 000 01\","
            "\"034 12 000 01\",\"\"\r\n"
            "\"\",\"\",\"Soci\xE9t\xE9 Fanilo\",\"032 12 000 03\",\"\",\"\",\"\"\r\n"
            "\"H\xC3\xA9ry\",\"Randria\",\"\",\"\",\"\",\"+261341200002\",\"\"\r\n");
        FileDialogs::setNextAnswer(write(QStringLiteral("export.csv"), bytes));
        open();
        ctx->app->click(QStringLiteral("importButton"));
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        QTRY_VERIFY(previewReady(d));
        // The name choice shown for parts reads "part + part, sinon organisation".
        QCOMPARE(d->findChild<QComboBox*>(QStringLiteral("nameColumn"))->currentText(),
                 QStringLiteral("First Name + Last Name, sinon Company"));
        auto* table = d->findChild<QTableWidget*>(QStringLiteral("importPreview"));
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Rivo Rakotondrabe"));
        QCOMPARE(table->item(1, 0)->text(), QStringLiteral("Société Fanilo"));
        // Mobile first, then Business and Home in file order; Business Fax is not ticked.
        QCOMPARE(tickedColumns(d), (QStringList{"Mobile Phone", "Business Phone", "Home Phone"}));
        auto* note = d->findChild<QLabel*>(QStringLiteral("importEncodingNote"));
        QVERIFY(note->isVisible());
        QVERIFY2(note->text().contains(QStringLiteral("lues en Windows-1252 : 3")),
                 qPrintable(note->text()));
        // 4 valid: Rivo's mobile and home, the company's 032, and Héry's mobile. The 1 invalid is
        // Rivo's 020 business landline.
        QCOMPARE(text(d, "validCount"), QStringLiteral("4 valide(s)"));
        QCOMPARE(text(d, "invalidCount"), QStringLiteral("1 invalide(s)"));

        // The business phones unticked: their numbers are no longer read.
        auto* list = d->findChild<QListWidget*>(QStringLiteral("phoneColumns"));
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Home);
        // Home then Down makes the second row, Business Phone, current, and Space unticks it.
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(list->currentItem()->text(), QStringLiteral("Business Phone"));
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_VERIFY(previewReady(d) && d->analysis()->valid() == 3);
        // The company had only a business phone: now it has no number.
        QCOMPARE(text(d, "invalidCount"), QStringLiteral("1 invalide(s)"));
        QCOMPARE(text(d, "importProblems"), QStringLiteral("Ligne 3 : Numéro manquant"));
        QCOMPARE(tickedColumns(d), (QStringList{"Mobile Phone", "Home Phone"}));

        click(d, "importConfirm");
        QTRY_VERIFY(ctx->app->noticesAsked.contains(
            QStringLiteral("3 contact(s) importé(s), 1 ignoré(s)")));
        QTRY_COMPARE(screen->contacts().size(), 3);
        QStringList names;
        for (const Contact& c : screen->contacts()) names.append(c.name + u'|' + c.phone);
        QStringList expected{"Héry Randria|+261341200002", "Rivo Rakotondrabe|034 12 000 01",
                             "Rivo Rakotondrabe (2)|033 12 000 01"};
        // Both lists are sorted, so the check does not depend on the page's order.
        names.sort();
        expected.sort();
        QCOMPARE(names, expected);
    }

    // Each kind of file through the platform's file dialog and the keyboard alone: Ctrl+I, the
    // preview, Enter; every valid contact of the file reaches the server.
    void keyboardImportOfEachKindOfFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("created");
        QTest::addColumn<int>("ignored");
        // created and ignored match the entries and problems that tst_contact_file expects for the
        // same fixture, with each " (2)" entry counting as one contact.
        QTest::newRow("address book, older") << "address-book-older.csv" << 4 << 1;
        QTest::newRow("address book, current") << "address-book-current.csv" << 4 << 1;
        QTest::newRow("mail program") << "mail-program-a.csv" << 4 << 1;
        QTest::newRow("mail program, French") << "mail-program-b.csv" << 2 << 0;
        QTest::newRow("spreadsheet, Windows-1252") << "spreadsheet-fr.csv" << 3 << 1;
        QTest::newRow("spreadsheet, UTF-8") << "spreadsheet-en.csv" << 3 << 0;
        QTest::newRow("spreadsheet, UTF-16") << "spreadsheet-utf16.txt" << 2 << 0;
        QTest::newRow("sep= line") << "sep-line.csv" << 1 << 0;
        QTest::newRow("mixed encodings") << "mixed-encodings.csv" << 5 << 0;
        QTest::newRow("vCard 2.1") << "phone-2.1.vcf" << 2 << 1;
        QTest::newRow("vCard 3.0") << "phone-3.0.vcf" << 3 << 1;
    }
    void keyboardImportOfEachKindOfFile() {
        QFETCH(QString, file);
        QFETCH(int, created);
        QFETCH(int, ignored);
        FileDialogs::setNextAnswer(QStringLiteral(VANTIRO_CONTACT_FIXTURES "/") + file);
        open();
        QTest::keyClick(screen, Qt::Key_I, Qt::ControlModifier);
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        QTRY_VERIFY(previewReady(d));
        // Return goes to the focused widget, or to the dialog if none has focus, and must trigger
        // the default Importer button.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : d,
                        Qt::Key_Return);
        // resultText gives the notice text for the given counts.
        QTRY_VERIFY(
            ctx->app->noticesAsked.contains(ContactImportDialog::resultText(created, ignored)));
        QCOMPARE(serverContacts(), created);
    }

    // Enter presses the shown stage's own button: "Importer" on the preview, "Fermer" at the
    // end (a hidden stage's button is never the default).
    void enterOnEachStage() {
        // An empty file sends the dialog straight to the failed stage.
        FileDialogs::setNextAnswer(write(QStringLiteral("bad.csv"), QByteArray()));
        open();
        QTest::keyClick(screen, Qt::Key_I, Qt::ControlModifier);
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        QTRY_COMPARE(d->stage(), Stage::failed);
        // importConfirm exists but its stage is hidden, so only importClose is the default.
        QVERIFY(d->findChild<QPushButton*>(QStringLiteral("importClose"))->isDefault());
        QVERIFY(!d->findChild<QPushButton*>(QStringLiteral("importConfirm"))->isDefault());
        QTest::keyClick(d, Qt::Key_Return);
        QTRY_VERIFY(!d->isVisible());
    }

    // 100 000 rows through the real server: chunks of 5 000, each moving the progress bar; the
    // page then lists them a batch of cards at a time.
    void hundredThousandRows() {
        // One header line and 100000 distinct mobiles.
        FileDialogs::setNextAnswer(write(QStringLiteral("big.csv"), rows(100000)));
        open();
        ctx->app->click(QStringLiteral("importButton"));
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        // Reading and analysing this many rows can take long, hence the 60 s wait.
        QTRY_VERIFY_WITH_TIMEOUT(previewReady(d), 60000);
        QCOMPARE(text(d, "validCount"), QStringLiteral("100000 valide(s)"));
        // imported(done, total) is emitted after each chunk the server accepts.
        QSignalSpy progress(d, &ContactImportDialog::imported);
        auto* bar = d->findChild<QProgressBar*>(QStringLiteral("importProgress"));
        QList<qint64> bars;
        // Scales the bar's value to a range of 100000, so it compares with the counts whatever
        // maximum the bar uses. It is recorded on each signal.
        connect(d, &ContactImportDialog::imported, this,
                [&] { bars.append(qint64(bar->value()) * 100000 / bar->maximum()); });
        click(d, "importConfirm");
        QTRY_VERIFY_WITH_TIMEOUT(ctx->app->noticesAsked.contains(
                                     QStringLiteral("100000 contact(s) importé(s), 0 ignoré(s)")),
                                 240000);
        // 100000 / 5000 = 20 chunks; the i-th reports (i + 1) * 5000 done out of 100000, and the
        // bar matches.
        QCOMPARE(progress.size(), 20);
        for (int i = 0; i < progress.size(); ++i) {
            QCOMPARE(progress[i][0].toLongLong(), (i + 1) * 5000);
            QCOMPARE(progress[i][1].toLongLong(), 100000);
            QCOMPARE(bars[i], (i + 1) * 5000);
        }
        QCOMPARE(serverContacts(), 100000);
        QTRY_COMPARE_WITH_TIMEOUT(screen->contacts().size(), 100000, 60000);
        QTRY_VERIFY(!screen->isLoading());
        // The page shows only its first batch of cards. Scrolling to the bottom adds exactly one
        // more batch.
        QCOMPARE(screen->shownCards(), ContactsScreen::cardsPerBatch);
        auto* list = ctx->app->require<QScrollArea>(QStringLiteral("contactsList"));
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        QCOMPARE(screen->shownCards(), 2 * ContactsScreen::cardsPerBatch);
    }

    // A file that holds no contacts ends in its message; nothing is sent and the page goes on.
    void badFiles_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << QByteArray() << QStringLiteral("Le fichier est vide.");
        // The explicit length of 13 keeps the zero bytes in the content.
        QTest::newRow("garbage") << QByteArray("\x00\x01\x02\xFF\xFE\x00garbage", 13)
                                 << QStringLiteral(
                                        "Ce fichier n’est ni un CSV ni une vCard : "
                                        "choisissez un fichier .csv ou .vcf.");
        QTest::newRow("a header alone") << QByteArray("Nom;Téléphone\n")
                                        << QStringLiteral("Aucun contact trouvé dans ce fichier.");
    }
    void badFiles() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        FileDialogs::setNextAnswer(write(QStringLiteral("bad.csv"), bytes));
        open();
        ctx->app->click(QStringLiteral("importButton"));
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        QTRY_COMPARE(d->stage(), Stage::failed);
        QCOMPARE(text(d, "importError"), message);
        // No result is shown because nothing was sent.
        QVERIFY(!d->findChild<QLabel*>(QStringLiteral("importResult"))->isVisible());
        click(d, "importClose");
        QTRY_VERIFY(!d->isVisible());
        // No notice and no server rows: a failed read sends nothing.
        QVERIFY(ctx->app->noticesAsked.isEmpty());
        QCOMPARE(serverContacts(), 0);
    }

    // Stopped while reading, nothing is sent; stopped while importing, the chunk on its way ends
    // and the page says what was imported.
    void stopping() {
        open();
        {
            // A dialog made directly, without the file dialog. 150000 rows keep it reading long
            // enough for Cancel to arrive while it is still reading.
            ContactImportDialog reading(ctx->app->session.api(),
                                        write(QStringLiteral("read.csv"), rows(150000)), screen);
            reading.open();
            QCOMPARE(reading.stage(), Stage::reading);
            QTest::mouseClick(reading.findChild<QPushButton*>(QStringLiteral("readCancel")),
                              Qt::LeftButton);
            // Cancel hides the dialog at once while the read winds down. busy() turns false once
            // it has stopped; the stage stays at reading and no table is kept.
            QVERIFY(!reading.isVisible());
            // The read stops early and shows nothing more.
            QTRY_VERIFY(!reading.busy());
            QCOMPARE(reading.stage(), Stage::reading);
            QVERIFY(!reading.table());
        }

        // 12000 rows make chunks of 5000, 5000 and 2000. Stop is clicked on the first imported
        // signal, so only the first chunk reaches the server.
        FileDialogs::setNextAnswer(write(QStringLiteral("stop.csv"), rows(12000)));
        ctx->app->click(QStringLiteral("importButton"));
        ContactImportDialog* d = dialog();
        QVERIFY(d);
        QTRY_VERIFY(previewReady(d));
        connect(d, &ContactImportDialog::imported, this,
                [d] { d->findChild<QPushButton*>(QStringLiteral("importStop"))->click(); });
        click(d, "importConfirm");
        QTRY_VERIFY(ctx->app->noticesAsked.contains(
            QStringLiteral("5000 contact(s) importé(s), 0 ignoré(s)")));
        QCOMPARE(serverContacts(), 5000);
        QTRY_COMPARE(screen->contacts().size(), 5000);
    }

    // A chunk refused on the way (an account holds a limited number of contacts: 409) ends the
    // import with the server's text; the dialog stays open and says what was imported before.
    void refusalEndsTheImport() {
        // A scripted server takes the place of the in-process one: the list of contacts is empty
        // and the first import request answers 4990 created.
        ScriptedHttpServer scripted;
        test::wait(ServerConfig::setServer(scripted.address()));
        scripted.scriptJson("/api/contacts", 200, R"({"contacts": []})");
        scripted.scriptJson("/api/contacts/import", 200, R"({"created": 4990, "skipped": []})");
        // Once the first import request has arrived, that path is scripted to answer 409, so the
        // second chunk is refused.
        connect(&scripted, &ScriptedHttpServer::requestReceived, this, [&scripted] {
            if (scripted.requestsTo("/api/contacts/import").size() == 1)
                scripted.scriptJson("/api/contacts/import", 409,
                                    R"({"error": "Limite de 200 000 contacts atteinte"})");
        });
        // Parented to the window, and deleted by the test at the end.
        auto* d = new ContactImportDialog(ctx->app->session.api(),
                                          write(QStringLiteral("full.csv"), rows(12000)),
                                          &ctx->app->window);
        d->open();
        QTRY_VERIFY(previewReady(d));
        click(d, "importConfirm");
        QTRY_COMPARE(d->stage(), Stage::stopped);
        QCOMPARE(text(d, "importError"), QStringLiteral("Limite de 200 000 contacts atteinte"));
        // 10 ignored is the 5000 rows sent minus the 4990 created, even though "skipped" is empty.
        QCOMPARE(text(d, "importResult"),
                 QStringLiteral("4990 contact(s) importé(s), 10 ignoré(s)"));
        // Two requests only: the third chunk is never sent after the refusal.
        QCOMPARE(scripted.requestsTo("/api/contacts/import").size(), 2);
        QVERIFY(d->outcome().stoppedBy.has_value());
        click(d, "importClose");
        QTRY_VERIFY(!d->isVisible());
        delete d;
    }
};

// A full application object, since these slots show widgets.
QTEST_MAIN(TestContactImport)
#include "tst_contact_import.moc"
