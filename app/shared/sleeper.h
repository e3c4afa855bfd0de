#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

#include "velmora_app_export.h"

namespace velmora {

// Waits for a while; tests replace it so back-offs and polls take no real time.
class VELMORA_APP_EXPORT Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual QCoro::Task<> sleepFor(std::chrono::milliseconds duration) = 0;

    // Real waiting on the event loop's timers.
    static Sleeper &system();
};

} // namespace velmora
