#pragma once

#include <QtGlobal>

#include "velmora_app_export.h"

class QWidget;

namespace velmora {

// The window's size in blocks of one hundredth of its width, for insets that follow the window.
// Values are process-wide and stay 0 until the first init().
class VELMORA_APP_EXPORT SizeConfig {
public:
    // Reads the current size of the window that holds the context widget.
    static void init(const QWidget *context);

    static qreal screenWidth();
    static qreal screenHeight();
    // The window width divided by 100.
    static qreal blockSizeHorizontal();
};

} // namespace velmora
