#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

// Where a picked image comes from.
enum class ImageSource { gallery, camera };

// A picked image file: where it came from and its bytes, as the picker hands them back.
struct PickedImage {
    QString path;
    QByteArray bytes;
};

// The platform's image picker. Asked for one image from a source with size and quality limits,
// it answers the file, or nothing when the user cancels; it fails (throws) when no image can be
// had, for instance without a camera or with a file that is not an image. The desktop one is
// the system file dialog; tests install their own.
class ImagePicker {
public:
    struct Limits {
        int maxWidth = 1024;
        int maxHeight = 1024;
        int quality = 82;  // of 100
    };

    virtual ~ImagePicker() = default;
    virtual QCoro::Task<std::optional<PickedImage>> pickImage(ImageSource source,
                                                              Limits limits) = 0;

    // The process-wide picker; the desktop one unless another was installed.
    static ImagePicker& instance();
    static void setInstance(ImagePicker* picker);  // nullptr restores the desktop one
};
