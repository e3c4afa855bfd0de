#include "server_log.h"

namespace velmora::server {
Q_LOGGING_CATEGORY(lcServer, "velmora.server")
} // namespace velmora::server
