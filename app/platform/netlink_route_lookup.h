#pragma once

#include <QHostAddress>

#include "velmora_app_export.h"

namespace velmora {

// Asks the kernel which way a packet to an address would leave (rtnetlink RTM_GETROUTE), as
// `ip route get` does: the answer follows policy rules and every table, so a server reached over
// a LAN route without a gateway, or through a default route kept in another table, is found.
class VELMORA_APP_EXPORT NetlinkRouteLookup {
public:
    struct Answer {
        enum class Kind {
            routed,  // leaves through `interfaceIndex` (the loopback one for this machine's own address)
            noRoute, // the kernel has no usable route (none, unreachable, prohibited, black hole)
            unknown, // the kernel could not be asked (no netlink here)
        };
        Kind kind = Kind::unknown;
        int interfaceIndex = 0;
    };

    static Answer to(const QHostAddress &destination);
};

} // namespace velmora
