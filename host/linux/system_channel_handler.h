#pragma once

#include "linux/x_connection.h"
#include "platform/messenger.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora {

// The host side of "com.velmora.system": "getActiveApp" answers the name of the application the
// user works in: the WM_CLASS class name of the window the window manager reports active
// (_NET_ACTIVE_WINDOW), or of the window holding the input focus when no window manager says.
// Nothing when there is no such window or it carries no name.
class SystemChannelHandler {
public:
    static constexpr const char *channelName = "com.velmora.system";

    struct Options {
        XConnector connect = defaultXConnector();
    };

    SystemChannelHandler() = default;
    explicit SystemChannelHandler(Options options) : m_options(std::move(options)) {}

    static std::shared_ptr<SystemChannelHandler>
    registerWith(Messenger &messenger, std::shared_ptr<SystemChannelHandler> handler = {});

    void handle(const MethodCall &call, const MethodResult &result);

    std::optional<QString> activeApp();

private:
    const XConnection *connection();
    xcb_window_t activeWindow(const XConnection &x);
    std::optional<QString> className(const XConnection &x, xcb_window_t window);

    Options m_options;
    // Kept between calls and opened again when the server has dropped it.
    XConnection m_connection;
    xcb_atom_t m_netActiveWindow = XCB_ATOM_NONE;
};

} // namespace velmora
