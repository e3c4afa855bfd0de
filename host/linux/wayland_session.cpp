#include "linux/wayland_session.h"

#include "linux/foreign_toplevel_watcher.h"
#include "linux/host_log.h"
#include "linux/wayland_client.h"

namespace velmora {

WaylandSession::WaylandSession(QByteArray socket) : m_socket(std::move(socket)) {}

WaylandSession::~WaylandSession() {
    m_toplevels.reset();
}

std::shared_ptr<WaylandClient> WaylandSession::client() {
    if (m_client && m_client->isBroken()) {
        m_toplevels.reset();
        m_client.reset();
    }
    if (!m_client) {
        m_client = WaylandClient::connect(m_socket);
        if (m_client)
            hostLog(QStringLiteral("connected to the Wayland compositor"));
    }
    return m_client;
}

ForeignToplevelWatcher *WaylandSession::toplevels() {
    const std::shared_ptr<WaylandClient> current = client();
    if (!current)
        return nullptr;
    if (!m_toplevels || m_toplevels->client() != current)
        m_toplevels = std::make_unique<ForeignToplevelWatcher>(current);
    return m_toplevels.get();
}

} // namespace velmora
