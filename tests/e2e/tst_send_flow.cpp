/*
 * Drives one user's whole path through the application's screens, against a real server whose
 * operator is simulated. An account and two contacts are created through the HTTP probe, and the
 * screens are then used to sign in and to send one templated message. The test then waits for all
 * three messages to be delivered and checks the history texts, the dashboard counters and the
 * remaining credits.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/dashboard_screen.h"
#include "screens/history_screen.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/send_sms_screen.h"
#include "signed_in_app.h"
#include "widgets/gradient_button.h"

// From the sign-in to delivery: the real server with its simulated operator, driven through the
// application's own screens.
class TestSendFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }

    void signInSendAndWatchDelivery() {
        // The server must exist before the screens, because the account and contacts are created
        // through its probe first.
        SignedInApp ctx;  // not signed in yet
        ctx.server->probe->post(
            QStringLiteral("/api/auth/register"),
            R"({"name":"Hery","email":"hery@vantiro.test","phone":"0340000000","password":"secret1"})");
        // The token only authorises the contact posts below; the screens sign in on their own.
        const QString token =
            ctx.server->signIn(QStringLiteral("hery@vantiro.test"), QStringLiteral("secret1"));
        for (const auto& [name, phone] :
             {std::pair{"Rakoto", "0321111111"}, std::pair{"Rasoa", "0332222222"}})
            ctx.server->probe->post(
                QStringLiteral("/api/contacts"),
                QJsonDocument(QJsonObject{{"name", name}, {"phone", phone}}).toJson(), token);

        AppHarness& app = *ctx.app;
        ctx.show(new LoginScreen(app.session, app.realtime));
        QTest::keyClicks(app.require<QLineEdit>(QStringLiteral("emailFieldEdit")),
                         QStringLiteral("hery@vantiro.test"));
        QTest::keyClicks(app.require<QLineEdit>(QStringLiteral("passwordFieldEdit")),
                         QStringLiteral("secret1"));
        QTest::keyClick(app.require<QLineEdit>(QStringLiteral("passwordFieldEdit")),
                        Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(app.topName(), QStringLiteral("HomeScreen"), 10000);
        auto* home = app.require<HomeScreen>(QStringLiteral("HomeScreen"));
        // Waiting for exactly one authenticated realtime client means the later delivery updates
        // have a socket to reach before anything is sent.
        QTRY_VERIFY_WITH_TIMEOUT(ctx.server->server->hub().authenticatedCount() == 1, 10000);

        app.click(QStringLiteral("navSend"));
        auto* composer = static_cast<SendSmsScreen*>(home->page(HomeScreen::Page::send));
        QTRY_VERIFY(composer->_messageCtrl->hasFocus());
        // The {{nom}} placeholder is filled with each contact's name; for the typed number it is
        // dropped along with the space before it, giving "Bonjour, a bientot.".
        QTest::keyClicks(composer->_messageCtrl, QStringLiteral("Bonjour {{nom}}, a bientot."));
        QTest::keyClicks(composer->_numberCtrl, QStringLiteral("034 44 444 44"));
        // Contact chips appear asynchronously after the contacts load, so the count is awaited
        // before clicking.
        QTRY_COMPARE(composer->findChildren<QPushButton*>(QStringLiteral("contactChip")).size(), 2);
        for (QPushButton* chip :
             composer->findChildren<QPushButton*>(QStringLiteral("contactChip")))
            chip->click();
        QTRY_COMPARE(composer->_selectedContactIds.size(), 2);
        auto* send = app.require<GradientButton>(QStringLiteral("sendButton"));
        QTest::mouseClick(send, Qt::LeftButton, {}, send->rect().center());
        // Three messages are sent: one to the typed number plus one to each of the two selected
        // contacts.
        QTRY_COMPARE_WITH_TIMEOUT(app.require<QLabel>(QStringLiteral("sendSuccess"))->text(),
                                  QStringLiteral("3 messages envoyés avec succès ✓"), 10000);

        app.click(QStringLiteral("navHistory"));
        auto* history = static_cast<HistoryScreen*>(home->page(HomeScreen::Page::history));
        const auto allDelivered = [history] {
            // The size check comes first because std::all_of on an empty list returns true.
            if (history->messages().size() != 3) return false;
            return std::all_of(
                history->messages().begin(), history->messages().end(),
                [](const Message& m) { return m.statusLabel() == QStringLiteral("Livré"); });
        };
        // Delivery is simulated with a delay, so statuses change over time; the longer timeout
        // covers all three.
        QTRY_VERIFY_WITH_TIMEOUT(allDelivered(), 15000);
        QStringList texts;
        for (const Message& m : history->messages()) texts.append(m.text);
        // History order is not relied on, so the texts are sorted before they are compared.
        texts.sort();
        QCOMPARE(texts, (QStringList{"Bonjour Rakoto, a bientot.", "Bonjour Rasoa, a bientot.",
                                     "Bonjour, a bientot."}));

        auto* dashboard = static_cast<DashboardScreen*>(home->page(HomeScreen::Page::dashboard));
        // Dashboard data may load late or still be null, so the check waits until the data exists
        // and shows three deliveries.
        QTRY_VERIFY_WITH_TIMEOUT(dashboard->data() && dashboard->data()->delivered == 3, 10000);
        QCOMPARE(dashboard->data()->totalSent, 3);
        QCOMPARE(dashboard->data()->inFlight, 0);
        // The balance reflects one credit charged for each of the three messages.
        QCOMPARE(app.session.user()->credits, 17);
    }
};

QTEST_MAIN(TestSendFlow)
#include "tst_send_flow.moc"
