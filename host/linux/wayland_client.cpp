#include "linux/wayland_client.h"

#include "linux/host_log.h"

#include <QSocketNotifier>

#include <wayland-client.h>

#include <algorithm>

namespace velmora {

WaylandClient::WaylandClient(wl_display *display) : m_display(display) {
    m_registry = wl_display_get_registry(m_display);
    static const wl_registry_listener listener = {
        .global = &WaylandClient::onGlobal,
        .global_remove = &WaylandClient::onGlobalRemove,
    };
    wl_registry_add_listener(m_registry, &listener, this);
    m_notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

WaylandClient::~WaylandClient() {
    m_notifier.reset();
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    wl_display_disconnect(m_display);
}

std::shared_ptr<WaylandClient> WaylandClient::connect(const QByteArray &socket) {
    wl_display *display = wl_display_connect(socket.isEmpty() ? nullptr : socket.constData());
    if (!display)
        return nullptr;
    std::shared_ptr<WaylandClient> client(new WaylandClient(display));
    if (!client->roundtrip())
        return nullptr;
    return client;
}

bool WaylandClient::isBroken() const {
    return wl_display_get_error(m_display) != 0;
}

bool WaylandClient::offers(const char *interfaceName) const {
    return std::any_of(m_globals.cbegin(), m_globals.cend(),
                       [&](const Global &global) { return global.interface == interfaceName; });
}

void *WaylandClient::bind(const wl_interface *interface, uint32_t highestVersion) {
    for (const Global &global : std::as_const(m_globals)) {
        if (global.interface == interface->name) {
            const uint32_t version = std::min({global.version, highestVersion, uint32_t(interface->version)});
            return wl_registry_bind(m_registry, global.name, interface, version);
        }
    }
    return nullptr;
}

wl_seat *WaylandClient::seat() {
    if (!m_seat)
        m_seat = static_cast<wl_seat *>(bind(&wl_seat_interface, 1));
    return m_seat;
}

bool WaylandClient::roundtrip() {
    if (isBroken() || wl_display_roundtrip(m_display) < 0) {
        readEvents();
        return false;
    }
    return true;
}

void WaylandClient::flush() {
    if (!isBroken())
        wl_display_flush(m_display);
}

void WaylandClient::readEvents() {
    if (!isBroken()) {
        // Events another call (a roundtrip) has read already come first; then what the socket has.
        while (wl_display_prepare_read(m_display) != 0)
            wl_display_dispatch_pending(m_display);
        if (wl_display_read_events(m_display) == 0)
            wl_display_dispatch_pending(m_display);
        wl_display_flush(m_display);
    }
    if (isBroken() && !m_reportedBroken) {
        m_reportedBroken = true;
        m_notifier->setEnabled(false);
        hostLog(QStringLiteral("the connection to the Wayland compositor ended"));
        Q_EMIT broken();
    }
}

void WaylandClient::onGlobal(void *data, wl_registry *, uint32_t name, const char *interface,
                             uint32_t version) {
    static_cast<WaylandClient *>(data)->m_globals.append(Global{name, QByteArray(interface), version});
}

void WaylandClient::onGlobalRemove(void *data, wl_registry *, uint32_t name) {
    auto &globals = static_cast<WaylandClient *>(data)->m_globals;
    globals.removeIf([name](const Global &global) { return global.name == name; });
}

} // namespace velmora
