#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

#include <optional>

#include "velmora_app_export.h"

namespace velmora {

// Where a shipped asset is found: "assets/svgs/success.svg" becomes ":/assets/svgs/success.svg",
// the application's built-in resources. A path that already starts with ":/" is kept.
VELMORA_APP_EXPORT QString assetPath(const QString &relative);

// Draws an image asset (SVG or bitmap) at a size in logical pixels, sharp at the given device
// pixel ratio. With a tint every drawn pixel takes the tint colour and keeps its coverage, as
// for an icon drawn white on a button. A missing or broken asset gives a null pixmap and a log
// line.
VELMORA_APP_EXPORT QPixmap assetPixmap(const QString &relative, const QSize &size,
                                       const std::optional<QColor> &tint = std::nullopt,
                                       qreal devicePixelRatio = 1.0);

} // namespace velmora
