#pragma once

#include "platform/machine_state_watch.h"

#include <memory>

// The machine's state as a test says it: sleep, wake, lock and unlock on demand. sleep() hands
// out a delay the test can ask about: it is released once every listener is done with it.
class FakeMachineStateWatch : public velmora::MachineStateWatch {
public:
    struct Delay : velmora::SleepDelay {};

    void sleep() {
        auto delay = std::make_shared<Delay>();
        m_delay = delay;
        emit aboutToSleep(std::move(delay));
    }
    void wake() { emit wokeUp(); }
    void lock() { emit locked(); }
    void unlock() { emit unlocked(); }

    // The last sleep's delay is still held by someone.
    bool sleepDelayed() const { return !m_delay.expired(); }

private:
    std::weak_ptr<Delay> m_delay;
};
