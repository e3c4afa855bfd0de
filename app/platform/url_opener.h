#pragma once

#include <QUrl>

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

// Opens an address in the user's browser.
class VELMORA_APP_EXPORT UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Whether the desktop took the address.
    virtual QCoro::Task<bool> open(const QUrl &url) = 0;
};

// QDesktopServices: xdg-open or the desktop portal (tests register their own URL handler).
class VELMORA_APP_EXPORT DesktopUrlOpener final : public UrlOpener {
public:
    QCoro::Task<bool> open(const QUrl &url) override;
};

} // namespace velmora
