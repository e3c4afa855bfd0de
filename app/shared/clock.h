#pragma once

#include <chrono>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// Where "now" comes from, so tests can move time instead of waiting for it. This is the wall
// clock: right for the time of day and for timestamps, wrong for measuring how long something
// took, since anyone (or NTP) may set it forward or back.
class VELMORA_APP_EXPORT Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;

    // The system's wall clock, read as local time.
    static const Clock &system();
};

// A clock that only ever moves forward at the rate time passes, whatever the wall clock does,
// and that stands still while the machine is suspended. Durations are differences of its
// readings; a reading on its own means nothing.
class VELMORA_APP_EXPORT MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    // Time since an arbitrary fixed point of this run.
    virtual std::chrono::microseconds reading() const = 0;

    // CLOCK_MONOTONIC (std::chrono::steady_clock on Linux).
    static const MonotonicClock &system();
};

} // namespace velmora
