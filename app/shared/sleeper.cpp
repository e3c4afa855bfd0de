#include "shared/sleeper.h"

#include <QCoro/QCoroTimer>

namespace velmora {
namespace {
class TimerSleeper final : public Sleeper {
public:
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override {
        co_await QCoro::sleepFor(duration);
    }
};
} // namespace

Sleeper &Sleeper::system() {
    static TimerSleeper sleeper;
    return sleeper;
}
} // namespace velmora
