#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <optional>

// The application's vector drawings (SVG resources) as images of a size in pixels. A drawing once
// made is kept on disk, in the user's cache directory, so that later starts read it instead of
// parsing and drawing it again; a kept image that cannot be read back whole is drawn again.
//
// With `tint`, the drawing's black takes the tint's colour and its alpha as opacity (white
// details stay white).
QImage drawnImage(const QString& resource, int pixels, const std::optional<QColor>& tint = {});

// Where drawings are kept: "<cache location>/drawings" (worked out at the first drawing) unless
// set; an empty path keeps nothing.
QString drawingCacheDirectory();
void setDrawingCacheDirectory(const QString& path);
