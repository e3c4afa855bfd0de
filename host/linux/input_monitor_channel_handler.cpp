#include "linux/input_monitor_channel_handler.h"

#include "linux/host_log.h"

#include <QSocketNotifier>
#include <QVariantMap>

#include <xcb/xinput.h>

namespace velmora {

namespace {

// The X pointer's horizontal and vertical axes are always its first two valuators.
bool movesPointer(const xcb_input_raw_button_press_event_t *event) {
    if (event->valuators_len == 0)
        return false;
    const uint32_t *mask = xcb_input_raw_button_press_valuator_mask(event);
    return (mask[0] & 0x3u) != 0;
}

} // namespace

InputMonitorChannelHandler::InputMonitorChannelHandler() : InputMonitorChannelHandler(Options{}) {}

InputMonitorChannelHandler::InputMonitorChannelHandler(Options options)
    : m_connect(std::move(options.connect)), m_clock(std::move(options.clock)),
      m_flushTimer(std::move(options.flushTimer)) {
    if (!m_connect)
        m_connect = defaultXConnector();
    if (!m_clock)
        m_clock = [] {
            return std::chrono::steady_clock::now().time_since_epoch();
        };
    if (!m_flushTimer)
        m_flushTimer = std::make_unique<QtRepeatingTimer>();
}

InputMonitorChannelHandler::~InputMonitorChannelHandler() {
    stopWatching();
}

void InputMonitorChannelHandler::onListen(const QVariant &, const EventSink &events) {
    m_sink = events;
    startWatching();
    m_flushTimer->start(flushInterval, [this] { flush(); });
}

void InputMonitorChannelHandler::onCancel(const QVariant &) {
    m_flushTimer->stop();
    stopWatching();
    m_sink.reset();
    // The counters stay: what was counted goes out with the first send after the next listen.
}

void InputMonitorChannelHandler::flush() {
    if (!m_sink)
        return;
    // Lets counting begin within a second of the X server offering what it needs, without a new listen.
    if (!isWatching())
        startWatching();
    if (m_counts.isZero())
        return;
    const QVariantMap event{{QStringLiteral("keyboardStrokes"), m_counts.keyboardStrokes},
                            {QStringLiteral("mouseClicks"), m_counts.mouseClicks},
                            {QStringLiteral("mouseScrolls"), m_counts.mouseScrolls},
                            {QStringLiteral("mouseMovements"), m_counts.mouseMovements}};
    m_counts = Counts{};
    m_sink->success(event);
}

void InputMonitorChannelHandler::count(InputKind kind) {
    switch (kind) {
    case InputKind::KeyPress:
        ++m_counts.keyboardStrokes;
        break;
    case InputKind::Click:
        ++m_counts.mouseClicks;
        break;
    case InputKind::ScrollTick:
        ++m_counts.mouseScrolls;
        break;
    case InputKind::Movement: {
        // A moving pointer sends a stream of events; a steady movement counts every 0.25 s.
        const std::chrono::nanoseconds now = m_clock();
        if (!m_lastMovementAt || now - *m_lastMovementAt >= movementThrottle) {
            ++m_counts.mouseMovements;
            m_lastMovementAt = now;
        }
        break;
    }
    case InputKind::Ignored:
        break;
    }
}

InputMonitorChannelHandler::InputKind InputMonitorChannelHandler::classify(const xcb_generic_event_t *event,
                                                                           quint8 xinputOpcode) {
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC)
        return InputKind::Ignored;
    const auto *generic = reinterpret_cast<const xcb_ge_generic_event_t *>(event);
    if (generic->extension != xinputOpcode)
        return InputKind::Ignored;
    switch (generic->event_type) {
    case XCB_INPUT_RAW_KEY_PRESS:
        return InputKind::KeyPress;
    case XCB_INPUT_RAW_BUTTON_PRESS: {
        const auto *press = reinterpret_cast<const xcb_input_raw_button_press_event_t *>(event);
        switch (press->detail) {
        case 1: // left
        case 2: // middle
        case 3: // right
        case 8: // back
        case 9: // forward
            return InputKind::Click;
        case 4: // wheel up
        case 5: // wheel down
        case 6: // wheel left
        case 7: // wheel right
            return InputKind::ScrollTick;
        default:
            return InputKind::Ignored;
        }
    }
    case XCB_INPUT_RAW_MOTION:
        return movesPointer(reinterpret_cast<const xcb_input_raw_motion_event_t *>(event))
                   ? InputKind::Movement
                   : InputKind::Ignored;
    default:
        return InputKind::Ignored;
    }
}

void InputMonitorChannelHandler::startWatching() {
    if (isWatching())
        return;
    XConnection connection = m_connect();
    const std::optional<quint8> opcode = connection.xinput22Opcode();
    if (!opcode) {
        // No X server (a Wayland session), or one without XInput 2.2: nothing can be counted. The
        // flush retries every second while the application listens.
        hostLog(QStringLiteral("input tap not started — Accessibility not granted"));
        return;
    }
    struct {
        xcb_input_event_mask_t head;
        uint32_t mask;
    } selection{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                    XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
    xcb_connection_t *c = connection.get();
    XReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_input_xi_select_events_checked(c, connection.root(), 1, &selection.head)));
    if (error) {
        hostLog(QStringLiteral("failed to create input event tap"));
        return;
    }
    m_connection = std::move(connection);
    m_xinputOpcode = *opcode;
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    hostLog(QStringLiteral("input event tap started"));
    // Events that arrived while waiting for the selection's answer sit in xcb's queue already.
    readEvents();
}

void InputMonitorChannelHandler::stopWatching() {
    // The notifier stops before the connection whose socket it watches is closed; it is deleted
    // later because this may run inside its own signal. Closing the connection ends the selection
    // on the server.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    m_connection = XConnection();
}

void InputMonitorChannelHandler::readEvents() {
    xcb_connection_t *c = m_connection.get();
    if (!c)
        return;
    while (XReply<xcb_generic_event_t> event{xcb_poll_for_event(c)})
        count(classify(event.get(), m_xinputOpcode));
    if (xcb_connection_has_error(c)) {
        // The X server went away; the next flush tries to start again.
        stopWatching();
    }
}

} // namespace velmora
