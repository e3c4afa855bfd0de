#pragma once

#include "shared/clock.h"

#include <chrono>

// A clock that stands still until a test moves it.
class FakeClock : public velmora::Clock {
public:
    explicit FakeClock(velmora::DateTime start = velmora::DateTime::fromSecondsSinceEpoch(1714548600))
        : m_now(start) {}
    velmora::DateTime now() const override { return m_now; }
    void set(velmora::DateTime now) { m_now = now; }
    void advance(std::chrono::microseconds by) { m_now = m_now + by; }

private:
    velmora::DateTime m_now;
};
