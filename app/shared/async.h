#pragma once

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {
// Starts work that nobody waits for. An exception that escapes it is logged and reported
// instead of vanishing with the task, and the process goes on.
VELMORA_APP_EXPORT void spawn(QCoro::Task<> task);
} // namespace velmora
