#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "velmora_app_export.h"

namespace velmora {

class PeriodicTimer;
class Timers;

// Runs an attempt to deliver kept work again after one left something undelivered, waiting as
// the back-off ladder says (delivery_rules.h). A success starts the ladder over.
class VELMORA_APP_EXPORT DeliveryRetry {
public:
    // `attempt` runs on the event loop when a wait is over; it reports its outcome with failed()
    // or succeeded(), which it may call from within.
    DeliveryRetry(Timers &timers, std::function<void()> attempt);
    ~DeliveryRetry();
    DeliveryRetry(const DeliveryRetry &) = delete;
    DeliveryRetry &operator=(const DeliveryRetry &) = delete;

    // The last attempt left something undelivered: the attempt runs again after the next wait.
    // While an attempt is already scheduled this changes nothing, so reports of several failures
    // neither push it back nor make the waits grow faster.
    void failed();
    // Everything was delivered: a scheduled attempt is dropped and the next failure waits the
    // shortest time again.
    void succeeded();
    // Drops a scheduled attempt and starts the schedule over; a failure reported afterwards
    // schedules again.
    void stop();

    bool isScheduled() const;
    // What failed() would wait now.
    std::chrono::milliseconds nextWait() const;

private:
    void fire();

    Timers &m_timers;
    std::function<void()> m_attempt;
    // Failures in a row that scheduled an attempt.
    std::size_t m_failures = 0;
    std::unique_ptr<PeriodicTimer> m_timer;
    // The timer whose tick is running or has run: it is destroyed only once its tick is over.
    std::unique_ptr<PeriodicTimer> m_spent;
};

} // namespace velmora
