#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "application/sms_app.h"
#include "ui/dialogs.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/progress_ring.h"
#include "widgets/gradient_button.h"

using namespace std::chrono_literals;

namespace {
QWidget* page(const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
}

// Awaits a push and keeps what it answered.
QCoro::Task<> awaitPush(Navigator& navigator, QWidget* pushed, std::optional<QVariant>& answer) {
    answer = co_await navigator.push(pushed);
}
}  // namespace

class TestUiKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { prepareApplication(); }

    void navigatorStack() {
        Navigator navigator;
        navigator.push(page(QStringLiteral("a")));
        std::optional<QVariant> answer;
        QPointer<QWidget> b = page(QStringLiteral("b"));
        awaitPush(navigator, b, answer);
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.top(), b.data());
        QVERIFY(!answer);

        QVERIFY(navigator.pop(QStringLiteral("choisi")));
        QTRY_COMPARE(answer, std::optional<QVariant>(QStringLiteral("choisi")));
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("a"));
        QVERIFY(!navigator.pop());  // the last route stays
        QTRY_VERIFY(!b);            // a removed page is deleted

        navigator.pushReplacement(page(QStringLiteral("c")));
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("c"));

        navigator.push(page(QStringLiteral("d")));
        std::optional<QVariant> removedAnswer;
        awaitPush(navigator, page(QStringLiteral("e")), removedAnswer);
        navigator.pushAndRemoveAll(page(QStringLiteral("f")));
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("f"));
        QTRY_VERIFY(removedAnswer.has_value());
        QVERIFY(!removedAnswer->isValid());  // removed without a result
    }

    void noticesShowOneAtATimeInOrder() {
        QWidget window;
        window.resize(800, 600);
        auto* host = new NoticeHost(&window);
        window.show();
        QCOMPARE(NoticeHost::of(&window), host);
        auto* child = new QLabel(&window);
        showNotice(child, QStringLiteral("premier"), 300ms);
        showNotice(child, QStringLiteral("second"), 300ms);
        QCOMPARE(host->currentText(), QStringLiteral("premier"));
        QCOMPARE(host->pending(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(host->currentText(), QStringLiteral("second"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(host->currentText(), QString(), 2000);
        QVERIFY(host->isHidden());
    }

    void gradientButtonWithoutActionIsDimmedAndInert() {
        QWidget window;
        auto* button = new GradientButton(&window);
        button->setLabel(QStringLiteral("Envoyer"));
        window.resize(300, 100);
        button->setGeometry(10, 10, 200, 70);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int presses = 0;
        connect(button, &GradientButton::pressed, this, [&presses] { ++presses; });
        const auto* dim = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        QVERIFY(dim);
        QCOMPARE(dim->opacity(), 0.55);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(presses, 0);

        int runs = 0;
        button->setOnPressed([&runs] { ++runs; });
        QVERIFY(!button->graphicsEffect());  // fully opaque
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(runs, 1);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(runs, 2);
        // A press outside the rounded face (in the shadow margin) does nothing.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(runs, 2);
    }

    void workingContentShowsARingAndItsLabel() {
        std::unique_ptr<QWidget> content(workingContent(QStringLiteral("Envoi en cours…")));
        auto* ring = content->findChild<ProgressRing*>();
        QVERIFY(ring);
        QCOMPARE(ring->size(), QSize(20, 20));
        QCOMPARE(ring->stroke(), 2.5);
        QCOMPARE(ring->colour(), QColor(Qt::white));
        QCOMPARE(content->findChild<QLabel*>()->text(), QStringLiteral("Envoi en cours…"));
    }

    void dialogDismissedByEscapeAnswersNo() {
        QWidget window;
        window.show();
        std::optional<bool> answer;
        auto ask = [](QWidget* parent, std::optional<bool>& out) -> QCoro::Task<> {
            out = co_await confirm(parent, QStringLiteral("Supprimer ?"),
                                   QStringLiteral("Ce contact sera supprimé."));
        };
        ask(&window, answer);
        QDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = window.findChild<QDialog*>(QStringLiteral("ConfirmDialog"))) &&
                    dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, false);

        std::optional<bool> yes;
        ask(&window, yes);
        QTRY_VERIFY((dialog = window.findChild<QDialog*>(QStringLiteral("ConfirmDialog"))) &&
                    dialog->isVisible());
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmYes")),
                          Qt::LeftButton);
        QTRY_VERIFY(yes.has_value());
        QCOMPARE(*yes, true);
    }
};

QTEST_MAIN(TestUiKit)
#include "tst_ui_kit.moc"
