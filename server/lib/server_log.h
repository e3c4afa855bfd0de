#pragma once

#include <QLoggingCategory>

namespace velmora::server {
// Request lines and failures. Tokens, device codes, passwords and the Authorization header are
// never written here.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
} // namespace velmora::server
