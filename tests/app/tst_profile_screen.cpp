/*
 * Tests the profile page, including its photo flow. init() gives each test a signed-in client app
 * and a DesktopImagePicker registered as the ImagePicker instance. pick() replaces the picker's
 * chooseFile with a coroutine that returns a prepared file, so the gallery button loads that file
 * without a file dialog. Saves are confirmed by counting the "Profil mis à jour ✓" notice against
 * seenSaves. Results are checked on the screen's pending state (_newAvatar, _removeAvatar, _error)
 * and on the server through GET /auth/me. Pictures are written into a temporary directory, and
 * data URLs are decoded back with QImageReader to check their real format and size.
 */
#include <QBuffer>
#include <QDialog>
#include <QImageReader>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "application/sms_app.h"
#include "screens/profile_screen.h"
#include "signed_in_app.h"
#include "ui/desktop_image_picker.h"
#include "ui/form_field.h"
#include "widgets/gradient_button.h"

namespace {
// A 1 × 1 GIF, as a file would hold it (Qt writes no GIF).
const QByteArray kGif =
    QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");
}  // namespace

// The profile page through real widgets against the in-process server; photos come from the
// desktop picker with the file dialog replaced by a chosen file.
class TestProfileScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<SignedInApp> ctx;
    // Registered as the ImagePicker instance in init() and unregistered in cleanup() before it is
    // reset.
    std::unique_ptr<DesktopImagePicker> picker;
    // A member, so it spans all tests of the class. Reused names are overwritten.
    QTemporaryDir files;
    ProfileScreen* screen = nullptr;
    // Count of save notices already accounted for. After two confirmed saves it is 2, and saved()
    // then waits for a third.
    int seenSaves = 0;

    void open() {
        screen = new ProfileScreen(ctx->app->session);
        ctx->show(screen);
    }
    // Keeps the event loop running until a visible dialog with that object name exists. Returns
    // nullptr on timeout.
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        const bool shown = QTest::qWaitFor([&] {
            found = ctx->app->window.findChild<QDialog*>(QString::fromLatin1(name));
            return found && found->isVisible();
        });
        return shown ? found : nullptr;
    }
    QDialog* openSheet() {
        ctx->app->click(QStringLiteral("changePhotoButton"));
        return dialog("PhotoSourceSheet");
    }
    // Picks `path` in the gallery.
    void pick(const QString& path) {
        // The path is captured by copy because the callback is stored past this call. It returns
        // at once, so no file dialog opens.
        picker->chooseFile = [path]() -> QCoro::Task<std::optional<QString>> { co_return path; };
        QDialog* sheet = openSheet();
        QVERIFY(sheet);
        // The load finishes asynchronously, so callers QTRY on _newAvatar.
        QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sourceGallery")),
                          Qt::LeftButton);
    }
    QString writeImage(const QString& name, const QImage& image, const char* format) {
        const QString path = files.filePath(name);
        // A failed write only warns; the path is returned regardless.
        if (!image.save(path, format)) qWarning("cannot write %s", qPrintable(path));
        return path;
    }
    // Used for bytes QImage cannot produce: the GIF and a file that is not an image.
    QString writeBytes(const QString& name, const QByteArray& bytes) {
        const QString path = files.filePath(name);
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(bytes);
        return path;
    }
    static QImage filled(int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(30, 120, 200));
        return image;
    }
    void type(const char* field, const QString& text) {
        auto* edit =
            ctx->app->require<QLineEdit>(QString::fromLatin1(field) + QStringLiteral("Edit"));
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void save() { ctx->app->click(QStringLiteral("saveProfileButton")); }
    // True once the save started last has been confirmed by its notice.
    bool saved() {
        const bool confirmed = QTest::qWaitFor([&] {
            // Waits until the notice list holds more confirmations than seenSaves.
            return ctx->app->noticesAsked.count(QStringLiteral("Profil mis à jour ✓")) > seenSaves;
        });
        if (confirmed) ++seenSaves;
        return confirmed;
    }
    QString fieldError(const char* field) {
        return ctx->app->require<FormField>(QString::fromLatin1(field))->error();
    }
    // Reads the account as the server holds it, independent of the screen's copy.
    QJsonObject stored() {
        return ctx->call("GET", QStringLiteral("/auth/me")).json()["user"].toObject();
    }
    QWidget* badge() { return ctx->app->require<QWidget>(QStringLiteral("avatarBadge")); }
    // Gives the signed-in account a photo.
    void setPhoto(const QString& dataUrl) {
        // An empty result means the update was accepted.
        const auto refusal = test::wait(ctx->app->session.updateProfile(
            dataUrl, QStringLiteral("Aina Rabe"), QString(), QStringLiteral("0341234567"), false));
        QVERIFY(!refusal);
    }
    // Encodes the image to PNG in memory and prefixes the data URL header.
    static QString pngDataUrl(const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
    }
    static QImage decode(const QString& dataUrl, QByteArray* format = nullptr) {
        const QByteArray bytes =
            QByteArray::fromBase64(dataUrl.mid(dataUrl.indexOf(u',') + 1).toLatin1());
        QBuffer buffer;
        buffer.setData(bytes);
        QImageReader reader(&buffer);
        // The format is detected from the bytes, not from the header.
        if (format) *format = reader.format();
        return reader.read();
    }

private Q_SLOTS:
    void initTestCase() { prepareApplication(); }
    void init() {
        // A fresh app per test, signed in as a client; the save counter restarts at zero.
        ctx = std::make_unique<SignedInApp>();
        ctx->signInAsClient();
        seenSaves = 0;
        picker = std::make_unique<DesktopImagePicker>();
        ImagePicker::setInstance(picker.get());
    }
    void cleanup() {
        screen = nullptr;
        ctx.reset();
        // The instance is cleared before the picker it points at is destroyed.
        ImagePicker::setInstance(nullptr);
        picker.reset();
    }

    // The credits line shows the balance the account can use: nothing once its validity ended.
    void shows_data() {
        QTest::addColumn<qint64>("credits");
        // 0 stores no validity date. Otherwise the date is now plus that many days, in UTC ISO
        // form, so -1 is already past.
        QTest::addColumn<int>("validDays");  // from now; 0 = no validity stored
        QTest::addColumn<QString>("shown");
        QTest::newRow("valid") << 40LL << 30 << "40 SMS";
        QTest::newRow("expired yesterday") << 40LL << -1 << "0 SMS";
        QTest::newRow("none") << 0LL << 0 << "0 SMS";
    }
    void shows() {
        QFETCH(qint64, credits);
        QFETCH(int, validDays);
        QFETCH(QString, shown);
        ctx->setCredits(credits, validDays == 0
                                     ? QString()
                                     : QDateTime::currentDateTimeUtc().addDays(validDays).toString(
                                           Qt::ISODate));
        // Signs in again so the session holds the credits and validity set just before.
        test::wait(ctx->app->session.login(QStringLiteral("aina@vantiro.test"),
                                           QStringLiteral("secret1")));
        open();
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("profileEmail"))->text(),
                 QStringLiteral("aina@vantiro.test"));
        QCOMPARE(ctx->app->require<QLabel>(QStringLiteral("infoCredits"))->text(), shown);
        QCOMPARE(screen->_nameCtrl->text(), QStringLiteral("Aina Rabe"));
        QCOMPARE(screen->_phoneCtrl->text(), QStringLiteral("0341234567"));
        // The badge's accessible name is the initial of "Aina Rabe".
        QCOMPARE(badge()->accessibleName(), QStringLiteral("A"));
    }

    // A name of spaces is required-empty. Five characters fail the six-character minimum. An empty
    // password means the password is left as it was.
    void fieldChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("nameError");
        QTest::addColumn<QString>("passwordError");
        QTest::newRow("name of spaces") << "   "
                                        << ""
                                        << "Le nom est requis"
                                        << "";
        QTest::newRow("password of 5") << "Aina"
                                       << "abcde"
                                       << ""
                                       << "6 caractères minimum";
        QTest::newRow("password of 6") << "Aina"
                                       << "abcdef"
                                       << ""
                                       << "";
        QTest::newRow("no password: unchanged") << "Aina"
                                                << ""
                                                << ""
                                                << "";
    }
    void fieldChecks() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, nameError);
        QFETCH(QString, passwordError);
        open();
        type("nameField", name);
        type("passwordField", password);
        save();
        QCOMPARE(fieldError("nameField"), nameError);
        QCOMPARE(fieldError("passwordField"), passwordError);
        const bool valid = nameError.isEmpty() && passwordError.isEmpty();
        if (valid) {
            QVERIFY(saved());
        } else {  // refused before anything was sent
            QVERIFY(ctx->app->noticesAsked.isEmpty());
        }
        // The name changes on the server only when the form was valid.
        QCOMPARE(stored()["name"].toString(), valid ? name : QStringLiteral("Aina Rabe"));
        // Signing in must work with the new password when one was saved, and with the original
        // "secret1" otherwise.
        const QString expectedPassword = valid && !password.isEmpty() ? password : "secret1";
        QVERIFY(
            !ctx->server->signIn(QStringLiteral("aina@vantiro.test"), expectedPassword).isEmpty());
        // After a successful save the password field is emptied.
        if (valid) QVERIFY(screen->_passwordCtrl->text().isEmpty());
    }

    void emptiedPhoneIsSentAsNull() {
        open();
        type("phoneField", QStringLiteral("   "));
        // Return in the phone field saves. A phone of spaces is sent as null, so the session's
        // phone is empty too.
        QTest::keyClick(screen->_phoneCtrl, Qt::Key_Return);  // Enter saves
        QVERIFY(saved());
        QVERIFY(stored()["phone"].isNull());
        QVERIFY(!ctx->app->session.user()->phone);
    }

    // The media type follows the file's name; what is sent decodes as that type.
    void pickedPhotoIsSent_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QByteArray>("format");
        // Only PNG keeps its type; JPEG, GIF and WebP files are all sent as JPEG.
        QTest::newRow("PNG in capitals") << "Photo.PNG"
                                         << "data:image/png;base64," << QByteArray("png");
        QTest::newRow("JPEG") << "photo.jpg"
                              << "data:image/jpeg;base64," << QByteArray("jpeg");
        QTest::newRow("GIF") << "anime.gif"
                             << "data:image/jpeg;base64," << QByteArray("jpeg");
        QTest::newRow("WebP") << "photo.webp"
                              << "data:image/jpeg;base64," << QByteArray("jpeg");
    }
    void pickedPhotoIsSent() {
        QFETCH(QString, file);
        QFETCH(QString, prefix);
        QFETCH(QByteArray, format);
        QString path;
        // The GIF is written as raw bytes. Other files go through QImage, with the lowercased
        // suffix as the format, so "Photo.PNG" is saved as "png".
        if (file.endsWith(QLatin1String(".gif")))
            path = writeBytes(file, kGif);
        else
            path = writeImage(file, filled(40, 30),
                              QFileInfo(file).suffix().toLower().toLatin1().constData());
        open();
        pick(path);
        QTRY_VERIFY(screen->_newAvatar.has_value());
        // The badge shows the picked photo before saving, while the server still has no avatar
        // string.
        QVERIFY(badge()->property("showsImage").toBool());  // at once, before saving
        QVERIFY(!stored()["avatar"].isString());
        save();
        QVERIFY(saved());
        const QString avatar = stored()["avatar"].toString();
        QVERIFY2(avatar.startsWith(prefix), qPrintable(avatar.left(40)));
        QByteArray actual;
        // Decoding yields the real encoded format, which must match the expected one.
        QVERIFY(!decode(avatar, &actual).isNull());
        QCOMPARE(actual, format);
        // The pending photo is cleared once saved.
        QVERIFY(!screen->_newAvatar);
    }

    void largePictureIsScaledDownToFit() {
        const QString path = writeImage(QStringLiteral("grande.jpg"), filled(4000, 3000), "jpeg");
        open();
        pick(path);
        QTRY_VERIFY(screen->_newAvatar.has_value());
        save();
        QVERIFY(saved());
        const QImage sent = decode(stored()["avatar"].toString());
        // The aspect ratio is kept with a 1024 longer side: 4000 / 1024 = 3.90625, and 3000 /
        // 3.90625 = 768.
        QCOMPARE(sent.size(), QSize(1024, 768));
    }

    // "Supprimer ma photo" then save clears it ("avatar": null); a save without a photo change
    // keeps it (no "avatar" key); a photo picked after the removal is the one sent.
    void removeKeepAndReplace() {
        const QString photo = pngDataUrl(filled(8, 8));
        // Set through the session before opening, so the screen starts with a photo.
        setPhoto(photo);
        open();
        QVERIFY(badge()->property("showsImage").toBool());

        type("nameField", QStringLiteral("Aina R."));
        // A save that changes only the name leaves the stored photo unchanged.
        save();
        QVERIFY(saved());
        QCOMPARE(stored()["avatar"].toString(), photo);
        QCOMPARE(stored()["name"].toString(), QStringLiteral("Aina R."));

        QDialog* sheet = openSheet();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sourceRemove")),
                          Qt::LeftButton);
        // Removal is pending only: the badge falls back to the initial while the server keeps the
        // photo.
        QTRY_VERIFY(screen->_removeAvatar);
        QVERIFY(!badge()->property("showsImage").toBool());
        QCOMPARE(badge()->accessibleName(), QStringLiteral("A"));
        QCOMPARE(stored()["avatar"].toString(), photo);  // nothing sent yet
        // A photo picked after a removal is the one sent.
        pick(writeImage(QStringLiteral("new.png"), filled(20, 20), "png"));
        QTRY_VERIFY(screen->_newAvatar.has_value());
        save();
        QVERIFY(saved());
        const QString replaced = stored()["avatar"].toString();
        QVERIFY(replaced.startsWith(QStringLiteral("data:image/png;base64,")) && replaced != photo);

        sheet = openSheet();
        QVERIFY(sheet);
        QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sourceRemove")),
                          Qt::LeftButton);
        QTRY_VERIFY(screen->_removeAvatar);
        // Removal followed by a save stores null and empties the session's avatar.
        save();
        QVERIFY(saved());
        QVERIFY(stored()["avatar"].isNull());
        QVERIFY(!ctx->app->session.user()->avatar);
    }

    void sheetWithoutPhotoAndTheCamera() {
        open();
        QDialog* sheet = openSheet();
        QVERIFY(sheet);
        // Without a photo the sheet offers no remove option.
        QVERIFY(!sheet->findChild<QWidget*>(QStringLiteral("sourceRemove")));
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->isVisible());

        sheet = openSheet();
        QVERIFY(sheet);
        // Choosing the camera here ends with the load error and no pending photo.
        QTest::mouseClick(sheet->findChild<QWidget*>(QStringLiteral("sourceCamera")),
                          Qt::LeftButton);
        QTRY_COMPARE(screen->_error,
                     std::optional<QString>(QStringLiteral("Impossible de charger la photo.")));
        QVERIFY(ctx->app->require<QLabel>(QStringLiteral("profileError"))->isVisible());
        QVERIFY(!screen->_newAvatar);

        // A file that is not an image fails the same way; a cancelled choice changes nothing.
        screen->_error.reset();
        // Non-image bytes under a .png name fail the same way.
        pick(writeBytes(QStringLiteral("faux.png"), "pas une image"));
        QTRY_VERIFY(screen->_error.has_value());
        QVERIFY(!screen->_newAvatar);
        picker->chooseFile = []() -> QCoro::Task<std::optional<QString>> {
            co_return std::nullopt;
        };
        screen->_error.reset();
        // Awaits the pick directly. A cancelled choice leaves neither an error nor a pending
        // photo.
        test::wait(screen->_pickImage(ImageSource::gallery));
        QVERIFY(!screen->_error && !screen->_newAvatar);
    }

    // Three malformed avatars: no comma, invalid Base64, and valid Base64 that is not a picture.
    void undecodableStoredPhotoShowsTheInitial_data() {
        QTest::addColumn<QString>("avatar");
        QTest::newRow("no comma") << "data:image/png;base64iVBORw0KGgo";
        QTest::newRow("invalid Base64") << "data:image/png;base64,@@@@";
        QTest::newRow("not a picture")
            << "data:image/png;base64," + QString::fromLatin1(QByteArray("bonjour").toBase64());
    }
    void undecodableStoredPhotoShowsTheInitial() {
        QFETCH(QString, avatar);
        // Places the user with the bad avatar straight into the session, without going through the
        // server.
        ctx->app->session._applySession(
            QJsonObject{{"token", ctx->token},
                        {"user", QJsonObject{{"id", ctx->accountId},
                                             {"name", "soa"},
                                             {"email", "aina@vantiro.test"},
                                             {"avatar", avatar}}}});
        open();
        QVERIFY(!badge()->property("showsImage").toBool());
        // The badge falls back to the capitalised initial of "soa".
        QCOMPARE(badge()->accessibleName(), QStringLiteral("S"));
    }

    // A refusal (here a photo too large once encoded) shows the server's text; the photo stays
    // pending and the fields keep what was typed.
    void refusalKeepsThePendingPhoto() {
        // Random pixels compress poorly, so the PNG is large enough for the server to refuse.
        QImage noise(700, 700, QImage::Format_RGB32);
        auto* random = QRandomGenerator::global();
        for (int y = 0; y < noise.height(); ++y)
            for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, random->generate());
        open();
        pick(writeImage(QStringLiteral("bruit.png"), noise, "png"));
        QTRY_VERIFY(screen->_newAvatar.has_value());
        type("nameField", QStringLiteral("Aina Bruit"));
        save();
        // After the refusal, the error names the size, the photo stays pending, saving has ended,
        // the typed name is kept, and the server's name is unchanged.
        QTRY_VERIFY(screen->_error.has_value());
        QVERIFY2(screen->_error->contains(QStringLiteral("volumineuse")),
                 qPrintable(*screen->_error));
        QVERIFY(screen->_newAvatar.has_value());
        QVERIFY(!screen->_saving);
        QCOMPARE(screen->_nameCtrl->text(), QStringLiteral("Aina Bruit"));
        QCOMPARE(stored()["name"].toString(), QStringLiteral("Aina Rabe"));
    }
};

// QTEST_MAIN, since the page shows real widgets and dialogs.
QTEST_MAIN(TestProfileScreen)
#include "tst_profile_screen.moc"
