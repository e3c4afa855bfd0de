#pragma once

// Helpers for the host tests, which run against the test session's X server (Xvfb).

#include "linux/x_connection.h"
#include "platform/messenger.h"

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QRect>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>

// Waits until the server has handled every request sent so far on this connection.
inline void syncX(const velmora::XConnection &x) {
    velmora::XReply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

// A mapped top-level window that no window manager moves, filled with one colour.
inline xcb_window_t createWindow(const velmora::XConnection &x, const QRect &area, quint32 rgb = 0x808080) {
    const xcb_window_t window = xcb_generate_id(x.get());
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(x.get(), XCB_COPY_FROM_PARENT, window, x.root(), static_cast<int16_t>(area.x()),
                      static_cast<int16_t>(area.y()), static_cast<uint16_t>(area.width()),
                      static_cast<uint16_t>(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      x.screen()->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(x.get(), window);
    const uint32_t stackAbove[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, stackAbove);
    syncX(x);
    return window;
}

inline void setWmClass(const velmora::XConnection &x, xcb_window_t window, const QByteArray &value) {
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(value.size()), value.constData());
    syncX(x);
}

// Runs xdotool and waits for it; true when it succeeded.
inline bool xdotool(const QStringList &arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        qWarning().noquote() << "xdotool" << arguments.join(QLatin1Char(' '))
                             << "failed:" << process.readAllStandardError();
        return false;
    }
    return true;
}

// One method call through the messenger, answered from the event loop. The wait runs an event
// loop, as the host's own does: one that polls (QTest::qWaitFor naps 10 ms between its turns)
// answers the compositor and PipeWire late at every step, which the host never does.
inline velmora::ChannelResponse callChannel(velmora::Messenger &messenger, const QString &channel,
                                            const QString &method, const QVariant &arguments = {}) {
    struct Answer {
        velmora::ChannelResponse response;
        bool answered = false;
        QEventLoop loop;
    };
    auto answer = std::make_shared<Answer>();
    messenger.invokeMethod(channel, method, arguments, [answer](const velmora::ChannelResponse &r) {
        answer->response = r;
        answer->answered = true;
        answer->loop.quit();
    });
    if (!answer->answered) {
        QTimer::singleShot(20000, &answer->loop, &QEventLoop::quit);
        answer->loop.exec();
    }
    if (!answer->answered)
        qWarning() << "no answer to" << method << "on" << channel;
    return answer->response;
}
