#pragma once

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// Where "now" comes from, so tests can move time instead of waiting for it.
class VELMORA_APP_EXPORT Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;

    // The system's wall clock, read as local time.
    static const Clock &system();
};

} // namespace velmora
