#pragma once

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

// Asks the platform for a light haptic tick. Desktops have no haptic device, so there is nothing
// to ask for and the call completes at once; taps call it without waiting.
VELMORA_APP_EXPORT QCoro::Task<> doHepticFeedback();

} // namespace velmora
