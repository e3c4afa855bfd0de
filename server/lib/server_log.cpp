#include "server_log.h"

#include <QUrl>

namespace velmora::server {
Q_LOGGING_CATEGORY(lcServer, "velmora.server")

QString loggablePath(const QString &path) {
    // Letters, digits, "-._~" and the path's own punctuation stay as they are; "%" is encoded too,
    // so a logged path reads back as exactly what was asked for.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/!$&'()*+,;=:@"));
}
} // namespace velmora::server
