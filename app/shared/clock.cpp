#include "shared/clock.h"

namespace velmora {
namespace {
class SystemClock final : public Clock {
public:
    DateTime now() const override { return DateTime::systemNow(); }
};
} // namespace

const Clock &Clock::system() {
    static const SystemClock clock;
    return clock;
}
} // namespace velmora
