#pragma once

#include "linux/system_channel_handler.h"
#include "platform/messenger.h"

#include <QString>

#include <memory>
#include <optional>

namespace velmora {

class GnomeShellActiveWindow;
class KWinActiveWindow;
class WaylandSession;

// The host side of "com.velmora.system" in a Wayland session. An Xwayland window that has the
// focus is named as on X11 (its WM_CLASS class name, through Xwayland's display); otherwise the
// compositor's window list names the focused window's app_id (wlroots compositors), or a KWin
// script reports the focused window's class (KDE Plasma), or the package's GNOME Shell extension
// names the focused window's application (GNOME, once the user enabled it). Elsewhere the answer
// is nothing, and the log says why once.
class WaylandSystemChannelHandler : public std::enable_shared_from_this<WaylandSystemChannelHandler> {
public:
    struct Options {
        WaylandSession *session = nullptr;
        // Xwayland's display when there is one; its connector may give an unusable connection.
        std::shared_ptr<SystemChannelHandler> xwayland;
        // KDE Plasma's window manager, taken where it is on the bus.
        std::shared_ptr<KWinActiveWindow> kwin;
        // GNOME Shell, through the package's extension, taken where it is on the bus.
        std::shared_ptr<GnomeShellActiveWindow> gnomeShell;
    };

    explicit WaylandSystemChannelHandler(Options options);

    static std::shared_ptr<WaylandSystemChannelHandler>
    registerWith(Messenger &messenger, std::shared_ptr<WaylandSystemChannelHandler> handler);

    void handle(const MethodCall &call, const MethodResult &result);
    std::optional<QString> activeApp();
    // What the user can turn on so that the active application becomes known, answered once the
    // way to it has been tried: on GNOME without the package's extension, a map naming it
    // ("advice": "enableGnomeShellExtension", "extension": its uuid); otherwise nothing. Asked
    // before the bus said whether the Shell is there, it answers once the bus has.
    void adviseOnActiveApp(const MethodResult &result);

private:
    Options m_options;
    bool m_toldNoWindowList = false;
    bool m_triedKWin = false;
    bool m_triedGnomeShell = false;
};

} // namespace velmora
