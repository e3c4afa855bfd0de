#pragma once

#include "linux/repeating_timer.h"

#include <chrono>
#include <functional>

// A repeating timer the test fires itself, in place of the handlers' once-a-second flush.
class ManualTimer final : public velmora::RepeatingTimer {
public:
    void start(std::chrono::milliseconds period, std::function<void()> onTick) override {
        interval = period;
        tick = std::move(onTick);
        active = true;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
    void fire() {
        if (active && tick)
            tick();
    }
    std::chrono::milliseconds interval{0};
    std::function<void()> tick;
    bool active = false;
};
