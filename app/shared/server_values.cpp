#include "shared/server_values.h"

#include "shared/logging.h"

#include <algorithm>

namespace velmora {

qint64 clampedFromServer(qint64 value, qint64 low, qint64 high, const char *what) {
    const qint64 result = std::clamp(value, low, high);
    if (result != value)
        qCWarning(lcApi).noquote() << QStringLiteral("%1 of %2 s is out of range: %3 s is used")
                                          .arg(QLatin1String(what))
                                          .arg(value)
                                          .arg(result);
    return result;
}

} // namespace velmora
