#pragma once

#include "linux/screen_capture_consent.h"
#include "linux/x_connection.h"
#include "platform/messenger.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace velmora {

// The host side of "com.velmora.permissions". X11 has no privacy prompts, so each permission is
// what the session really allows: screen capture when the server hands out a root-window image,
// input monitoring ("Accessibility") when it offers XInput 2.2, and browser automation when one
// of the supported browsers is installed. In a Wayland session screen capture is the desktop
// portal's consent (asked for on a request) and "Accessibility" is granted when the desktop reports
// idle times, the only measure of activity it gives. Answers are "granted", "denied" or "notDetermined",
// always delivered after the call has returned. A refused request tells the user, in the log,
// what to do instead of opening a settings page (there is none for these on Linux).
class PermissionChannelHandler {
public:
    static constexpr const char *channelName = "com.velmora.permissions";

    struct Options {
        XConnector connect = defaultXConnector();
        // Where browsers are looked for; empty for the directories of $PATH.
        QStringList browserSearchPaths;
        // A Wayland session: the portal's consent and whether an idle source exists answer.
        bool wayland = false;
        std::shared_ptr<ScreenCaptureConsent> screenCaptureConsent;
        // Hands whether the compositor offers an idle source to its argument, once that is known:
        // at start-up the bus's word on GNOME's idle monitor can still be on its way.
        std::function<void(std::function<void(bool)>)> idleSourceExists;
        // The desktop's name(s), as in $XDG_CURRENT_DESKTOP, for advice that fits it.
        QString currentDesktop;
    };

    PermissionChannelHandler() = default;
    explicit PermissionChannelHandler(Options options) : m_options(std::move(options)) {}

    static std::shared_ptr<PermissionChannelHandler>
    registerWith(Messenger &messenger, std::shared_ptr<PermissionChannelHandler> handler = {});

    void handle(const MethodCall &call, const MethodResult &result) const;

    // What the user can do on this desktop when screen capture or input monitoring is refused.
    static QString screenCaptureAdvice(bool wayland, const QString &currentDesktop);
    static QString inputMonitoringAdvice(bool wayland, const QString &currentDesktop);

    // The programs looked for: Google Chrome and Firefox (Safari has no Linux build).
    static const QStringList &browserExecutables();

private:
    bool isWayland() const { return m_options.wayland; }
    QString screenCapture() const;
    // Hands the input-monitoring answer to `then`, now or once the idle source is known.
    void inputMonitoring(std::function<void(const QString &)> then) const;
    QString automation() const;

    Options m_options;
};

} // namespace velmora
