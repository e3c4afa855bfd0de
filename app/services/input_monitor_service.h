#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/messenger.h"
#include "services/offline_session.h"
#include "shared/clock.h"
#include "velmora_app_export.h"

namespace velmora {

// Adds up the once-a-second input counts the host sends while it is listened to, and closes them
// into one ActivitySample per capture. Only counts cross the channel, never keys or positions.
//
// Where no input can be counted (Wayland), the host sends the seconds the user was active
// instead, under "activeSeconds" (and as movements, the count the server keeps): a window
// measured so scores the share of it the user was active, whatever its length.
class VELMORA_APP_EXPORT InputMonitorService : public QObject {
    Q_OBJECT
public:
    static constexpr auto channelName = "com.velmora.input";
    // Events in one window that count as full activity, whatever the window's length.
    static constexpr double fullActivityEvents = 600.0;

    InputMonitorService(Messenger &messenger, const Clock &clock, QObject *parent = nullptr);
    ~InputMonitorService() override;

    // Opens a fresh window and subscribes to the host's counts unless already subscribed.
    void start();
    // Drops the subscription and the counts of the unfinished window, and opens a fresh window.
    void stop();
    // Closes the current window into a sample; the next window starts where this one ended.
    ActivitySample takeSample(const std::optional<QString> &activeApp);

    bool isListening() const { return !m_subscription.isNull(); }

    // 0 to 100 for `total` events in one window, halves rounded away from zero.
    static std::int64_t activityPercent(std::int64_t total);
    // 0 to 100 for `active` seconds of a window `window` long, halves rounded away from zero.
    static std::int64_t activeSharePercent(std::chrono::milliseconds active,
                                           std::chrono::milliseconds window);

signals:
    // A batch of counts with some input in it came from the host.
    void inputSeen();

private:
    void listen();
    void forgetSubscription();
    void onEvent(const QVariant &event);
    void resetWindow(std::optional<DateTime> from = std::nullopt);

    Messenger &m_messenger;
    const Clock &m_clock;
    QPointer<EventSubscription> m_subscription;
    DateTime m_windowStart;
    std::int64_t m_keyboardStrokes = 0;
    std::int64_t m_mouseClicks = 0;
    std::int64_t m_mouseScrolls = 0;
    std::int64_t m_mouseMovements = 0;
    // Active time the host measured in this window, when it measures time rather than input.
    std::optional<std::int64_t> m_activeSeconds;
};

} // namespace velmora
