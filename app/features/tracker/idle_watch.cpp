#include "features/tracker/idle_watch.h"

#include <algorithm>

namespace velmora {

IdleWatch::IdleWatch(Timers &timers, const MonotonicClock &monotonic, const Clock &clock,
                     std::function<bool()> hearsInput, QObject *parent)
    : QObject(parent), m_timers(timers), m_monotonic(monotonic), m_clock(clock),
      m_hearsInput(std::move(hearsInput)) {}

IdleWatch::~IdleWatch() = default;

void IdleWatch::setLimit(std::optional<std::chrono::microseconds> limit) {
    m_limit = limit;
    arm();
}

void IdleWatch::start() {
    m_watching = true;
    noteInput();
    arm();
}

void IdleWatch::stop() {
    m_watching = false;
    arm();
}

void IdleWatch::noteInput() {
    // Only remembered: the timer looks at it when it fires, so a stream of input costs nothing.
    m_lastInput = m_monotonic.reading();
    m_lastInputAt = m_clock.now().toLocal();
}

void IdleWatch::arm() {
    if (m_timer) {
        m_timer->cancel();
        m_spent = std::move(m_timer);
    }
    // No timer at all while there is nothing to notice.
    if (!m_watching || !m_limit)
        return;
    const std::chrono::microseconds idleFor = m_monotonic.reading() - m_lastInput;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        std::max(*m_limit - idleFor, std::chrono::microseconds(1)));
    m_timer = m_timers.periodic(wait, [this] { check(); });
}

void IdleWatch::check() {
    if (!m_watching || !m_limit)
        return;
    // Without a working input source, nobody is taken to be away.
    if (!m_hearsInput())
        noteInput();
    if (m_monotonic.reading() - m_lastInput < *m_limit) {
        arm();
        return;
    }
    // Once: the next away() needs a new start().
    m_watching = false;
    arm();
    emit away(m_lastInputAt);
}

} // namespace velmora
