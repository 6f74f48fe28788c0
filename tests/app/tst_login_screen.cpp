/*
 * Exercises the sign-in screen from the user's side. start() builds a server fixture and an app
 * harness, points ServerConfig at the fixture, then pushes a fresh LoginScreen and waits for its
 * server label. cleanup() releases the screen pointer, the harness and then the server. Helpers
 * find widgets by object name and drive them with real key and mouse events, so the screen's own
 * input handling runs. Assertions read field errors, the error box, notices and the navigator's
 * top screen, and also read server state such as the sessions table and the hub's authenticated
 * count to tell whether a request was sent.
 */
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include "app_harness.h"
#include "application/sms_app.h"
#include "screens/login_screen.h"
#include "scripted_http_server.h"
#include "server_fixture.h"
#include "services/settings.h"
#include "ui/form_field.h"
#include "wait.h"
#include "widgets/gradient_button.h"

using namespace std::chrono_literals;

// The sign-in screen through real widgets, against the in-process platform server.
namespace {
// Runs `seen` at the first paint event of `watched`, before it is painted.
class FirstPaintProbe : public QObject {
public:
    // Installs itself as an event filter on `watched`; the callback is held until the first paint
    // event uses it.
    FirstPaintProbe(QWidget* watched, std::function<void()> seen) : m_seen(std::move(seen)) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // std::exchange empties m_seen before the call, so the callback runs at most once even if
        // more paints follow. Returning false lets the paint go ahead, so the probe only observes.
        if (event->type() == QEvent::Paint && m_seen) std::exchange(m_seen, nullptr)();
        return false;
    }

private:
    // Empty once used; an empty function makes every later event pass untouched.
    std::function<void()> m_seen;
};
}  // namespace

class TestLoginScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ServerFixture> server;
    // Built after `server` by start() and reset before it in cleanup(), the reverse of
    // construction order.
    std::unique_ptr<AppHarness> app;
    // Only a view of the screen handed to the navigator. Tests that replace the screen re-read it
    // from navigator->top(), and cleanup() clears it before the harness goes.
    LoginScreen* login = nullptr;

    // Settings are taken by value so a test can change a default first, as registrationWelcome
    // does with welcomeCredits. setServer is awaited before the screen is built, so the new
    // LoginScreen reads the fixture's address.
    void start(ServerSettings settings = ServerFixture::defaults()) {
        server = std::make_unique<ServerFixture>(settings);
        app = std::make_unique<AppHarness>();
        test::wait(ServerConfig::setServer(server->address()));
        showLogin();
    }
    void showLogin() {
        login = new LoginScreen(app->session, app->realtime);
        app->navigator->push(login);
        app->window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&app->window));
        // The label is filled after construction, so each test starts only once the screen shows
        // its server.
        QTRY_VERIFY(!login->serverLabel().isEmpty());
    }
    // Line edits are named after their FormField plus "Edit", e.g. "emailField" gives
    // "emailFieldEdit".
    QLineEdit* edit(const char* field) {
        return app->find<QLineEdit>(QString::fromLatin1(field) + QStringLiteral("Edit"));
    }
    QString fieldError(const char* field) {
        return app->find<FormField>(QString::fromLatin1(field))->error();
    }
    // Clearing first makes retyping replace the text instead of appending to it.
    void type(const char* field, const QString& text) {
        edit(field)->clear();
        QTest::keyClicks(edit(field), text);
    }
    void press() {
        auto* button = app->find<GradientButton>(QStringLiteral("loginSubmit"));
        // The click is placed at the centre of the button's rect so the press lands inside it.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    void switchMode() {
        QTest::mouseClick(app->find<QPushButton>(QStringLiteral("loginModeSwitch")),
                          Qt::LeftButton);
    }
    // Opens the server settings with its button; answers the dialog once it is on show.
    QDialog* openServerDialog() {
        // The dialog appears after the click returns, so qWaitFor keeps the event loop running
        // until it is visible. Returns nullptr on timeout, and callers QVERIFY the result.
        QTest::mouseClick(app->find<QPushButton>(QStringLiteral("loginServerSettings")),
                          Qt::LeftButton);
        QDialog* dialog = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            dialog = app->find<QDialog>(QStringLiteral("ServerSettingsDialog"));
            return dialog && dialog->isVisible();
        });
        return shown ? dialog : nullptr;
    }
    QString errorBox() {
        auto* box = app->find<QLabel>(QStringLiteral("loginError"));
        // A hidden label counts as no error, even if it still holds an old text.
        return box->isVisible() ? box->text() : QString();
    }

private Q_SLOTS:
    // Runs once, before any test slot.
    void initTestCase() { prepareApplication(); }
    // Nulls the screen pointer first, because the screen goes away with the harness.
    void cleanup() {
        login = nullptr;
        app.reset();
        server.reset();
    }

    // Spaces alone count as empty for name, phone and email. The password check counts spaces: "
    // " is five characters and fails, while sixSpacesPassTheCheck shows that six spaces pass.
    void validation_data() {
        QTest::addColumn<bool>("registration");
        QTest::addColumn<QStringList>("values");  // name, phone, email, password
        QTest::addColumn<QStringList>("errors");  // name, phone, email, password
        QTest::newRow("sign-in, empty")
            << false << QStringList{"", "", "", ""}
            << QStringList{"", "", "Email requis", "6 caractères minimum"};
        QTest::newRow("sign-in, spaces only")
            << false << QStringList{"", "", "   ", "     "}
            << QStringList{"", "", "Email requis", "6 caractères minimum"};
        QTest::newRow("sign-in, no @") << false << QStringList{"", "", "aina.exemple.mg", "secret1"}
                                       << QStringList{"", "", "Email invalide", ""};
        QTest::newRow("sign-in, 5 characters") << false << QStringList{"", "", "a@b.mg", "12345"}
                                               << QStringList{"", "", "", "6 caractères minimum"};
        QTest::newRow("registration, empty") << true << QStringList{"", "", "", ""}
                                             << QStringList{"Nom requis", "Téléphone requis",
                                                            "Email requis", "6 caractères minimum"};
        QTest::newRow("registration, spaces")
            << true << QStringList{"  ", "  ", "a@b.mg", "12345"}
            << QStringList{"Nom requis", "Téléphone requis", "", "6 caractères minimum"};
    }
    // Fields run in the column order name, phone, email, password. On the sign-in form only
    // indexes 2 and 3 are typed.
    void validation() {
        QFETCH(bool, registration);
        QFETCH(QStringList, values);
        QFETCH(QStringList, errors);
        start();
        if (registration) switchMode();
        const char* fields[] = {"nameField", "phoneField", "emailField", "passwordField"};
        for (int i = 0; i < 4; ++i)
            if (registration || i >= 2) type(fields[i], values[i]);
        press();
        for (int i = 0; i < 4; ++i) {
            // The registration fields are not on the sign-in form.
            if (!registration && i < 2) {
                // A field that was never built (null) and a hidden one are both accepted.
                auto* field = login->findChild<FormField*>(QString::fromLatin1(fields[i]));
                QVERIFY(!field || !field->isVisible());
                continue;
            }
            QCOMPARE(fieldError(fields[i]), errors[i]);
        }
        // Proof that nothing was sent: the screen is not loading and the server holds no session.
        QVERIFY(!login->isLoading());
        QCOMPARE(server->db().integer(QStringLiteral("SELECT COUNT(*) FROM sessions")),
                 0);  // nothing was sent
    }

    // The first frame painted is the settled form: nothing moves once it is on show.
    void firstFrameIsTheSettledForm() {
        // Builds the same setup as start() without showLogin(), so the probe is installed before
        // the window is first shown. start() waits for exposure, which would come after the first
        // paint.
        server = std::make_unique<ServerFixture>(ServerFixture::defaults());
        app = std::make_unique<AppHarness>();
        test::wait(ServerConfig::setServer(server->address()));
        login = new LoginScreen(app->session, app->realtime);
        app->navigator->push(login);
        // Snapshots the geometry of the card, title, submit button and button label.
        const auto placesNow = [this] {
            QList<QRect> places;
            for (const char* name : {"loginCard", "loginTitle", "loginSubmit", "buttonLabel"})
                places << app->find<QWidget>(QString::fromLatin1(name))->geometry();
            return places;
        };
        QList<QRect> atFirstPaint;
        // The callback records the geometry at the card's first paint, before anything is drawn.
        FirstPaintProbe probe(app->find<QWidget>(QStringLiteral("loginCard")),
                              [&] { atFirstPaint = placesNow(); });
        app->window.show();
        QTRY_VERIFY(!atFirstPaint.isEmpty());
        // 100 ms of event processing gives any later layout pass time to move widgets. Equal
        // geometry means none did.
        QTest::qWait(100);
        QCOMPARE(placesNow(), atFirstPaint);
    }

    // Six spaces pass the client's six-character minimum, so the request goes out and the server's
    // own refusal text is shown.
    void sixSpacesPassTheCheck() {
        start();
        type("emailField", QStringLiteral("nobody@vantiro.test"));
        type("passwordField", QStringLiteral("      "));
        press();
        QCOMPARE(fieldError("passwordField"), QString());
        QTRY_COMPARE(errorBox(), QStringLiteral("Email ou mot de passe incorrect"));
    }

    void signInLandsOnTheShellConnected() {
        start();
        type("emailField", QString::fromLatin1(ServerFixture::adminEmail));
        type("passwordField", QString::fromLatin1(ServerFixture::adminPassword));
        // Return in the password field submits. Landing on HomeScreen at depth 1 shows the login
        // screen was replaced, not stacked. The hub count of 1 shows the realtime link
        // authenticated.
        QTest::keyClick(edit("passwordField"), Qt::Key_Return);  // Enter submits
        QTRY_COMPARE_WITH_TIMEOUT(app->topName(), QStringLiteral("HomeScreen"), 10000);
        QCOMPARE(app->navigator->depth(), 1);
        QVERIFY(app->session.isAdmin());
        QTRY_COMPARE_WITH_TIMEOUT(server->server->hub().authenticatedCount(), 1, 10000);
    }

    void wrongCredentialsShowTheServerText() {
        start();
        type("emailField", QString::fromLatin1(ServerFixture::adminEmail));
        type("passwordField", QStringLiteral("not-the-password"));
        press();
        // The screen stays on top and keeps what was typed.
        QTRY_COMPARE(errorBox(), QStringLiteral("Email ou mot de passe incorrect"));
        QCOMPARE(app->hookRuns, 0);
        QCOMPARE(app->topName(), QStringLiteral("LoginScreen"));
        QCOMPARE(edit("emailField")->text(),
                 QString::fromLatin1(ServerFixture::adminEmail));  // typed values stay
    }

    void unreachableAndSilentServers() {
        start();
        // Listening on port 0 gets a free port. Closing it leaves an address that refuses
        // connections.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString closed = QStringLiteral("127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        test::wait(ServerConfig::setServer(closed));
        // The screen is replaced so a new one reads the changed address, then the pointer is
        // re-read from the top.
        app->navigator->pushReplacement(new LoginScreen(app->session, app->realtime));
        QTRY_COMPARE(app->topName(), QStringLiteral("LoginScreen"));
        login = qobject_cast<LoginScreen*>(app->navigator->top());
        QTRY_COMPARE(login->serverLabel(), closed);
        type("emailField", QStringLiteral("a@b.mg"));
        type("passwordField", QStringLiteral("secret1"));
        press();
        QTRY_VERIFY(!errorBox().isEmpty());
        QCOMPARE(errorBox(),
                 QStringLiteral(
                     "Impossible de joindre le serveur (%1). Ouvrez « Réglages du serveur » et "
                     "saisissez api.vantiro.mg (adresse de production).")
                     .arg(closed));

        // The fallback answer is named never and has a negative header delay. With the API timeout
        // cut to 300 ms, the sign-in ends with the timeout message instead of a refusal.
        ScriptedHttpServer silent;
        ScriptedHttpServer::Answer never;
        never.headerDelay = -1ms;
        silent.setFallback(never);
        test::wait(ServerConfig::setServer(silent.address()));
        app->api.timeout = 300ms;
        app->navigator->pushReplacement(new LoginScreen(app->session, app->realtime));
        // Both screens are LoginScreen, so topName cannot tell them apart; the wait is on the
        // pointer changing.
        QTRY_VERIFY(app->navigator->top() != login);
        login = qobject_cast<LoginScreen*>(app->navigator->top());
        QTRY_COMPARE(login->serverLabel(), silent.address());
        type("emailField", QStringLiteral("a@b.mg"));
        type("passwordField", QStringLiteral("secret1"));
        press();
        // While the request is pending, the screen is loading and the mode switch is disabled.
        // After the timeout, loading ends.
        QVERIFY(login->isLoading());
        QVERIFY(!app->find<QPushButton>(QStringLiteral("loginModeSwitch"))->isEnabled());
        QTRY_VERIFY(!errorBox().isEmpty());
        QCOMPARE(
            errorBox(),
            QStringLiteral("Délai dépassé : le serveur %1 ne répond pas. Vérifiez l’adresse dans "
                           "« Réglages du serveur ».")
                .arg(silent.address()));
        QVERIFY(!login->isLoading());
    }

    // Zero credits gives an empty notice; 20 credits names that number in the welcome text.
    void registrationWelcome_data() {
        QTest::addColumn<int>("credits");
        QTest::addColumn<QString>("notice");
        QTest::newRow("no welcome credits") << 0 << "";
        QTest::newRow("20 welcome credits") << 20 << "🎁 Bienvenue ! 20 SMS offerts vous attendent";
    }
    void registrationWelcome() {
        QFETCH(int, credits);
        QFETCH(QString, notice);
        ServerSettings settings = ServerFixture::defaults();
        settings.welcomeCredits = credits;
        start(settings);
        switchMode();
        // Name, phone and email are trimmed before sending. The password " pass1 " is seven
        // characters with its spaces, so it passes the minimum that "pass1" (5) would fail.
        type("nameField", QStringLiteral("  Aina  "));
        type("phoneField", QStringLiteral(" 0341234567 "));
        type("emailField", QStringLiteral(" aina@vantiro.test "));
        type("passwordField", QStringLiteral(" pass1 "));
        press();
        QTRY_COMPARE_WITH_TIMEOUT(app->topName(), QStringLiteral("HomeScreen"), 10000);
        QCOMPARE(app->session.user()->name, QStringLiteral("Aina"));
        QCOMPARE(app->session.user()->email, QStringLiteral("aina@vantiro.test"));
        QCOMPARE(app->notices->currentText(), notice);
        // The password went as typed, spaces included.
        QCOMPARE(server->probe
                     ->post(QStringLiteral("/api/auth/login"),
                            R"({"email":"aina@vantiro.test","password":" pass1 "})")
                     .status,
                 200);
    }

    void serverSettings_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("label");  // "" = refused or unchanged
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("storedApi");
        const QString refused =
            QStringLiteral("Format invalide — ex : 192.168.1.225:4000 ou api.vantiro.mg");
        QTest::newRow("address and port") << "192.168.1.225:4000"
                                          << "192.168.1.225:4000"
                                          << "Adresse du serveur mise à jour : 192.168.1.225:4000"
                                          << "http://192.168.1.225:4000/api";
        QTest::newRow("a path") << "192.168.1.225:4000/api"
                                << "" << refused << "";
        QTest::newRow("one-digit port") << "192.168.1.225:4"
                                        << "" << refused << "";
        QTest::newRow("https with a slash") << "https://192.168.1.225:4000/"
                                            << "192.168.1.225:4000"
                                            << "Adresse du serveur mise à jour : 192.168.1.225:4000"
                                            << "https://192.168.1.225:4000/api";
        QTest::newRow("production host") << "api.vantiro.mg"
                                         << "api.vantiro.mg"
                                         << "Adresse du serveur mise à jour : api.vantiro.mg"
                                         << "https://api.vantiro.mg/api";
        QTest::newRow("slashes only") << " /// "
                                      << "" << refused << "";
        QTest::newRow("empty") << "   "
                               << ""
                               << ""
                               << "";
    }
    // The old label and stored URL are read first so refused rows can be checked against them.
    void serverSettings() {
        QFETCH(QString, typed);
        QFETCH(QString, label);
        QFETCH(QString, notice);
        QFETCH(QString, storedApi);
        start();
        const QString before = login->serverLabel();
        const QString storedBefore =
            openSettings().value(QStringLiteral("server_api_url")).toString();
        QDialog* dialog = openServerDialog();
        QVERIFY(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("serverAddressEdit"));
        QTRY_VERIFY(field->hasFocus());
        QCOMPARE(field->text(), before);  // pre-filled with the label
        // selectAll makes the typed text replace the pre-filled label. Return submits the dialog.
        field->selectAll();
        QTest::keyClicks(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        // Either the dialog is gone or it is hidden.
        QTRY_VERIFY(!dialog || !dialog->isVisible());
        QTRY_COMPARE(app->notices->currentText(), notice);
        QCOMPARE(login->serverLabel(), label.isEmpty() ? before : label);
        QCOMPARE(openSettings().value(QStringLiteral("server_api_url")).toString(),
                 storedApi.isEmpty() ? storedBefore : storedApi);
        // The visible label always tracks serverLabel with the "Serveur : " prefix.
        QCOMPARE(app->find<QLabel>(QStringLiteral("loginServer"))->text(),
                 QStringLiteral("Serveur : ") + login->serverLabel());
    }

    // Escape closes the dialog with the typed address dropped: the stored URL is unchanged and no
    // notice appears.
    void escapeClosesTheSettingsWithoutResult() {
        start();
        const QString storedBefore =
            openSettings().value(QStringLiteral("server_api_url")).toString();
        QDialog* dialog = openServerDialog();
        QVERIFY(dialog);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("serverAddressEdit"));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("10.0.0.9:4000"));
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!app->find<QDialog>(QStringLiteral("ServerSettingsDialog")) ||
                    !app->find<QDialog>(QStringLiteral("ServerSettingsDialog"))->isVisible());
        QCOMPARE(openSettings().value(QStringLiteral("server_api_url")).toString(), storedBefore);
        QCOMPARE(app->notices->currentText(), QString());
    }

    void keyboardFocusAndModes() {
        start();
        QTRY_VERIFY(edit("emailField")->hasFocus());
        QCOMPARE(app->find<QLabel>(QStringLiteral("loginTitle"))->text(),
                 QStringLiteral("Bienvenue !"));
        type("emailField", QStringLiteral("kept@vantiro.test"));
        // The failed press leaves errors behind. Switching mode must clear the password error,
        // which is checked below.
        press();  // fails validation: shows errors
        switchMode();
        QVERIFY(login->isRegister());
        QCOMPARE(app->find<QLabel>(QStringLiteral("loginTitle"))->text(),
                 QStringLiteral("Créer un compte"));
        QCOMPARE(app->find<QLabel>(QStringLiteral("loginSubtitle"))->text(),
                 QStringLiteral("Rejoignez la plateforme Vantiro"));
        // Focus moves to the name field when registration opens.
        QTRY_VERIFY(edit("nameField")->hasFocus());
        QCOMPARE(edit("emailField")->text(), QStringLiteral("kept@vantiro.test"));
        QCOMPARE(fieldError("passwordField"), QString());
        QCOMPARE(app->find<QPushButton>(QStringLiteral("loginModeSwitch"))->text(),
                 QStringLiteral("Déjà un compte ? Se connecter"));
        // Tab follows the fields.
        QTest::keyClick(edit("nameField"), Qt::Key_Tab);
        QVERIFY(edit("phoneField")->hasFocus());
        QTest::keyClick(edit("phoneField"), Qt::Key_Tab);
        QVERIFY(edit("emailField")->hasFocus());
        QTest::keyClick(edit("emailField"), Qt::Key_Tab);
        QVERIFY(edit("passwordField")->hasFocus());
        QTest::keyClick(edit("passwordField"), Qt::Key_Tab);
        QVERIFY(app->find<GradientButton>(QStringLiteral("loginSubmit"))->hasFocus());
        // The registration fields stand above the email, in the order of the tabs.
        const auto top = [this](const char* field) {
            // Maps each field's origin into the screen's coordinates to compare vertical order.
            return app->find<FormField>(QString::fromLatin1(field))->mapTo(login, QPoint()).y();
        };
        QVERIFY(top("nameField") < top("phoneField"));
        QVERIFY(top("phoneField") < top("emailField"));
        // Enter from the first field submits (and validation answers).
        QTest::keyClick(edit("nameField"), Qt::Key_Return);
        QCOMPARE(fieldError("nameField"), QStringLiteral("Nom requis"));
        // Back to the sign-in form and again to registration: what was typed is kept.
        type("nameField", QStringLiteral("Aina"));
        switchMode();
        // In sign-in mode the name field is hidden, and Tab goes straight from email to password.
        QVERIFY(!edit("nameField")->isVisible());
        QTest::keyClick(edit("emailField"), Qt::Key_Tab);
        QVERIFY(edit("passwordField")->hasFocus());
        switchMode();
        // Switching back restores the typed name and shows it without an error.
        QCOMPARE(edit("nameField")->text(), QStringLiteral("Aina"));
        QCOMPARE(fieldError("nameField"), QString());
    }
};

// QTEST_MAIN rather than the GUI-less variant, because real widgets are shown.
QTEST_MAIN(TestLoginScreen)
#include "tst_login_screen.moc"
