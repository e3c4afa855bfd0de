#pragma once

#include <QString>

#include "velmora_app_export.h"

namespace velmora {
// The calling thread's stack, one demangled frame per line, innermost first.
// `skip` drops this many frames above the caller.
VELMORA_APP_EXPORT QString currentStackTrace(int skip = 0);
} // namespace velmora
