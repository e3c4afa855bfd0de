#include "services/input_monitor_service.h"

#include "shared/logging.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora {

namespace {

constexpr std::int64_t maxCount = std::numeric_limits<std::int64_t>::max();

// One entry of an event as a count. Only numbers count; fractions are cut toward zero. Values no
// input can produce (negative, not finite, or not a number at all) add nothing rather than
// corrupting the window.
std::int64_t countOf(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return std::max<qlonglong>(value.toLongLong(), 0);
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return static_cast<std::int64_t>(std::min<qulonglong>(value.toULongLong(), maxCount));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = std::trunc(value.toDouble());
        if (!std::isfinite(number) || number <= 0)
            return 0;
        return number >= 9.2e18 ? maxCount : static_cast<std::int64_t>(number);
    }
    default:
        return 0;
    }
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    return a > maxCount - b ? maxCount : a + b;
}

} // namespace

InputMonitorService::InputMonitorService(Messenger &messenger, const Clock &clock, QObject *parent)
    : QObject(parent), m_messenger(messenger), m_clock(clock), m_windowStart(clock.now()) {}

InputMonitorService::~InputMonitorService() {
    // Deleting the subscription cancels the stream, which stops the host's event tap.
    delete m_subscription.data();
}

void InputMonitorService::start() {
    resetWindow();
    if (!m_subscription)
        listen();
}

void InputMonitorService::stop() {
    forgetSubscription();
    resetWindow();
}

ActivitySample InputMonitorService::takeSample(const std::optional<QString> &activeApp) {
    const DateTime windowEnd = m_clock.now();
    ActivitySample sample;
    sample.windowStart = m_windowStart;
    sample.windowEnd = windowEnd;
    sample.activeApp = activeApp;
    sample.keyboardStrokes = m_keyboardStrokes;
    sample.mouseClicks = m_mouseClicks;
    sample.mouseScrolls = m_mouseScrolls;
    sample.mouseMovements = m_mouseMovements;
    const std::int64_t total = saturatingAdd(saturatingAdd(m_keyboardStrokes, m_mouseClicks),
                                             saturatingAdd(m_mouseScrolls, m_mouseMovements));
    sample.activityPercent =
        m_activeSeconds
            ? activeSharePercent(std::chrono::seconds(*m_activeSeconds),
                                 std::chrono::milliseconds(windowEnd.millisecondsSinceEpoch() -
                                                           m_windowStart.millisecondsSinceEpoch()))
            : activityPercent(total);
    // Consecutive windows meet exactly, so no moment is counted twice or lost.
    resetWindow(windowEnd);
    return sample;
}

std::int64_t InputMonitorService::activityPercent(std::int64_t total) {
    if (total <= 0)
        return 0;
    const double percent = std::clamp(static_cast<double>(total) / fullActivityEvents * 100.0, 0.0, 100.0);
    return static_cast<std::int64_t>(std::round(percent));
}

std::int64_t InputMonitorService::activeSharePercent(std::chrono::milliseconds active,
                                                     std::chrono::milliseconds window) {
    if (active.count() <= 0)
        return 0;
    // Active time in a window that has no length (the clock stood still or went back): all of it.
    if (window.count() <= 0)
        return 100;
    const double percent = std::clamp(
        static_cast<double>(active.count()) / static_cast<double>(window.count()) * 100.0, 0.0, 100.0);
    return static_cast<std::int64_t>(std::round(percent));
}

void InputMonitorService::listen() {
    auto *subscription = m_messenger.listen(QString::fromLatin1(channelName));
    subscription->setParent(this);
    m_subscription = subscription;
    connect(subscription, &EventSubscription::event, this, [this](const QVariant &event) { onEvent(event); });
    connect(subscription, &EventSubscription::error, this,
            [this, subscription](const QString &code, const QString &message, const QVariant &details) {
                if (!subscription->isActive()) {
                    // No host side for input: run without counts; samples carry zeros.
                    if (m_subscription == subscription)
                        forgetSubscription();
                    return;
                }
                // A passing fault of the host; the stream stays open and counting goes on.
                qCDebug(lcInputMonitor).noquote()
                    << QStringLiteral("input event stream error: ") +
                           QString::fromUtf8(PlatformException(code, message, details).what());
            });
    connect(subscription, &EventSubscription::done, this, [this, subscription] {
        // The stream ended; a later start() subscribes afresh.
        if (m_subscription == subscription)
            forgetSubscription();
    });
}

void InputMonitorService::forgetSubscription() {
    EventSubscription *subscription = m_subscription.data();
    if (!subscription)
        return;
    m_subscription = nullptr;
    disconnect(subscription, nullptr, this, nullptr);
    subscription->cancel();
    // Possibly inside one of its own signals; delete it once that has returned.
    subscription->deleteLater();
}

void InputMonitorService::onEvent(const QVariant &event) {
    if (event.typeId() != QMetaType::QVariantMap && event.typeId() != QMetaType::QVariantHash)
        return;
    const QVariantMap counts = event.toMap();
    const std::int64_t keys = countOf(counts.value(QStringLiteral("keyboardStrokes")));
    const std::int64_t clicks = countOf(counts.value(QStringLiteral("mouseClicks")));
    const std::int64_t scrolls = countOf(counts.value(QStringLiteral("mouseScrolls")));
    const std::int64_t movements = countOf(counts.value(QStringLiteral("mouseMovements")));
    m_keyboardStrokes = saturatingAdd(m_keyboardStrokes, keys);
    m_mouseClicks = saturatingAdd(m_mouseClicks, clicks);
    m_mouseScrolls = saturatingAdd(m_mouseScrolls, scrolls);
    m_mouseMovements = saturatingAdd(m_mouseMovements, movements);
    if (counts.contains(QStringLiteral("activeSeconds")))
        m_activeSeconds = saturatingAdd(m_activeSeconds.value_or(0),
                                        countOf(counts.value(QStringLiteral("activeSeconds"))));
    if (keys > 0 || clicks > 0 || scrolls > 0 || movements > 0)
        emit inputSeen();
}

void InputMonitorService::resetWindow(std::optional<DateTime> from) {
    m_windowStart = from.value_or(m_clock.now());
    m_keyboardStrokes = 0;
    m_mouseClicks = 0;
    m_mouseScrolls = 0;
    m_mouseMovements = 0;
    m_activeSeconds.reset();
}

} // namespace velmora
