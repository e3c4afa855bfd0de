#pragma once

#include "velmora_app_export.h"

namespace velmora {

// Loads the user-visible texts' catalogue for the system's languages (built in under ":/i18n",
// English when none matches) and Qt's own for its standard dialogs.
VELMORA_APP_EXPORT void installTranslations();

} // namespace velmora
