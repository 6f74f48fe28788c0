// Renders the logo (an SVG) into square PNG icons, one per size: render_icons SVG OUTDIR 48 64 ...
// writes OUTDIR/<size>.png. A size written "ico:<size>" writes OUTDIR/vantiro.ico instead.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Four arguments are the program name, SVG, OUTDIR and at least one size. Usage errors exit
    // with 2 and file errors exit with 1.
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: render_icons SVG OUTDIR SIZE...\n");
        return 2;
    }
    QSvgRenderer logo(arguments[1]);
    if (!logo.isValid()) {
        std::fprintf(stderr, "render_icons: cannot read %s\n", qPrintable(arguments[1]));
        return 1;
    }
    const QDir out(arguments[2]);
    // mkpath(".") creates OUTDIR together with any missing parents, and a failure exits quietly
    // with 1.
    if (!out.mkpath(QStringLiteral("."))) return 1;
    for (QString size : arguments.mid(3)) {
        const bool ico = size.startsWith(QLatin1String("ico:"));
        // For example, "ico:256" leaves "256", so a 256-pixel image is written as vantiro.ico.
        if (ico) size = size.mid(4);
        bool ok = false;
        const int pixels = size.toInt(&ok);
        // The 16–1024 range bounds the size of the image that gets allocated. The first bad size
        // stops the run, and files already written for earlier sizes stay.
        if (!ok || pixels < 16 || pixels > 1024) {
            std::fprintf(stderr, "render_icons: bad size %s\n", qPrintable(size));
            return 2;
        }
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // With no target rectangle the logo is drawn over the painter's whole device, which is the
        // full square image.
        logo.render(&painter);
        // Painting must be finished before the image is saved.
        painter.end();
        const QString file = out.filePath(ico ? QStringLiteral("vantiro.ico") : size + ".png");
        if (!image.save(file)) {
            std::fprintf(stderr, "render_icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
