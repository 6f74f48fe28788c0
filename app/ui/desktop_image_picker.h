#pragma once

#include <QCoroTask>
#include <functional>
#include <optional>

#include "services/image_picker.h"

// The desktop picker: the gallery is an image file chosen in the system file dialog; a computer
// has no camera to offer. The chosen image is scaled down to fit the limits and encoded again
// at the asked quality (a PNG file stays PNG, every other one becomes JPEG), so what it hands
// back is always within the limits and matches the media type its path gives.
class DesktopImagePicker : public ImagePicker {
public:
    DesktopImagePicker();

    QCoro::Task<std::optional<PickedImage>> pickImage(ImageSource source, Limits limits) override;

    // Asks the user for an image file and answers its path, or nothing when cancelled; the
    // system file dialog unless a test sets another.
    std::function<QCoro::Task<std::optional<QString>>()> chooseFile;

    // Reads the image file at `path`, scales it down to fit and encodes it again. Throws
    // std::runtime_error when the file cannot be read or is not an image.
    static PickedImage prepare(const QString& path, Limits limits);
    // The file dialog's filter.
    static QString nameFilter();
};
