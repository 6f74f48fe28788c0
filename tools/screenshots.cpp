// Renders screens to PNG files for people to look at: ./dev screenshots [DIR]
// The pages show the demonstration account of an in-process platform server; each is saved at
// 1280 × 800 and at the smallest window size.
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "accounts/ledger.h"
#include "application/sms_app.h"
#include "contacts/contacts.h"
#include "core/phone.h"
#include "core/platform_server.h"
#include "core/server_context.h"
#include "replies/opt_outs.h"
#include "replies/replies.h"
#include "screens/admin_clients_screen.h"
#include "screens/admin_dashboard_screen.h"
#include "screens/admin_home_screen.h"
#include "screens/admin_senders_screen.h"
#include "screens/admin_topups_screen.h"
#include "screens/contact_import_dialog.h"
#include "screens/contacts_screen.h"
#include "screens/device_contacts_screen.h"
#include "screens/history_screen.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/profile_screen.h"
#include "screens/replies_screen.h"
#include "screens/send_sms_screen.h"
#include "screens/senders_screen.h"
#include "screens/splash_screen.h"
#include "screens/standard_messages_screen.h"
#include "screens/topup_screen.h"
#include "sender_names/sender_names.h"
#include "services/api.h"
#include "services/method_channel.h"
#include "services/realtime.h"
#include "services/secret_store.h"
#include "services/server_config.h"
#include "services/session.h"
#include "services/sms_reader.h"
#include "storage/database.h"
#include "ui/file_dialogs.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "utils/json_writer.h"
#include "utils/reload_gate.h"

namespace {

// Set once in main, from the first argument or "screenshots"; every `save` writes its PNG here.
QString outputDir;

// Runs a nested event loop for `ms` milliseconds so pending paints, timers and network replies are
// handled before the caller goes on.
void settle(int ms = 400) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Polls `done` every 20 ms and gives up without a word after `ms` (10 s by default), so each
// caller checks the state itself afterwards.
template <typename Done>
void waitFor(Done done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) settle(20);
}

void save(QWidget& widget, const QString& name) {
    // The 400 ms wait lets layouts and loads started by the last step land before the widget is
    // grabbed.
    settle();
    const QString path = QDir(outputDir).filePath(name + QStringLiteral(".png"));
    widget.grab().save(path);
    qInfo("%s", qPrintable(path));
}

// A window like the application's: a navigator and a notice host.
struct Window {
    QWidget widget;
    Navigator* navigator = new Navigator(&widget);
    Window() {
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        new NoticeHost(&widget);
        // Each Window attaches its own navigator to navigatorKey() when it is built.
        navigatorKey().attach(navigator);
        widget.resize(1280, 800);
        widget.show();
    }
    // Saves the window as it is, then at the smallest size.
    void saveBoth(const QString& name) {
        // Sized back to 1280 × 800 first, in case an earlier step left it at another size.
        // Afterwards the "_small" copy is taken at 960 × 640, and the size is restored so later
        // steps start at full size.
        widget.resize(1280, 800);
        save(widget, name);
        widget.resize(960, 640);
        save(widget, name + QStringLiteral("_small"));
        widget.resize(1280, 800);
    }
    // The same, the scroll area `area` scrolled until the widget `target` is in view.
    void saveScrolled(const QString& name, const QString& area, const QString& target) {
        // The same two sizes as saveBoth, with the suffix added to the small one.
        for (const auto& [size, suffix] : {std::pair{QSize(1280, 800), QString()},
                                           std::pair{QSize(960, 640), QStringLiteral("_small")}}) {
            widget.resize(size);
            settle(200);
            // Both lookups go by object name and search all descendants; a missing one ends the
            // loop early, so the window keeps its current size.
            auto* scroll = widget.findChild<QScrollArea*>(area);
            QWidget* shown = scroll ? scroll->findChild<QWidget*>(target) : nullptr;
            if (!shown) {
                qWarning("screenshots: no %s in %s", qPrintable(target), qPrintable(area));
                return;
            }
            // Scrolls no further than needed to bring the target in view, with a 24-pixel margin
            // above and below it.
            scroll->ensureWidgetVisible(shown, 0, 24);
            save(widget, name + suffix);
            // Back to the top, so the next size and later screens start unscrolled.
            scroll->verticalScrollBar()->setValue(0);
        }
        widget.resize(1280, 800);
    }
};

// Saves the dialog of `objectName` once it is on show, then closes it.
void saveDialog(QWidget& root, const QString& objectName, const QString& name) {
    // One closed before may still be waiting for its deletion.
    const auto shown = [&]() -> QDialog* {
        // findChildren also returns hidden dialogs that wait for deletion, so only a visible one
        // counts.
        for (QDialog* candidate : root.findChildren<QDialog*>(objectName))
            if (candidate->isVisible()) return candidate;
        return nullptr;
    };
    QDialog* dialog = nullptr;
    // Gives the dialog up to 3 s to appear; the lambda stores what it found in `dialog`.
    waitFor([&] { return (dialog = shown()) != nullptr; }, 3000);
    if (!dialog) {
        qWarning("screenshots: no %s on show", qPrintable(objectName));
        return;
    }
    save(*dialog, name);
    // Rejecting closes the dialog without accepting it; the short wait lets the close finish
    // before the next step opens another.
    dialog->reject();
    settle(100);
}

// A phone inbox for the payment check: permission given, one Orange Money SMS quoting `transId`.
class InboxWithPayment : public MethodChannel {
public:
    QString transId;
    // Every method other than readInboxSms answers true; readInboxSms answers a list of exactly
    // one message map.
    QCoro::Task<QVariant> invokeMethod(QString method) override {
        if (method != QLatin1String("readInboxSms")) co_return QVariant(true);
        const QVariantMap sms{
            {QStringLiteral("address"), QStringLiteral("OrangeMoney")},
            {QStringLiteral("body"),
             QStringLiteral("Vous avez recu 5000 Ar du 0341234567. Nouveau solde: 125000 Ar. "
                            "Trans Id: %1. Orange Money")
                 .arg(transId)},
            {QStringLiteral("date"), QDateTime::currentMSecsSinceEpoch() - 3600000}};
        co_return QVariant(QVariantList{sms});
    }
};

// Runs `task` to its end (a failure is reported, not thrown).
void finish(QCoro::Task<> task) {
    bool done = false;
    // The coroutine lambda takes the task and the flag as parameters, not captures, because
    // parameters are moved into the coroutine frame, while the temporary lambda object and its
    // captures are gone once the call returns.
    [](QCoro::Task<> task, bool& done) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            qWarning("screenshots: a step failed");
        }
        done = true;
    }(std::move(task), done);
    // Waits at most the default 10 s for the task to end.
    waitFor([&] { return done; });
}

// A made-up portrait for the profile photo: a head and shoulders on a warm background.
QString portraitDataUrl() {
    QImage image(320, 320, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // A radial gradient centred up and to the left, with a 320-pixel radius, so it covers the
    // whole image.
    QRadialGradient sky(QPointF(110, 90), 320);
    sky.setColorAt(0, QColor(0xFF, 0xD6, 0xA5));
    sky.setColorAt(1, QColor(0xE0, 0x7A, 0x3B));
    p.fillRect(image.rect(), sky);
    // Drawn back to front: shoulders, then hair, then the face over the hair ellipse, which leaves
    // the hair showing as a rim.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3B, 0x2A, 0x22));
    p.drawEllipse(QRectF(60, 210, 200, 180));  // shoulders
    p.setBrush(QColor(0x22, 0x18, 0x14));
    p.drawEllipse(QRectF(96, 52, 128, 120));  // hair
    p.setBrush(QColor(0x8D, 0x5B, 0x3E));
    p.drawEllipse(QRectF(108, 78, 104, 124));  // face
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG at quality 85, base64-encoded into a data URL that can go wherever a photo string is
    // taken.
    image.save(&buffer, "JPEG", 85);
    return QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(bytes.toBase64());
}

// A handset's message as the simulated gateway reports it.
InboundSms handsetSays(const QString& from, const QString& text) {
    // The "simulated" route marks the message as coming from the simulated gateway; the receiver
    // is always the fixed "Vantiro".
    InboundSms sms;
    sms.route = QStringLiteral("simulated");
    sms.from = from;
    sms.to = QStringLiteral("Vantiro");
    sms.text = text;
    return sms;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Set before the QApplication exists, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    prepareApplication();
    outputDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outputDir);

    // A server with the demonstration account.
    QTemporaryDir data;
    // Port 0 lets the server pick a free port, which start() then answers.
    ServerSettings settings;
    settings.listenPort = 0;
    settings.dataDir = data.path();
    settings.adminEmail = QStringLiteral("admin@vantiro.local");
    settings.adminPassword = QStringLiteral("screens-admin");
    settings.demoEmail = QStringLiteral("demo@vantiro.local");
    settings.demoPassword = QStringLiteral("screens-demo");
    settings.simulatedDeliveryMs = 3600000;  // what is in flight stays in flight
    PlatformServer server(settings);
    const quint16 port = server.start();

    // The session, the API client and the realtime service live for the whole run and are shared
    // by every window below.
    MemorySecretStore secrets;
    ApiClient api;
    SessionService session(api, secrets);
    RealtimeService realtime(session);
    bool ready = false;
    // An immediately invoked coroutine, for the same reason as in `finish`; waitFor then blocks
    // until it has set `ready`.
    [](quint16 port, bool& ready) -> QCoro::Task<> {
        co_await ServerConfig::setServer(QStringLiteral("127.0.0.1:%1").arg(port));
        ready = true;
    }(port, ready);
    waitFor([&] { return ready; });

    {
        // The splash screen with checks that never end, so it stays on show.
        SplashScreen splash(session, realtime,
                            SplashScreen::Limits{std::chrono::hours(1), std::chrono::hours(1)});
        // The splash screen is shown on its own, without a Window; it is destroyed at the end of
        // this block, before the login window opens.
        splash.resize(1280, 800);
        splash.show();
        save(splash, QStringLiteral("splash"));
    }
    {
        // Each block's Window, and the screens pushed on it, are destroyed when the block ends.
        Window window;
        auto* login = new LoginScreen(session, realtime);
        window.navigator->push(login);
        window.saveBoth(QStringLiteral("login"));
        // The mode switch is looked up and clicked without a check; its click gives the "register"
        // images.
        login->findChild<QPushButton*>(QStringLiteral("loginModeSwitch"))->click();
        window.saveBoth(QStringLiteral("register"));
        // Opens the server settings dialog; saveDialog then waits for it, saves it and closes it.
        login->_openServerSettings();
        saveDialog(window.widget, QStringLiteral("ServerSettingsDialog"),
                   QStringLiteral("server_settings"));
    }

    bool signedIn = false;
    // The demo sign-in must finish before the blocks below read session.user().
    [](SessionService& session, bool& done) -> QCoro::Task<> {
        co_await session.login(QStringLiteral("demo@vantiro.local"),
                               QStringLiteral("screens-demo"));
        done = true;
    }(session, signedIn);
    waitFor([&] { return signedIn; });
    // A refused request next to the approved and the pending ones.
    {
        const qint64 demoId = session.user()->id;
        // Asks for a sender name through the server's own service, then marks it refused directly
        // in storage with a reason.
        const auto refused = server.context().senderNames.request(demoId, QStringLiteral("Soldes"));
        server.context().db.run(
            QStringLiteral(
                "UPDATE sender_names SET status = 'rejected', reject_reason = ? WHERE id = ?"),
            {QStringLiteral("Nom trop générique, précisez votre marque"), refused.id});
    }
    // Replies to the demo's messages (handed over now, so the replies are the demo's), one of them
    // STOP, and a contact that the composer's first chips show struck through.
    {
        const qint64 demoId = session.user()->id;
        Database& db = server.context().db;
        db.run(QStringLiteral("UPDATE messages SET submit_started_at = ? WHERE account_id = ?"),
               {QDateTime::currentDateTimeUtc().toString(Qt::ISODate), demoId});
        const QStringList texts{QStringLiteral("Merci, bien reçu !"),
                                QStringLiteral("C’est à quelle heure demain ?"),
                                QStringLiteral("STOP"), QStringLiteral("Je passerai vers 16 h.")};
        QList<InboundSms> replies;
        // Up to four distinct numbers; the texts cycle by index. With four numbers, i = 2 gets
        // "STOP"; with fewer than three numbers, no STOP is sent.
        const QList<Row> numbers = db.all(
            QStringLiteral("SELECT DISTINCT to_phone FROM messages WHERE account_id = ? LIMIT 4"),
            {demoId});
        for (int i = 0; i < numbers.size(); ++i)
            replies.append(handsetSays(numbers[i].text(0), texts[i % texts.size()]));
        server.context().replies.receive(replies);
        const QList<Contacts::Contact> book = server.context().contacts.list(demoId);
        // The struck-through contact is the second one in the book, and only if its phone has a
        // canonical form; the opt-out is written inside a database transaction.
        if (book.size() > 1)
            if (const auto phone = phone::canonical(book[1].phone))
                db.transaction([&] {
                    server.context().optOuts.put(demoId, *phone, QStringLiteral("manual"));
                });
    }
    // Connected before the home screen is built, so the campaign progress pushed later reaches it.
    realtime.connect();
    {
        Window window;
        auto* home = new HomeScreen(session, realtime);
        window.navigator->push(home);
        // 1.5 s for the home screen's first loads.
        settle(1500);
        window.saveBoth(QStringLiteral("dashboard"));
        window.saveScrolled(QStringLiteral("dashboard_activity"), QStringLiteral("dashboardScroll"),
                            QStringLiteral("activityCard"));

        home->select(HomeScreen::Page::send);
        // The page is cast without a check; select must run first so the send page is the one
        // shown.
        auto* composer = static_cast<SendSmsScreen*>(home->page(HomeScreen::Page::send));
        composer->_messageCtrl->setPlainText(QStringLiteral(
            "Bonjour {{nom}}, votre commande est prête. Passez la récupérer avant 17 h !"));
        composer->_numberCtrl->setText(QStringLiteral("034 55 666 77"));
        settle(500);
        const auto chips = composer->findChildren<QPushButton*>(QStringLiteral("contactChip"));
        // Clicks the first three contact chips, or fewer if fewer exist.
        for (int i = 0; i < 3 && i < chips.size(); ++i) chips[i]->click();
        settle(300);
        window.saveBoth(QStringLiteral("composer"));
        // Opens the schedule dialog that saveDialog saves and then rejects.
        composer->_schedule();
        saveDialog(window.widget, QStringLiteral("ScheduleSendDialog"),
                   QStringLiteral("composer_schedule"));

        // Sends programmed for the coming days (each charged now: a top-up first), and a campaign
        // of 5 000 half-way, its progress as the server pushes it, a second apart.
        const qint64 demoId = session.user()->id;
        // Credits of 2000 entered as a top-up, before the three programmed sends below.
        server.context().ledger.change(demoId, 2000, Ledger::Kind::topup,
                                       QStringLiteral("Recharge"));
        struct Programmed {
            int days;
            QTime time;
            int recipients;
            const char* text;
        };
        // 320 + 45 + 1200 = 1565 recipients in all.
        const Programmed programmed[] = {
            {1, QTime(9, 0), 320, "Black Friday : -30 % sur tout le magasin ce week-end !"},
            {2, QTime(14, 30), 45, "Rappel : votre rendez-vous de demain à 10 h"},
            {6, QTime(8, 15), 1200, "Bonne fête des mères ! Un cadeau vous attend en boutique."},
        };
        for (const Programmed& p : programmed) {
            QJsonArray to;
            for (int i = 0; i < p.recipients; ++i)
                to.append(QStringLiteral("+2613%1").arg(41000000 + i));
            // A date `days` ahead, at a wall-clock time three hours ahead of UTC; for example,
            // tomorrow at 09:00+03:00 is 06:00 UTC.
            const QDateTime at(QDate::currentDate().addDays(p.days), p.time, Qt::OffsetFromUTC,
                               3 * 3600);
            OrderedJsonObject body;
            body.add(QStringLiteral("to"), QJsonValue(to));
            body.add(QStringLiteral("text"), QString::fromUtf8(p.text));
            body.add(QStringLiteral("send_at"), at.toString(Qt::ISODate));
            // Each post runs to its end before the next one starts; a failed post only logs a
            // warning.
            finish([](ApiClient& api, OrderedJsonObject body) -> QCoro::Task<> {
                co_await api.post(QStringLiteral("/sms/send"), body);
            }(api, body));
        }
        // Pushes a campaign:progress event to the demo account through the hub. The counts always
        // sum to 5000: 2420 + 160 + 2370 + 50, then 2380 + 150 + 2415 + 55, so delivered rises
        // while pending falls.
        const auto progress = [&](qint64 pending, qint64 sent, qint64 delivered, qint64 failed) {
            server.hub().emitToAccount(
                demoId, QStringLiteral("campaign:progress"),
                QJsonObject{{"id", 900001},
                            {"created_at",
                             QDateTime::currentDateTimeUtc().addSecs(-140).toString(Qt::ISODate)},
                            {"send_at", QJsonValue()},
                            {"text", "Soldes d’été : jusqu’à -50 % chez Boutique Ankorondrano"},
                            {"recipients", 5000},
                            {"pending", pending},
                            {"sent", sent},
                            {"delivered", delivered},
                            {"failed", failed},
                            {"uncertain", 0},
                            {"opted_out", 0}});
        };
        progress(2420, 160, 2370, 50);
        // The second push comes one second after the first.
        settle(1000);
        progress(2380, 150, 2415, 55);

        home->select(HomeScreen::Page::history);
        auto* history = static_cast<HistoryScreen*>(home->page(HomeScreen::Page::history));
        window.saveBoth(QStringLiteral("history"));
        if (!history->messages().isEmpty()) {
            // Takes the last message that has orangeStatus set, or the first message when none has
            // it.
            Message withStatus = history->messages().first();
            for (const Message& m : history->messages())
                if (m.orangeStatus) withStatus = m;
            history->_openDetails(withStatus);
            saveDialog(window.widget, QStringLiteral("MessageDetailsDialog"),
                       QStringLiteral("history_details"));
        }
        history->_export();
        saveDialog(window.widget, QStringLiteral("HistoryExportDialog"),
                   QStringLiteral("history_export"));

        home->select(HomeScreen::Page::replies);
        auto* replies = static_cast<RepliesScreen*>(home->page(HomeScreen::Page::replies));
        waitFor([&] { return !replies->isLoading(); });
        window.saveBoth(QStringLiteral("replies"));
        // Back on the dashboard after both pushes, so the campaign board shows the second state.
        home->select(HomeScreen::Page::dashboard);
        window.saveScrolled(QStringLiteral("dashboard_campaign"), QStringLiteral("dashboardScroll"),
                            QStringLiteral("campaignBoard"));

        home->select(HomeScreen::Page::contacts);
        auto* contacts = static_cast<ContactsScreen*>(home->page(HomeScreen::Page::contacts));
        waitFor([&] { return !contacts->isLoading(); });
        window.saveBoth(QStringLiteral("contacts"));
        if (!contacts->contacts().isEmpty()) {
            const Contact first = contacts->contacts().first();
            contacts->_openEditor(first);
            saveDialog(window.widget, QStringLiteral("ContactEditorDialog"),
                       QStringLiteral("contacts_editor"));
            // Only the confirmation is shown: saveDialog rejects it, so the delete is not
            // confirmed.
            contacts->_delete(first);
            saveDialog(window.widget, QStringLiteral("ConfirmDialog"),
                       QStringLiteral("contacts_delete"));
        }
        contacts->_openOptOuts();
        saveDialog(window.widget, QStringLiteral("OptOutsDialog"),
                   QStringLiteral("contacts_opt_outs"));
        // A spreadsheet's export: a number the book has, two new ones, two refused.
        QTemporaryDir files;
        // The file sits in `files`, which is removed at the end of the block.
        const QString sheet = files.filePath(QStringLiteral("clients-mars.csv"));
        QFile csv(sheet);
        if (csv.open(QIODevice::WriteOnly))
            csv.write(
                "\xEF\xBB\xBFNom;T\xC3\xA9l\xC3\xA9phone;Ville\r\n"
                "Rakoto Andrianaivo;034 12 345 67;Antananarivo\r\n"
                "\"Rabe, Jean\";032 98 765 43;Antsirabe\r\n"
                "Miora Rasoa;+261 33 44 555 66;Toamasina\r\n"
                "Client sans num\xC3\xA9ro;;Mahajanga\r\n"
                "Fixe du magasin;020 22 123 45;Antananarivo\r\n");
        csv.close();
        // Queued as the answer of the next file dialog, so _import reads this sheet with no user
        // in the loop.
        FileDialogs::setNextAnswer(sheet);
        contacts->_import();
        // Waits until the import dialog exists and has its analysis, so the saved picture shows
        // the analysis.
        waitFor([&] {
            const auto* dialog = window.widget.findChild<ContactImportDialog*>();
            return dialog && dialog->analysis().has_value();
        });
        saveDialog(window.widget, QStringLiteral("ContactImportDialog"),
                   QStringLiteral("contacts_import"));

        home->select(HomeScreen::Page::standardMessages);
        auto* library =
            static_cast<StandardMessagesScreen*>(home->page(HomeScreen::Page::standardMessages));
        waitFor([&] { return !library->isLoading(); });
        window.saveBoth(QStringLiteral("standard_messages"));
        if (!library->messages().isEmpty()) {
            library->_openEditor(library->messages().first());
            saveDialog(window.widget, QStringLiteral("MessageEditorDialog"),
                       QStringLiteral("standard_messages_editor"));
        }
        // A new message saved empty: the editor says what is missing.
        library->_openEditor();
        // Clicks Save on each visible editor while it is still empty; saveDialog then captures the
        // editor with its error.
        for (QDialog* editor :
             window.widget.findChildren<QDialog*>(QStringLiteral("MessageEditorDialog")))
            if (editor->isVisible())
                editor->findChild<QPushButton*>(QStringLiteral("editorSave"))->click();
        saveDialog(window.widget, QStringLiteral("MessageEditorDialog"),
                   QStringLiteral("standard_messages_editor_error"));

        home->select(HomeScreen::Page::senders);
        auto* senders = static_cast<SendersScreen*>(home->page(HomeScreen::Page::senders));
        waitFor([&] { return !senders->isLoading(); });
        window.saveBoth(QStringLiteral("senders"));
        senders->_create();
        saveDialog(window.widget, QStringLiteral("SenderNameDialog"),
                   QStringLiteral("senders_request"));
        // Opens the rename dialog for the first pending name only.
        for (const SenderName& sender : senders->senders()) {
            if (sender.status != QLatin1String("pending")) continue;
            senders->_edit(sender);
            saveDialog(window.widget, QStringLiteral("SenderNameDialog"),
                       QStringLiteral("senders_rename"));
            break;
        }

        finish([](SessionService& session) -> QCoro::Task<> {
            // Sets a generated photo and a phone number through the session before the profile
            // screen is built.
            const std::optional<QString> photo = portraitDataUrl();
            const std::optional<QString> phone = QStringLiteral("034 00 111 22");
            co_await session.updateProfile(photo, QStringLiteral("Client de démonstration"),
                                           QString(), phone, false);
        }(session));
        // Pushed over the home screen and popped again once saved, so the home screen stays
        // underneath.
        auto* profile = new ProfileScreen(session);
        window.navigator->push(profile);
        window.saveBoth(QStringLiteral("profile"));
        profile->_showSourceSheet();
        saveDialog(window.widget, QStringLiteral("PhotoSourceSheet"),
                   QStringLiteral("profile_photo_sheet"));
        window.navigator->pop();
        settle(100);

        home->select(HomeScreen::Page::send);
        window.navigator->push(new DeviceContactsScreen({}));
        window.saveBoth(QStringLiteral("device_contacts"));
        window.navigator->pop();

        // The demo account's requests are approved, rejected and pending.
        auto* topup = new TopupScreen(session);
        window.navigator->push(topup);
        // The lambda captures the screen pointer by value.
        waitFor([topup] { return !topup->_loading; });
        window.saveBoth(QStringLiteral("topup"));
        if (auto* scroll = topup->findChild<QScrollArea*>(QStringLiteral("topupScroll"))) {
            settle();
            // Scrolled to the bottom to show the request lists, then back to the top for the
            // dialog.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            window.saveBoth(QStringLiteral("topup_lists"));
            scroll->verticalScrollBar()->setValue(0);
        }
        topup->_requestTopup();
        // Fills the transfer id field only if it exists.
        if (auto* field = window.widget.findChild<QLineEdit*>(QStringLiteral("transIdField")))
            field->setText(QStringLiteral("PP260804.1241.B82579"));
        saveDialog(window.widget, QStringLiteral("TopupRequestDialog"),
                   QStringLiteral("topup_dialog"));
    }
    // Disconnected before the session changes accounts.
    realtime.disconnect();

    // A new client: no sender name of its own yet, so the default sender is shown.
    finish([](SessionService& session) -> QCoro::Task<> {
        // Logs out, then registers a new account.
        co_await session.logout();
        co_await session.registerAccount(
            QStringLiteral("Nouveau client"), QStringLiteral("nouveau@vantiro.local"),
            QStringLiteral("0341122334"), QStringLiteral("screens-new"));
    }(session));
    {
        Window window;
        // A fresh window; the first window's screens were destroyed with it.
        auto* senders = new SendersScreen(session, realtime);
        window.navigator->push(senders);
        waitFor([&] { return !senders->isLoading(); });
        window.saveBoth(QStringLiteral("senders_new_account"));
        auto* profile = new ProfileScreen(session);
        window.navigator->push(profile);
        window.saveBoth(QStringLiteral("profile_without_photo"));
    }

    // The administration console, with a phone inbox that holds the pending payment's SMS.
    finish([](SessionService& session) -> QCoro::Task<> {
        co_await session.logout();
        co_await session.login(QStringLiteral("admin@vantiro.local"),
                               QStringLiteral("screens-admin"));
    }(session));
    // Declared before the windows that use it and uninstalled before main returns, so the channel
    // never outlives it.
    InboxWithPayment inbox;
    MethodChannel::install(QLatin1String(SmsReader::channelName), &inbox);
    {
        Window window;
        auto* console = new AdminHomeScreen(session, realtime);
        window.navigator->push(console);
        // Pages 0 to 3 are cast to their screen types by index, without a check.
        auto* dashboard = static_cast<AdminDashboardScreen*>(console->page(0));
        auto* accounts = static_cast<AdminClientsScreen*>(console->page(1));
        auto* senders = static_cast<AdminSendersScreen*>(console->page(2));
        auto* topups = static_cast<AdminTopupsScreen*>(console->page(3));
        // Waits until the dashboard has its stats and the three other pages have finished loading.
        waitFor([&] {
            return dashboard->stats() && !accounts->isLoading() && !senders->isLoading() &&
                   !topups->isLoading();
        });
        window.saveBoth(QStringLiteral("admin_dashboard"));
        window.saveScrolled(QStringLiteral("admin_dashboard_charts"),
                            QStringLiteral("adminDashboardScroll"),
                            QStringLiteral("creditsSoldCard"));
        console->onNavigate(1);
        window.saveBoth(QStringLiteral("admin_clients"));
        if (!accounts->users().isEmpty()) {
            // Opens the credits dialog for the last account in the list.
            accounts->_adjustCredits(accounts->users().last());
            saveDialog(window.widget, QStringLiteral("CreditsDialog"),
                       QStringLiteral("admin_credits_dialog"));
        }
        // A reply from a short code no message went to: nobody's.
        server.context().replies.receive(
            {handsetSays(QStringLiteral("20120"), QStringLiteral("Votre solde est de 0 Ar"))});
        // The reply from a short code was received just before, so this dialog lists it.
        accounts->_showUnattributedReplies();
        saveDialog(window.widget, QStringLiteral("UnattributedRepliesDialog"),
                   QStringLiteral("admin_unattributed_replies"));
        accounts->setSegment(QStringLiteral("admins"));
        window.saveBoth(QStringLiteral("admin_admins"));
        console->onNavigate(2);
        window.saveBoth(QStringLiteral("admin_senders"));
        if (!senders->senders().isEmpty()) {
            // Only opens the reject dialog for the first name; saveDialog rejects it, so nothing
            // is refused.
            senders->_reject(senders->senders().first());
            saveDialog(window.widget, QStringLiteral("RejectDialog"),
                       QStringLiteral("admin_reject_dialog"));
        }
        senders->_add();
        saveDialog(window.widget, QStringLiteral("AddSenderDialog"),
                   QStringLiteral("admin_add_sender_dialog"));
        senders->setStatus(QStringLiteral("all"));
        // A status change starts a reload; waiting until it stops makes the saved list match the
        // new filter.
        waitFor([&] { return !senders->_reloads().isRunning(); });
        window.saveBoth(QStringLiteral("admin_senders_all"));
        console->onNavigate(3);
        window.saveBoth(QStringLiteral("admin_topups"));
        if (!topups->topups().isEmpty()) {
            const AdminTopupRequest pending = topups->topups().first();
            // Set before the check, so the inbox's one SMS quotes this request's transfer id; it
            // is empty when the request has none.
            inbox.transId = pending.omTransferId.value_or(QString());
            topups->_verifyPayment(pending);
            saveDialog(window.widget, QStringLiteral("FoundSmsDialog"),
                       QStringLiteral("admin_found_sms_dialog"));
        }
        topups->setStatus(QStringLiteral("approved"));
        waitFor([&] { return !topups->_reloads().isRunning(); });
        window.saveBoth(QStringLiteral("admin_topups_approved"));
    }
    // Uninstalled while `inbox` still exists.
    MethodChannel::install(QLatin1String(SmsReader::channelName), nullptr);
    // All the work ran in nested event loops, so main returns without calling app.exec().
    return 0;
}
