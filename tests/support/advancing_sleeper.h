#pragma once

#include "fake_clock.h"
#include "shared/sleeper.h"

#include <QList>

#include <functional>

// Moves the fake clock forward by each wait at once, so loops with pauses and deadlines run
// through without real time passing. `onSleep` lets a test act "during" a wait.
class AdvancingSleeper : public velmora::Sleeper {
public:
    explicit AdvancingSleeper(FakeClock &clock) : m_clock(clock) {}
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override {
        waits.append(duration);
        m_clock.advance(duration);
        if (onSleep)
            onSleep(int(waits.size()));
        co_return;
    }
    QList<std::chrono::milliseconds> waits;
    std::function<void(int waitNumber)> onSleep;

private:
    FakeClock &m_clock;
};
