#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "shared/clock.h"
#include "shared/date_time.h"
#include "shared/timers.h"
#include "velmora_app_export.h"

namespace velmora {

// Notices that nobody has touched keyboard or mouse for the idle limit while a session runs.
// The input itself is the counts the host already sends; this only hears that some came. Where
// there is no working input source, silence proves nothing, so nobody is taken to be away.
class VELMORA_APP_EXPORT IdleWatch : public QObject {
    Q_OBJECT
public:
    // `hearsInput` tells whether an input source is working, so that silence means something.
    IdleWatch(Timers &timers, const MonotonicClock &monotonic, const Clock &clock,
              std::function<bool()> hearsInput, QObject *parent = nullptr);
    ~IdleWatch() override;

    // None: off, nobody is ever away.
    void setLimit(std::optional<std::chrono::microseconds> limit);
    // Watching starts as if input came now.
    void start();
    void stop();
    bool isWatching() const { return m_watching; }
    // Some input came.
    void noteInput();

signals:
    // No input for the limit, once per start(); `since` is the wall-clock time the last input came.
    void away(velmora::DateTime since);

private:
    void check();
    // Looks again when the limit would be reached if no input came from now on.
    void arm();

    Timers &m_timers;
    const MonotonicClock &m_monotonic;
    const Clock &m_clock;
    std::function<bool()> m_hearsInput;
    std::optional<std::chrono::microseconds> m_limit;
    bool m_watching = false;
    std::chrono::microseconds m_lastInput{0};
    DateTime m_lastInputAt;
    std::unique_ptr<PeriodicTimer> m_timer;
    // A timer replaced inside its own tick; it goes at the next replacement.
    std::unique_ptr<PeriodicTimer> m_spent;
};

} // namespace velmora
