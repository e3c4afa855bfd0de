#pragma once

#include "shared/clock.h"

// Missing dates read as "now": a fixed now keeps a run repeatable.
class FixedClock final : public velmora::Clock {
public:
    velmora::DateTime now() const override {
        return velmora::DateTime::fromMillisecondsSinceEpoch(1714555800000); // 2024-05-01
    }
};
