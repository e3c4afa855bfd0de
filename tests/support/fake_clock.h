#pragma once

#include "shared/clock.h"

#include <chrono>

// A clock that stands still until a test moves it. It reads both ways: as the wall clock and as
// the monotonic clock. advance() is time passing and moves both; set() is someone setting the
// wall clock, which the monotonic reading does not notice.
class FakeClock : public velmora::Clock, public velmora::MonotonicClock {
public:
    explicit FakeClock(velmora::DateTime start = velmora::DateTime::fromSecondsSinceEpoch(1714548600))
        : m_now(start) {}
    velmora::DateTime now() const override { return m_now; }
    std::chrono::microseconds reading() const override { return m_monotonic; }
    void set(velmora::DateTime now) { m_now = now; }
    void advance(std::chrono::microseconds by) {
        m_now = m_now + by;
        m_monotonic += by;
    }

private:
    velmora::DateTime m_now;
    std::chrono::microseconds m_monotonic{std::chrono::hours(1000)};
};
