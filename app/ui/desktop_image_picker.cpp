/*
 * Lets the user pick a photo on a computer and turns it into bytes within given limits. pickImage
 * awaits chooseFile for a path, by default a file dialog shown through showDialog, and then
 * prepare reads, orients, shrinks and re-encodes the file. ImagePicker::instance answers one
 * desktop picker kept for the whole process unless setInstance has installed another; setting
 * nullptr brings the desktop one back.
 */
#include "ui/desktop_image_picker.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QStandardPaths>
#include <stdexcept>

#include "ui/dialogs.h"

namespace {

QCoro::Task<std::optional<QString>> chooseWithFileDialog() {
    auto* dialog =
        new QFileDialog(QApplication::activeWindow(), QStringLiteral("Choisir une photo"),
                        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                        DesktopImagePicker::nameFilter());
    dialog->setObjectName(QStringLiteral("ImageFileDialog"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // showDialog deletes the dialog later once it has answered, so the guard is checked before the
    // selection is read; a dialog already gone counts as cancelled.
    QPointer<QFileDialog> guard(dialog);
    const int answer = co_await showDialog(dialog);
    if (answer != QDialog::Accepted || !guard || guard->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return guard->selectedFiles().constFirst();
}

ImagePicker* installed = nullptr;

}  // namespace

DesktopImagePicker::DesktopImagePicker() : chooseFile(&chooseWithFileDialog) {}

QString DesktopImagePicker::nameFilter() {
    return QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)");
}

QCoro::Task<std::optional<PickedImage>> DesktopImagePicker::pickImage(ImageSource source,
                                                                      Limits limits) {
    // The camera is refused before any dialog opens, while a cancelled dialog answers nothing
    // rather than throwing.
    if (source == ImageSource::camera) throw std::runtime_error("no camera on this computer");
    const std::optional<QString> path = co_await chooseFile();
    if (!path) co_return std::nullopt;
    co_return prepare(*path, limits);
}

PickedImage DesktopImagePicker::prepare(const QString& path, Limits limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("the file cannot be read");
    QImageReader reader(&file);
    reader.setAutoTransform(true);  // a photo taken sideways shows upright
    QImage image = reader.read();
    if (image.isNull()) throw std::runtime_error("the file is not an image");
    // Only shrinks, keeping the ratio: 4000×3000 with limits of 2000×2000 becomes 2000×1500, and a
    // picture already inside both limits keeps its size.
    if (image.width() > limits.maxWidth || image.height() > limits.maxHeight)
        image = image.scaled(limits.maxWidth, limits.maxHeight, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    // The output format follows the extension alone, in any letter case: "photo.PNG" stays PNG,
    // while a .webp or .gif becomes JPEG.
    const bool png = path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive);
    if (!png && image.hasAlphaChannel()) {
        // JPEG has no transparency: what was transparent becomes white, not black.
        QImage opaque(image.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, image);
        painter.end();
        image = opaque;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, png ? "png" : "jpeg");
    writer.setQuality(limits.quality);
    if (!writer.write(image)) throw std::runtime_error("the image cannot be encoded");
    // The path handed back is the file the user chose, while the bytes are the re-encoded image.
    return PickedImage{path, bytes};
}

ImagePicker& ImagePicker::instance() {
    static DesktopImagePicker desktop;
    return installed ? *installed : desktop;
}

void ImagePicker::setInstance(ImagePicker* picker) {
    installed = picker;
}
