#include "platform/url_opener.h"

#include <QDesktopServices>

namespace velmora {
QCoro::Task<bool> DesktopUrlOpener::open(const QUrl &url) {
    co_return QDesktopServices::openUrl(url);
}
} // namespace velmora
