#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace velmora {

// The kind of graphical session the program runs in, decided once at start. It picks the channel
// handlers: a Wayland session is served through the compositor's and the portal's interfaces even
// when Xwayland offers an X display beside it, because that display sees only Xwayland's clients.
enum class DisplaySession { X11, Wayland, None };

// XDG_SESSION_TYPE says what the login manager started; where it is missing or says something
// else (a terminal session, a nested compositor), WAYLAND_DISPLAY and DISPLAY decide.
DisplaySession detectDisplaySession(const QProcessEnvironment &environment);

// "x11", "wayland" or "none", for the start-up log line.
QString displaySessionName(DisplaySession session);

} // namespace velmora
