#pragma once

#include <functional>
#include <memory>

#include "velmora_app_export.h"

class QSocketNotifier;

namespace velmora {

// The kernel's own announcements of link, address, route and routing-rule changes, heard on a netlink socket
// of this object's own (rtnetlink multicast groups). Only a trigger: what the machine has is read
// elsewhere. Works with any event loop, as the socket is watched by a QSocketNotifier.
class VELMORA_APP_EXPORT NetlinkRouteWatch {
public:
    // Nothing when the socket cannot be made or joined to the groups (no netlink in a sandbox).
    // `onChange` runs at most once per batch of announcements read together.
    static std::unique_ptr<NetlinkRouteWatch> start(std::function<void()> onChange);
    ~NetlinkRouteWatch();
    NetlinkRouteWatch(const NetlinkRouteWatch &) = delete;
    NetlinkRouteWatch &operator=(const NetlinkRouteWatch &) = delete;

    // The socket's netlink port id, which the kernel gave it.
    unsigned portId() const { return m_portId; }

private:
    NetlinkRouteWatch() = default;
    void drain();

    int m_fd = -1;
    unsigned m_portId = 0;
    std::function<void()> m_onChange;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace velmora
