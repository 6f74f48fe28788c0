/*
 * Opens links with the desktop's default handler and reports whether that worked.
 * UrlOpener::instance answers this opener unless setInstance has installed another; nullptr
 * restores it.
 */
#include <QDesktopServices>

#include "services/url_opener.h"

namespace {

class DesktopUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> open(QUrl url) override { co_return QDesktopServices::openUrl(url); }
};

UrlOpener* installed = nullptr;

}  // namespace

UrlOpener& UrlOpener::instance() {
    static DesktopUrlOpener desktop;
    return installed ? *installed : desktop;
}

void UrlOpener::setInstance(UrlOpener* opener) {
    installed = opener;
}
