#include "linux/idle_activity_channel_handler.h"

#include "linux/host_log.h"

#include <QVariantMap>

#include <algorithm>

namespace velmora {

IdleActivityChannelHandler::IdleActivityChannelHandler(Options options)
    : m_makeWatch(std::move(options.makeWatch)), m_clock(std::move(options.clock)),
      m_flushTimer(std::move(options.flushTimer)) {
    if (!m_clock)
        m_clock = [] {
            return std::chrono::steady_clock::now().time_since_epoch();
        };
    if (!m_flushTimer)
        m_flushTimer = std::make_unique<QtRepeatingTimer>();
}

IdleActivityChannelHandler::~IdleActivityChannelHandler() = default;

void IdleActivityChannelHandler::onListen(const QVariant &, const EventSink &events) {
    m_sink = events;
    startWatching();
    m_flushTimer->start(flushInterval, [this] { flush(); });
}

void IdleActivityChannelHandler::onCancel(const QVariant &) {
    m_flushTimer->stop();
    settle();
    m_watch.reset();
    m_sink.reset();
    // What was measured goes out with the first send after the next listen.
}

void IdleActivityChannelHandler::startWatching() {
    if (m_watch || !m_makeWatch)
        return;
    std::unique_ptr<CompositorIdleSource> watch = m_makeWatch();
    if (!watch)
        return;
    if (!watch->start(idleAfter, [this](bool idle) { onIdleChanged(idle); })) {
        if (!m_toldNotStarted)
            hostLog(QStringLiteral("activity cannot be measured: ") + watch->name() +
                    QStringLiteral(" did not start"));
        m_toldNotStarted = true;
        return;
    }
    m_toldNotStarted = false;
    hostLog(QStringLiteral("activity measured from idle notifications (") + watch->name() +
            QStringLiteral(")"));
    m_watch = std::move(watch);
    // Counting starts when the user starts the timer: active until the compositor says otherwise.
    m_idle = false;
    m_settledAt = m_clock();
    m_activeSince = m_settledAt;
}

void IdleActivityChannelHandler::settle() {
    const std::chrono::nanoseconds now = m_clock();
    if (m_watch && !m_idle)
        m_unsent += now - m_settledAt;
    m_settledAt = now;
}

void IdleActivityChannelHandler::onIdleChanged(bool idle) {
    if (idle == m_idle)
        return;
    settle();
    if (idle) {
        // The compositor speaks after the wait without input: the user left that long ago (or
        // when counting began, if that was later).
        m_unsent -= std::min<std::chrono::nanoseconds>(idleAfter, m_settledAt - m_activeSince);
    } else {
        m_activeSince = m_settledAt;
    }
    m_idle = idle;
}

void IdleActivityChannelHandler::flush() {
    if (!m_sink)
        return;
    // A source that ended or could not start at listen (compositor restarting) is tried again
    // each second.
    if (m_watch && !m_watch->isAlive()) {
        settle();
        m_watch.reset();
        hostLog(QStringLiteral("the idle source ended; activity is not measured until it is back"));
    }
    if (!m_watch)
        startWatching();
    settle();
    // The last moments of an active stretch may turn out to be the compositor's wait before an idle
    // report: they are held back until the user is seen active past them or the report comes.
    std::chrono::nanoseconds sendable = m_unsent;
    if (!m_idle)
        sendable -= std::min<std::chrono::nanoseconds>(idleAfter, m_settledAt - m_activeSince);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sendable);
    if (seconds.count() <= 0)
        return;
    m_unsent -= seconds;
    const QVariantMap event{{QStringLiteral("keyboardStrokes"), 0},
                            {QStringLiteral("mouseClicks"), 0},
                            {QStringLiteral("mouseScrolls"), 0},
                            {QStringLiteral("mouseMovements"), qint64(seconds.count())},
                            // What the movements stand for: the app scores the window by it.
                            {QStringLiteral("activeSeconds"), qint64(seconds.count())}};
    m_sink->success(event);
}

} // namespace velmora
