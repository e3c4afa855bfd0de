#pragma once

#include "shared/sleeper.h"

#include <QList>

// Notes every wait and returns at once, so back-offs are checked without waiting for them.
class RecordingSleeper : public velmora::Sleeper {
public:
    QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override {
        waits.append(duration);
        co_return;
    }
    QList<std::chrono::milliseconds> waits;
};
