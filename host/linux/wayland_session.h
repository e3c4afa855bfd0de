#pragma once

#include <QByteArray>

#include <memory>

namespace velmora {

class ForeignToplevelWatcher;
class WaylandClient;

// The host's connection to the Wayland compositor, made when first needed and made again after
// the compositor went away (a crash, a restart of the shell), so that the handlers need not care.
class WaylandSession {
public:
    // An empty socket means $WAYLAND_DISPLAY.
    explicit WaylandSession(QByteArray socket = {});
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    // A working connection, or nullptr when no compositor answers now.
    std::shared_ptr<WaylandClient> client();
    // The window list of the current connection; nullptr without a connection.
    ForeignToplevelWatcher *toplevels();

private:
    QByteArray m_socket;
    std::shared_ptr<WaylandClient> m_client;
    std::unique_ptr<ForeignToplevelWatcher> m_toplevels;
};

} // namespace velmora
