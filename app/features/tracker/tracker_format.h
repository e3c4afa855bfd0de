#pragma once

#include <QString>

#include <chrono>

#include "shared/date_time.h"
#include "velmora_app_export.h"

namespace velmora {

// How the tracker's times read on the screens and in the tray.

// "3h 07m": whole hours and minutes, the minutes always two digits.
VELMORA_APP_EXPORT QString formatHoursMinutes(std::chrono::microseconds duration);
// "00:04:09", the hours growing past two digits when needed.
VELMORA_APP_EXPORT QString formatClock(std::chrono::microseconds duration);
// "Started at 9:05 AM", in local time on a 12-hour clock.
VELMORA_APP_EXPORT QString formatStartedAt(const DateTime &startedAt);
// "59 sec ago", "1 min ago", "1 hr ago"; a negative age reads as "0 sec ago".
VELMORA_APP_EXPORT QString formatAgo(std::chrono::microseconds since);

} // namespace velmora
