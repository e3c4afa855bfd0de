#include "linux/repeating_timer.h"

namespace velmora {

QtRepeatingTimer::QtRepeatingTimer() {
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        if (m_tick)
            m_tick();
    });
}

void QtRepeatingTimer::start(std::chrono::milliseconds interval, std::function<void()> tick) {
    m_timer.stop();
    m_tick = std::move(tick);
    m_timer.start(interval);
}

void QtRepeatingTimer::stop() {
    // The callback stays: stop() may be called from inside it.
    m_timer.stop();
}

} // namespace velmora
