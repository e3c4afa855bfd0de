// Asks an X11 client to close one of its windows the way a window manager's close button does:
// a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
#include "linux/x_connection.h"

#include <cstdio>
#include <cstdlib>

using velmora::XConnection;
using velmora::XReply;

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: close_window WINDOW_ID\n");
        return 2;
    }
    const auto window = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
    const XConnection x = XConnection::open();
    if (!x.isUsable()) {
        std::fprintf(stderr, "cannot reach the X server\n");
        return 1;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom("WM_PROTOCOLS");
    event.data.data32[0] = x.atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, and waited for: a server may drop what a client sent just before it went away.
    const XReply<xcb_generic_error_t> error(
        xcb_request_check(x.get(), xcb_send_event_checked(x.get(), 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char *>(&event))));
    if (error) {
        std::fprintf(stderr, "the X server refused the message (error %d)\n", error->error_code);
        return 1;
    }
    return 0;
}
