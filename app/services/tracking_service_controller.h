#pragma once

#include <QCoro/QCoroTask>

#include "velmora_app_export.h"

namespace velmora {

// The hook the tracker calls as a session starts or resumes and as it ends. A desktop session
// keeps running in the background on its own, so there is nothing to keep alive here; the hook
// stays so a platform that needs a foreground service has one place to add it.
class VELMORA_APP_EXPORT TrackingServiceController {
public:
    QCoro::Task<bool> start();
    QCoro::Task<> stop();
};

} // namespace velmora
