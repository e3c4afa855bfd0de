#pragma once

#include "linux/x_connection.h"
#include "platform/messenger.h"

#include <QStringList>

#include <memory>

namespace velmora {

// The host side of "com.velmora.permissions". X11 has no privacy prompts, so each permission is
// what the session really allows: screen capture when the server hands out a root-window image,
// input monitoring ("Accessibility") when it offers XInput 2.2, and browser automation when one
// of the supported browsers is installed. Answers are "granted", "denied" or "notDetermined",
// always delivered after the call has returned. A refused request tells the user, in the log,
// what to do instead of opening a settings page (there is none for these on Linux).
class PermissionChannelHandler {
public:
    static constexpr const char *channelName = "com.velmora.permissions";

    struct Options {
        XConnector connect = defaultXConnector();
        // Where browsers are looked for; empty for the directories of $PATH.
        QStringList browserSearchPaths;
    };

    PermissionChannelHandler() = default;
    explicit PermissionChannelHandler(Options options) : m_options(std::move(options)) {}

    static std::shared_ptr<PermissionChannelHandler>
    registerWith(Messenger &messenger, std::shared_ptr<PermissionChannelHandler> handler = {});

    void handle(const MethodCall &call, const MethodResult &result) const;

    // The programs looked for: Google Chrome and Firefox (Safari has no Linux build).
    static const QStringList &browserExecutables();

private:
    QString screenCapture() const;
    QString inputMonitoring() const;
    QString automation() const;

    Options m_options;
};

} // namespace velmora
