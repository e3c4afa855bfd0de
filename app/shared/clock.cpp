#include "shared/clock.h"

namespace velmora {
namespace {
class SystemClock final : public Clock {
public:
    DateTime now() const override { return DateTime::systemNow(); }
};

class SteadyClock final : public MonotonicClock {
public:
    std::chrono::microseconds reading() const override {
        return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};
} // namespace

const Clock &Clock::system() {
    static const SystemClock clock;
    return clock;
}

const MonotonicClock &MonotonicClock::system() {
    static const SteadyClock clock;
    return clock;
}
} // namespace velmora
