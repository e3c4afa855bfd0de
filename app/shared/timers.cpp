#include "shared/timers.h"

#include <QTimer>

namespace velmora {

namespace {

class QtPeriodicTimer final : public PeriodicTimer {
public:
    QtPeriodicTimer(std::chrono::milliseconds period, std::function<void()> onTick) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, [tick = std::move(onTick)] { tick(); });
        m_timer.start();
    }
    void cancel() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    std::chrono::milliseconds period() const override { return m_timer.intervalAsDuration(); }

private:
    QTimer m_timer;
};

class QtTimers final : public Timers {
public:
    std::unique_ptr<PeriodicTimer> periodic(std::chrono::milliseconds period,
                                            std::function<void()> onTick) override {
        return std::make_unique<QtPeriodicTimer>(period, std::move(onTick));
    }
};

} // namespace

Timers &Timers::system() {
    static QtTimers timers;
    return timers;
}

} // namespace velmora
