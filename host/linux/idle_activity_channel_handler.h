#pragma once

#include "linux/compositor_idle_source.h"
#include "linux/repeating_timer.h"
#include "platform/messenger.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmora {

// The host side of "com.velmora.input" on Wayland, where no client may see other applications'
// input. It measures the time the user is active instead, from the compositor's idle
// notifications, and sends it once a second as a movement count: one movement per active second,
// zero keystrokes, clicks and scrolls (those cannot be known, and none are made up). The same
// seconds go as "activeSeconds", so the app scores a window by the share of it the user was at
// the machine, whatever the window's length.
class IdleActivityChannelHandler final : public StreamHandler {
public:
    static constexpr std::chrono::milliseconds flushInterval{1000};
    // Input this long ago still counts the user as active: the shortest wait that does not turn
    // every pause between two key presses into idle time.
    static constexpr std::chrono::milliseconds idleAfter{1000};

    using MonotonicClock = std::function<std::chrono::nanoseconds()>;
    // Makes the idle source when counting starts; nothing when the session has none.
    using IdleSourceFactory = std::function<std::unique_ptr<CompositorIdleSource>()>;

    struct Options {
        IdleSourceFactory makeWatch;
        MonotonicClock clock;
        std::unique_ptr<RepeatingTimer> flushTimer;
    };

    explicit IdleActivityChannelHandler(Options options);
    ~IdleActivityChannelHandler() override;

    void onListen(const QVariant &arguments, const EventSink &events) override;
    void onCancel(const QVariant &arguments) override;

    // Sends the whole active seconds since the last send, if any.
    void flush();

    bool isWatching() const { return m_watch != nullptr; }
    bool isIdle() const { return m_idle; }

private:
    void startWatching();
    void onIdleChanged(bool idle);
    // Adds the active time up to now to what is not sent yet.
    void settle();

    IdleSourceFactory m_makeWatch;
    MonotonicClock m_clock;
    std::unique_ptr<RepeatingTimer> m_flushTimer;
    std::optional<EventSink> m_sink;
    std::unique_ptr<CompositorIdleSource> m_watch;

    bool m_idle = false;
    bool m_toldNotStarted = false;
    std::chrono::nanoseconds m_settledAt{0};
    std::chrono::nanoseconds m_activeSince{0};
    // Active time not sent yet, the last second of an active stretch included.
    std::chrono::nanoseconds m_unsent{0};
};

} // namespace velmora
