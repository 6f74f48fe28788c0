/*
 * Renders SVG drawings kept as Qt resources into square premultiplied ARGB images, optionally
 * tinted, and keeps each result on disk so that a later call, even in a later run, reads pixels
 * instead of rendering. drawnImage names the cache file by a hash of everything that shapes the
 * image, tries readKept, and otherwise draws and keeps. The directory is chosen lazily from the
 * platform cache location unless setDrawingCacheDirectory set one; an empty directory turns the
 * cache off.
 */
#include "ui/drawings.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QResource>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <cstring>

namespace {

// A kept drawing: this header, then its premultiplied ARGB pixels row after row, in the byte
// order of the machine that wrote it (the cache is that machine's own).
struct Header {
    char magic[4];
    quint32 format;
    quint32 width;
    quint32 height;
};
// Four magic bytes and three 32-bit fields with no padding between them; readKept's file-size
// check counts on these 16 bytes.
static_assert(sizeof(Header) == 16);
constexpr char kMagic[4] = {'V', 'D', 'R', 'W'};
constexpr quint32 kFormat = 1;

std::optional<QString>& chosenDirectory() {
    static std::optional<QString> directory;
    return directory;
}

// Names the drawing by what it is made from, so that a changed drawing is never read from an
// image of its earlier form.
QString keptName(const QString& resource, const QByteArray& source, int pixels,
                 const std::optional<QColor>& tint) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(resource.toUtf8());
    // Hashing the length before the source keeps the resource name and the source from running
    // into each other. The hex digest gives a 40-character name.
    hash.addData(QByteArray::number(source.size()) + ':');
    hash.addData(source);
    hash.addData(QByteArray::number(pixels));
    hash.addData(tint ? tint->name(QColor::HexArgb).toLatin1() : QByteArrayLiteral("as drawn"));
    return QString::fromLatin1(hash.result().toHex()) + QStringLiteral(".drawing");
}

QImage readKept(const QString& path, int pixels) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // Computed in 64 bits so a large side cannot overflow: a side of 24 needs 24·24·4 = 2304 pixel
    // bytes plus the header, 2320 in all. Any other size, tag, format or side is a miss, and the
    // drawing is rendered again.
    const qint64 bytes = qint64(pixels) * pixels * 4;
    if (file.size() != qint64(sizeof(Header)) + bytes) return {};
    Header header{};
    if (file.read(reinterpret_cast<char*>(&header), sizeof header) != qint64(sizeof header) ||
        std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.format != kFormat ||
        header.width != quint32(pixels) || header.height != quint32(pixels))
        return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return {};
    if (file.read(reinterpret_cast<char*>(image.bits()), bytes) != bytes) return {};
    return image;
}

void keep(const QString& directory, const QString& path, const QImage& image) {
    if (!QDir().mkpath(directory)) return;
    // QSaveFile writes aside and replaces the file only on commit, so a reader never finds a
    // half-written drawing; every failure here just leaves no cache.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.format = kFormat;
    header.width = quint32(image.width());
    header.height = quint32(image.height());
    file.write(reinterpret_cast<const char*>(&header), sizeof header);
    // A 32-bit row needs no padding, so this is exactly width·height·4 bytes, the size readKept
    // expects.
    file.write(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    file.commit();  // a cache that cannot be written only costs the next start a drawing
}

QImage blank(int pixels) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

QImage draw(QByteArray source, int pixels, const std::optional<QColor>& tint) {
    QImage image = blank(pixels);
    // The tint replaces the literal text "#000" in the source with its #rrggbb form. Its alpha,
    // which that form drops, is applied as the painter's opacity instead.
    if (tint) source.replace("#000", tint->name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(source);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (tint) painter.setOpacity(tint->alphaF());
    renderer.render(&painter);
    return image;
}

}  // namespace

QString drawingCacheDirectory() {
    if (!chosenDirectory()) {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        chosenDirectory() = cache.isEmpty() ? QString() : cache + QStringLiteral("/drawings");
    }
    return *chosenDirectory();
}

void setDrawingCacheDirectory(const QString& path) {
    chosenDirectory() = path;
}

QImage drawnImage(const QString& resource, int pixels, const std::optional<QColor>& tint) {
    if (pixels <= 0) return {};
    const QResource file(resource);
    const QByteArray source = file.isValid() ? file.uncompressedData() : QByteArray();
    // A missing or empty resource gives a transparent square of the asked size, which is never
    // cached; a side of zero or less gives a null image.
    if (source.isEmpty()) return blank(pixels);
    const QString directory = drawingCacheDirectory();
    const QString path = directory.isEmpty()
                             ? QString()
                             : directory + u'/' + keptName(resource, source, pixels, tint);
    if (!path.isEmpty()) {
        if (QImage kept = readKept(path, pixels); !kept.isNull()) return kept;
    }
    QImage image = draw(source, pixels, tint);
    if (!path.isEmpty()) keep(directory, path, image);
    return image;
}
