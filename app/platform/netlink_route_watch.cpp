#include "platform/netlink_route_watch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora {
namespace {
bool relevant(unsigned short type) {
    switch (type) {
    case RTM_NEWLINK:
    case RTM_DELLINK:
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWROUTE:
    case RTM_DELROUTE:
    case RTM_NEWRULE:
    case RTM_DELRULE:
        return true;
    default:
        return false;
    }
}
} // namespace

std::unique_ptr<NetlinkRouteWatch> NetlinkRouteWatch::start(std::function<void()> onChange) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return nullptr;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Port 0: the kernel picks a free one.
    // Routing rules too: with policy routing, a rule decides which table the server's route is in.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                      RTMGRP_IPV6_ROUTE | (1u << (RTNLGRP_IPV4_RULE - 1)) | (1u << (RTNLGRP_IPV6_RULE - 1));
    socklen_t length = sizeof local;
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<NetlinkRouteWatch> watch(new NetlinkRouteWatch());
    watch->m_fd = fd;
    watch->m_portId = local.nl_pid;
    watch->m_onChange = std::move(onChange);
    watch->m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(watch->m_notifier.get(), &QSocketNotifier::activated, watch->m_notifier.get(),
                     [raw = watch.get()] { raw->drain(); });
    return watch;
}

NetlinkRouteWatch::~NetlinkRouteWatch() {
    m_notifier.reset(); // before the descriptor it watches goes
    if (m_fd >= 0)
        ::close(m_fd);
}

void NetlinkRouteWatch::drain() {
    // Everything that is queued now, so that a burst (an interface coming up brings its link,
    // addresses and routes at once) makes one report, not one per message.
    char buffer[16384];
    bool changed = false;
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n =
            ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The kernel dropped announcements as the queue was full: something changed, and
            // what is lost is read anew from the machine anyway.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break; // EAGAIN: the queue is empty
        }
        // Any process may send to a netlink port; only the kernel's word counts.
        if (senderLength != sizeof sender || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
            continue;
        // One datagram may carry several messages, each aligned to four bytes.
        std::size_t offset = 0;
        while (offset + sizeof(nlmsghdr) <= std::size_t(n)) {
            nlmsghdr header;
            std::memcpy(&header, buffer + offset, sizeof header);
            if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > std::size_t(n))
                break;
            if (relevant(header.nlmsg_type))
                changed = true;
            offset += NLMSG_ALIGN(header.nlmsg_len);
        }
    }
    if (changed && m_onChange)
        m_onChange();
}

} // namespace velmora
