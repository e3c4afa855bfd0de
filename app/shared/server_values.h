#pragma once

#include <QtGlobal>

#include "velmora_app_export.h"

namespace velmora {

// A number the server gave, brought into [low, high]: a broken or hostile server must not make
// the application capture every few milliseconds or wait for years. A value outside the range
// is logged ("<what> of <value> s is out of range: <result> s is used").
VELMORA_APP_EXPORT qint64 clampedFromServer(qint64 value, qint64 low, qint64 high, const char *what);

} // namespace velmora
