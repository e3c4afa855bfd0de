#include "server_clock.h"

namespace velmora::server {

QString isoUtc(qint64 msSinceEpoch) {
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toString(Qt::ISODateWithMs);
}

} // namespace velmora::server
