#pragma once

#include "velmora_app_export.h"

class QScrollArea;
class QWidget;

namespace velmora {

// The application window's content: `page` in a frameless vertical scroll area, so a screen
// shorter than the page scrolls it (following the keyboard's focus) instead of cutting it off.
VELMORA_APP_EXPORT QScrollArea *makePageScrollArea(QWidget *page, QWidget *parent);

} // namespace velmora
