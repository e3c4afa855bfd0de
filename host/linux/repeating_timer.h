#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

// A timer that calls back at a fixed interval until stopped. An interface so tests can fire it
// themselves instead of waiting for real seconds.
class RepeatingTimer {
public:
    virtual ~RepeatingTimer() = default;
    // Restarts the timer when it runs already.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

// The real one, on the thread's event loop.
class QtRepeatingTimer final : public RepeatingTimer {
public:
    QtRepeatingTimer();
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override;
    void stop() override;
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_tick;
};

} // namespace velmora
