#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include "velmora_app_export.h"

namespace velmora {

// The small line icons of the screens, drawn in code so they stay sharp at any scale and take
// any colour.
enum class Glyph {
    play,
    pause,
    stop,
    gear,
    image,
    chevronDown,
    search,
    check,
    info,
    close,
    cloudUpload,
    minus,
    arrowDown,
    login,
    logout,
    mail,
    back,
};

VELMORA_APP_EXPORT QPixmap glyphPixmap(Glyph glyph, const QColor &colour, int size,
                                       qreal devicePixelRatio = 2.0);
VELMORA_APP_EXPORT QIcon glyphIcon(Glyph glyph, const QColor &colour, int size = 22);

} // namespace velmora
