#pragma once

#include <QLoggingCategory>
#include <QString>

namespace velmora::server {
// Request lines and failures. Tokens, device codes, passwords and the Authorization header are
// never written here.
Q_DECLARE_LOGGING_CATEGORY(lcServer)

// A decoded request path as it may go into the log: percent-encoded again, so that line breaks,
// control characters and anything else a client sends cannot make up log lines of their own.
QString loggablePath(const QString &path);
} // namespace velmora::server
