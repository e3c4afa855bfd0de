#include "features/sync/delivery_retry.h"

#include "features/sync/delivery_rules.h"

#include "shared/timers.h"

namespace velmora {

DeliveryRetry::DeliveryRetry(Timers &timers, std::function<void()> attempt)
    : m_timers(timers), m_attempt(std::move(attempt)) {}

DeliveryRetry::~DeliveryRetry() = default;

void DeliveryRetry::failed() {
    if (isScheduled())
        return;
    const std::chrono::milliseconds wait = nextWait();
    ++m_failures;
    // The timers offer repeating timers only: this one is cancelled on its first tick.
    m_timer = m_timers.periodic(wait, [this] { fire(); });
}

void DeliveryRetry::succeeded() {
    stop();
}

void DeliveryRetry::stop() {
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
    m_failures = 0;
}

bool DeliveryRetry::isScheduled() const {
    return m_timer && m_timer->isActive();
}

std::chrono::milliseconds DeliveryRetry::nextWait() const {
    return delivery::backoff(m_failures + 1);
}

void DeliveryRetry::fire() {
    if (!m_timer)
        return;
    m_timer->cancel();
    // Not destroyed here: this runs inside the timer's own tick.
    m_spent = std::move(m_timer);
    m_attempt();
}

} // namespace velmora
