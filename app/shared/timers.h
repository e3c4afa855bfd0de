#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

#include "velmora_app_export.h"

namespace velmora {

// A repeating timer; destroying it or calling cancel() stops it for good.
class VELMORA_APP_EXPORT PeriodicTimer {
public:
    virtual ~PeriodicTimer() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
    virtual std::chrono::milliseconds period() const = 0;
};

// Where the view models get their timers, so tests can run minutes of tracking without waiting.
class VELMORA_APP_EXPORT Timers {
public:
    virtual ~Timers() = default;
    // Calls onTick every period, first one period from now, on the event loop.
    virtual std::unique_ptr<PeriodicTimer> periodic(std::chrono::milliseconds period,
                                                    std::function<void()> onTick) = 0;
    // Event-loop timers (QTimer).
    static Timers &system();
};

} // namespace velmora
