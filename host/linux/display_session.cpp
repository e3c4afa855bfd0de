#include "linux/display_session.h"

namespace velmora {

DisplaySession detectDisplaySession(const QProcessEnvironment &environment) {
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    const bool hasWayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    const bool hasX = !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    if (type == QLatin1String("wayland"))
        return DisplaySession::Wayland;
    if (type == QLatin1String("x11") && hasX)
        return DisplaySession::X11;
    if (hasWayland)
        return DisplaySession::Wayland;
    if (hasX)
        return DisplaySession::X11;
    return DisplaySession::None;
}

QString displaySessionName(DisplaySession session) {
    switch (session) {
    case DisplaySession::X11:
        return QStringLiteral("x11");
    case DisplaySession::Wayland:
        return QStringLiteral("wayland");
    case DisplaySession::None:
        break;
    }
    return QStringLiteral("none");
}

} // namespace velmora
