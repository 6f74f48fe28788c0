/*
 * Qt Test cases for the app's UI kit: a navigation stack whose pushes are awaited as coroutines
 * and answered by pops, a queue of timed notices, a button that stays inert until it has an
 * action, a modal confirmation dialog, a diagonal gradient checked against QPainter's own linear
 * gradient, icon drawings kept in an on-disk cache, and window pixel memory mapped before the
 * first paint. initTestCase prepares the application once before every case. Coroutine cases start
 * a task, then let events run through the QTRY macros until the awaited value arrives. Data-driven
 * cases pair a _data function that adds rows with a body that QFETCHes them.
 */
#include <QBackingStore>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "application/sms_app.h"
#include "ui/diagonal_gradient.h"
#include "ui/dialogs.h"
#include "ui/drawings.h"
#include "ui/first_paint.h"
#include "ui/navigator.h"
#include "ui/notices.h"
#include "ui/progress_ring.h"
#include "widgets/gradient_button.h"

using namespace std::chrono_literals;

namespace {
// Makes a parentless page that tests tell apart by object name; the pages are handed to a
// Navigator, and navigatorStack shows that a page it removes gets deleted.
QWidget* page(const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
}

// Awaits a push and keeps what it answered.
QCoro::Task<> awaitPush(Navigator& navigator, QWidget* pushed, std::optional<QVariant>& answer) {
    // The task suspends here and control returns to the caller, so answer stays empty until the
    // pushed page is popped or removed.
    answer = co_await navigator.push(pushed);
}
}  // namespace

class TestUiKit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { prepareApplication(); }

    // Covers push, pop with a result, the refusal to pop the last page, replacement, and
    // pushAndRemoveAll.
    void navigatorStack() {
        Navigator navigator;
        navigator.push(page(QStringLiteral("a")));
        std::optional<QVariant> answer;
        QPointer<QWidget> b = page(QStringLiteral("b"));
        // The task is started and not awaited, so the test keeps going while the push waits for
        // its answer.
        awaitPush(navigator, b, answer);
        QCOMPARE(navigator.depth(), 2);
        QCOMPARE(navigator.top(), b.data());
        QVERIFY(!answer);

        // The popped value is what resumes awaitPush; QTRY_COMPARE lets events run until answer
        // holds it.
        QVERIFY(navigator.pop(QStringLiteral("choisi")));
        QTRY_COMPARE(answer, std::optional<QVariant>(QStringLiteral("choisi")));
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("a"));
        QVERIFY(!navigator.pop());  // the last route stays
        // A QPointer turns null once its widget is destroyed, and the retrying check allows for a
        // deletion that happens after pop returns.
        QTRY_VERIFY(!b);            // a removed page is deleted

        navigator.pushReplacement(page(QStringLiteral("c")));
        QCOMPARE(navigator.depth(), 1);
        QCOMPARE(navigator.top()->objectName(), QStringLiteral("c"));

        navigator.push(page(QStringLiteral("d")));
        std::optional<QVariant> removedAnswer;
        // Page e is still waiting for its answer when pushAndRemoveAll drops it along with d and
        // c.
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
        // The host is a child of the window, so NoticeHost::of can find it from any widget inside
        // that window.
        auto* host = new NoticeHost(&window);
        window.show();
        QCOMPARE(NoticeHost::of(&window), host);
        auto* child = new QLabel(&window);
        // Both notices are shown from a child label, not from the window, so they reach the host
        // through NoticeHost::of.
        showNotice(child, QStringLiteral("premier"), 300ms);
        showNotice(child, QStringLiteral("second"), 300ms);
        QCOMPARE(host->currentText(), QStringLiteral("premier"));
        // The second notice waits in the queue while the first is on screen: one pending, none
        // dropped.
        QCOMPARE(host->pending(), 1);
        // Each notice lasts 300 ms; the 2 s limit leaves room for the first to expire and the
        // second to come up, and then for the queue to empty.
        QTRY_COMPARE_WITH_TIMEOUT(host->currentText(), QStringLiteral("second"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(host->currentText(), QString(), 2000);
        QVERIFY(host->isHidden());
    }

    void gradientButtonWithoutActionIsDimmedAndInert() {
        QWidget window;
        // With a label but no action set, the button must show as disabled and take no presses.
        auto* button = new GradientButton(&window);
        button->setLabel(QStringLiteral("Envoyer"));
        window.resize(300, 100);
        button->setGeometry(10, 10, 200, 70);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        int presses = 0;
        connect(button, &GradientButton::pressed, this, [&presses] { ++presses; });
        // The dimmed look comes from an opacity effect at 0.55; once an action is set the effect
        // goes away entirely.
        const auto* dim = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
        QVERIFY(dim);
        QCOMPARE(dim->opacity(), 0.55);
        // Neither a click at the centre nor the space key emits pressed while there is no action.
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QTest::keyClick(button, Qt::Key_Space);
        QCOMPARE(presses, 0);

        int runs = 0;
        // Setting an action both enables the button and removes the dimming effect checked next.
        button->setOnPressed([&runs] { ++runs; });
        QVERIFY(!button->graphicsEffect());  // fully opaque
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QCOMPARE(runs, 1);
        button->setFocus();
        // The button needs focus for the key press to reach it; Return runs the action just as a
        // click does.
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(runs, 2);
        // A press outside the rounded face (in the shadow margin) does nothing.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(1, 1));
        QCOMPARE(runs, 2);
    }

    // New content replaces the old in the row at once (the old is deleted only later): the
    // button never shows two contents side by side, its label stays centred.
    void gradientButtonShowsItsLatestContentAlone() {
        QWidget window;
        auto* button = new GradientButton(&window);
        window.resize(400, 100);
        button->setGeometry(10, 10, 360, 70);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Collects the text of each label that is visible within the button, so two contents side
        // by side would show up as two entries.
        const auto shown = [button] {
            QStringList texts;
            for (auto* label : button->findChildren<QLabel*>())
                if (label->isVisibleTo(button)) texts << label->text();
            return texts;
        };
        button->setLabel(QStringLiteral("Un"));
        button->setLabel(QStringLiteral("Deux"));
        QCOMPARE(shown(), QStringList{QStringLiteral("Deux")});
        QCOMPARE(button->accessibleName(), QStringLiteral("Deux"));
        // The working content (ring and label) takes the row, then a plain label replaces it at
        // once.
        button->setChild(workingContent(QStringLiteral("Envoi…"), nullptr));
        button->setLabel(QStringLiteral("Trois"));
        QCOMPARE(shown(), QStringList{QStringLiteral("Trois")});
        auto* label = button->findChild<QLabel*>(QStringLiteral("buttonLabel"));
        // The label's position settles only after layout, so the check retries until the centres
        // line up.
        QTRY_COMPARE(label->geometry().center().x(), button->rect().center().x());
    }

    void workingContentShowsARingAndItsLabel() {
        // The unique_ptr owns the parentless content, which is deleted when the test ends.
        std::unique_ptr<QWidget> content(workingContent(QStringLiteral("Envoi en cours…")));
        auto* ring = content->findChild<ProgressRing*>();
        QVERIFY(ring);
        QCOMPARE(ring->size(), QSize(20, 20));
        // Checks the ring's fixed look: 20 by 20 pixels, a stroke 2.5 wide, in white.
        QCOMPARE(ring->stroke(), 2.5);
        QCOMPARE(ring->colour(), QColor(Qt::white));
        QCOMPARE(content->findChild<QLabel*>()->text(), QStringLiteral("Envoi en cours…"));
    }

    void dialogDismissedByEscapeAnswersNo() {
        QWidget window;
        window.show();
        std::optional<bool> answer;
        // Wraps confirm in a coroutine that writes the answer into out, since a test slot cannot
        // itself await.
        auto ask = [](QWidget* parent, std::optional<bool>& out) -> QCoro::Task<> {
            out = co_await confirm(parent, QStringLiteral("Supprimer ?"),
                                   QStringLiteral("Ce contact sera supprimé."));
        };
        ask(&window, answer);
        QDialog* dialog = nullptr;
        // The dialog appears after events have run, so the lookup by object name is retried until
        // it is found and visible.
        QTRY_VERIFY((dialog = window.findChild<QDialog*>(QStringLiteral("ConfirmDialog"))) &&
                    dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        // Escape dismisses the dialog, and a dismissal resolves confirm with false.
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(answer.has_value());
        QCOMPARE(*answer, false);

        std::optional<bool> yes;
        ask(&window, yes);
        // The lookup waits again for a visible dialog, so it finds the one this second call
        // opened.
        QTRY_VERIFY((dialog = window.findChild<QDialog*>(QStringLiteral("ConfirmDialog"))) &&
                    dialog->isVisible());
        // The confirmYes button resolves the same confirm call with true.
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("confirmYes")),
                          Qt::LeftButton);
        QTRY_VERIFY(yes.has_value());
        QCOMPARE(*yes, true);
    }

    // The copied rows give what the raster engine paints for the same gradient, pixel for pixel
    // within what the colour moves over half a pixel (rows are moved by whole pixels) and a step
    // of rounding, wide or tall, at the corners and everywhere between.
    void diagonalGradientMatchesThePainters_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("window") << QSize(1280, 800);
        QTest::newRow("wide") << QSize(200, 120);
        QTest::newRow("tall") << QSize(120, 300);
        QTest::newRow("one row") << QSize(900, 1);
        QTest::newRow("one column") << QSize(1, 700);
    }
    void diagonalGradientMatchesThePainters() {
        QFETCH(QSize, size);
        // Steep stops, so that a row moved by a pixel too many shows.
        const QGradientStops stops{{0, Qt::black}, {0.5, Qt::white}, {1, QColor(0xFF, 0x00, 0x00)}};
        const double w = size.width();
        const double h = size.height();
        // Each changing channel runs 0 to 255 over half the gradient's length, so 510 steps over
        // all of it; a one-pixel move in x shifts the gradient position by w/(w²+h²). Half of
        // that, rounded up, plus one step of rounding gives the limit. For 1280×800:
        // 510·1280/2278400 ≈ 0.287, halved 0.143, ceiling 1, limit 2.
        const int tolerance = 1 + int(std::ceil(510 * w / (w * w + h * h) / 2));
        QImage painted(size, QImage::Format_RGB32);
        {
            QPainter painter(&painted);
            // QPainter's gradient runs from the top-right corner to the bottom-left, the diagonal
            // DiagonalGradient is checked against.
            QLinearGradient gradient(QRectF(painted.rect()).topRight(),
                                     QRectF(painted.rect()).bottomLeft());
            gradient.setStops(stops);
            painter.fillRect(painted.rect(), gradient);
        }
        // Painted in two parts, as a window asks when part of it is uncovered.
        QImage copied(size, QImage::Format_RGB32);
        // Green is in none of the stops, so any pixel the two paints leave untouched shows as a
        // large difference.
        copied.fill(Qt::green);
        {
            const DiagonalGradient gradient(size, stops);
            QCOMPARE(gradient.size(), size);
            QPainter painter(&copied);
            const int half = size.height() / 2;
            gradient.paint(painter, QRect(0, 0, size.width(), half));
            // The second rectangle reaches 10 pixels past the right edge and below the bottom, so
            // paint must cope with a request larger than its own size.
            gradient.paint(painter, QRect(0, half, size.width() + 10, size.height()));
        }
        int worst = 0;
        QPoint where;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x) {
                const QRgb a = painted.pixel(x, y);
                const QRgb b = copied.pixel(x, y);
                const int step =
                    std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
                // Keeps the largest channel difference and where it occurred, for the failure
                // message.
                if (step > worst) worst = step, where = QPoint(x, y);
            }
        QVERIFY2(worst <= tolerance, qPrintable(QStringLiteral("%1 steps apart at %2, %3")
                                                    .arg(worst)
                                                    .arg(where.x())
                                                    .arg(where.y())));
        QImage untouched(4, 4, QImage::Format_RGB32);
        untouched.fill(Qt::green);
        QPainter painter(&untouched);
        // A gradient of zero width paints nothing, so the pixel keeps its green fill.
        DiagonalGradient(QSize(0, 10), stops).paint(painter, untouched.rect());
        QCOMPARE(untouched.pixel(0, 0), QColor(Qt::green).rgb());
    }

    // A drawing is kept on disk once drawn, and later starts read it from there. A kept image
    // that cannot be read back whole is drawn again and replaced.
    void drawingsAreKeptOnDisk_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("intact") << QString();
        QTest::newRow("empty") << QStringLiteral("empty");
        QTest::newRow("cut short") << QStringLiteral("cut");
        QTest::newRow("longer") << QStringLiteral("longer");
        QTest::newRow("not a kept drawing") << QStringLiteral("magic");
        QTest::newRow("another format") << QStringLiteral("format");
        QTest::newRow("another size") << QStringLiteral("size");
    }
    void drawingsAreKeptOnDisk() {
        QFETCH(QString, damage);
        const QString icon = QStringLiteral(":/assets/icons/mail.svg");
        const QColor tint(200, 0, 0, 128);
        // 16 header bytes followed by 24×24 pixels of 4 bytes each, so 2320 bytes for one kept
        // drawing.
        constexpr qint64 kKeptSize = 16 + 24 * 24 * 4;
        // With the cache directory cleared, this first drawing is made directly and serves as the
        // reference image.
        setDrawingCacheDirectory(QString());
        const QImage drawn = drawnImage(icon, 24, tint);
        QCOMPARE(drawn.size(), QSize(24, 24));
        // The untinted drawing must differ, or the tint checks below could not tell drawings
        // apart.
        QVERIFY(drawn != drawnImage(icon, 24));  // the tint shows

        QTemporaryDir dir;
        setDrawingCacheDirectory(dir.filePath(QStringLiteral("drawings")));
        const auto kept = [&] {
            return QDir(dir.filePath(QStringLiteral("drawings"))).entryInfoList(QDir::Files);
        };
        // The first call in the new directory draws and writes a file; the result is the same as
        // the reference image.
        QCOMPARE(drawnImage(icon, 24, tint), drawn);
        QCOMPARE(kept().size(), 1);
        QFile file(kept().first().filePath());
        QCOMPARE(file.size(), kKeptSize);
        QVERIFY(file.open(QIODevice::ReadWrite));
        if (damage.isEmpty()) {
            // A mark in the kept pixels: what is read back is the kept image, not a new drawing.
            QVERIFY(file.seek(16));
            file.write(QByteArray("\xFF\x00\x00\xFF", 4));
            file.close();
            const QImage read = drawnImage(icon, 24, tint);
            // The marked first pixel comes back as written, which proves the image was read from
            // the file; every other column matches the reference.
            QCOMPARE(read.pixel(0, 0), qRgb(0, 0, 0xFF));
            QCOMPARE(read.copy(1, 0, 23, 24), drawn.copy(1, 0, 23, 24));
        } else {
            // The first three damages change the file's length: to zero, one byte short, one byte
            // too many.
            if (damage == QLatin1String("empty")) QVERIFY(file.resize(0));
            if (damage == QLatin1String("cut")) QVERIFY(file.resize(kKeptSize - 1));
            if (damage == QLatin1String("longer")) QVERIFY(file.resize(kKeptSize + 1));
            // The other damages overwrite one header byte at the offset of the named field: 0, 4
            // or 8.
            const QHash<QString, qint64> fields{{QStringLiteral("magic"), 0},
                                                {QStringLiteral("format"), 4},
                                                {QStringLiteral("size"), 8}};
            if (fields.contains(damage)) {
                QVERIFY(file.seek(fields.value(damage)));
                file.write(QByteArray("\x19", 1));
            }
            file.close();
            // A damaged file is not used: the image is drawn again, still equals the reference,
            // and the one kept file is rewritten whole.
            QCOMPARE(drawnImage(icon, 24, tint), drawn);
            QCOMPARE(kept().size(), 1);
            QCOMPARE(kept().first().size(), kKeptSize);  // replaced by a whole one
        }
        // Another size and another tint are other drawings.
        QCOMPARE(drawnImage(icon, 30, tint).size(), QSize(30, 30));
        drawnImage(icon, 24, QColor(Qt::blue));
        // Three files: 24 with the tint, 30 with the tint, 24 in blue, since size and tint each
        // make a separate drawing.
        QCOMPARE(kept().size(), 3);

        // Where nothing can be kept, drawings are still made.
        QFile blocker(dir.filePath(QStringLiteral("file")));
        // A plain file stands where the cache directory's parent would be, so the directory cannot
        // be created.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setDrawingCacheDirectory(blocker.fileName() + QStringLiteral("/drawings"));
        QCOMPARE(drawnImage(icon, 24, tint), drawn);
        // Clears the cache directory so later cases do not write into the temporary one.
        setDrawingCacheDirectory(QString());
    }

    // A window just shown has its pixels' memory mapped before its first paint; one that is not
    // asked takes it page by page as it paints (the first check shows the count can tell).
    void windowPixelsAreMappedBeforeTheFirstPaint() {
#ifdef Q_OS_LINUX
        // Returns the share of the image buffer's whole pages that are resident, or -1.0 when
        // mincore fails.
        const auto residentShare = [](QWidget& window) {
            auto* image = static_cast<QImage*>(window.backingStore()->paintDevice());
            const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
            // The start is rounded up and the end rounded down to the page size, so only pages
            // lying wholly inside the buffer are counted; with 4096-byte pages a start at 0x1010
            // becomes 0x2000.
            const uintptr_t first = (uintptr_t(image->constBits()) + page - 1) & ~(page - 1);
            const uintptr_t end =
                (uintptr_t(image->constBits()) + uintptr_t(image->sizeInBytes())) & ~(page - 1);
            std::vector<unsigned char> pages((end - first) / page);
            if (mincore(reinterpret_cast<void*>(first), end - first, pages.data()) != 0)
                return -1.0;
            // mincore sets the low bit of each entry for a page that is in memory.
            return double(std::count_if(pages.begin(), pages.end(),
                                        [](unsigned char p) { return p & 1; })) /
                   double(pages.size());
        };
        QWidget asked;
        asked.resize(900, 700);
        asked.show();
        // Asks for this window's pixel memory to be mapped now, before anything has painted it.
        mapWindowPixels(&asked);
        QWidget notAsked;
        notAsked.resize(900, 700);
        notAsked.show();
        // Resizing the backing store allocates its pixels without painting, which gives the
        // unmapped baseline to compare against.
        notAsked.backingStore()->resize(notAsked.size());
        // Confirms that the paint device is a QImage, which the static_cast in residentShare
        // relies on.
        QCOMPARE(notAsked.backingStore()->paintDevice()->devType(), int(QInternal::Image));
        QVERIFY(residentShare(notAsked) < 0.5);
        QCOMPARE(residentShare(asked), 1.0);
        // Its paint keeps that memory.
        const uchar* mapped =
            static_cast<QImage*>(asked.backingStore()->paintDevice())->constBits();
        QVERIFY(QTest::qWaitForWindowExposed(&asked));
        asked.repaint();
        // The same buffer address after a repaint means painting reused the mapped memory instead
        // of allocating new pixels.
        QCOMPARE(static_cast<QImage*>(asked.backingStore()->paintDevice())->constBits(), mapped);
#else
        QSKIP("Linux only");
#endif
    }
};

QTEST_MAIN(TestUiKit)
#include "tst_ui_kit.moc"
