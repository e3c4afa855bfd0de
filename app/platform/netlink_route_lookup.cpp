#include "platform/netlink_route_lookup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace velmora {
namespace {

using Answer = NetlinkRouteLookup::Answer;

// Closes the socket however the lookup ends.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

Answer answerOf(const char *buffer, std::size_t size, unsigned sequence) {
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header;
        std::memcpy(&header, buffer + offset, sizeof header);
        if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > size)
            break;
        const char *payload = buffer + offset + NLMSG_HDRLEN;
        const std::size_t payloadSize = header.nlmsg_len - NLMSG_HDRLEN;
        if (header.nlmsg_seq == sequence) {
            if (header.nlmsg_type == NLMSG_ERROR && payloadSize >= sizeof(nlmsgerr)) {
                nlmsgerr error;
                std::memcpy(&error, payload, sizeof error);
                // Unreachable, prohibited and black-hole routes, and no route at all, come back
                // as errors: each is no way to the server.
                return {error.error == 0 ? Answer::Kind::unknown : Answer::Kind::noRoute, 0};
            }
            if (header.nlmsg_type == RTM_NEWROUTE && payloadSize >= sizeof(rtmsg)) {
                rtmsg route;
                std::memcpy(&route, payload, sizeof route);
                if (route.rtm_type != RTN_UNICAST && route.rtm_type != RTN_LOCAL)
                    return {Answer::Kind::noRoute, 0};
                std::size_t at = NLMSG_ALIGN(sizeof(rtmsg));
                while (at + sizeof(rtattr) <= payloadSize) {
                    rtattr attribute;
                    std::memcpy(&attribute, payload + at, sizeof attribute);
                    if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > payloadSize)
                        break;
                    if (attribute.rta_type == RTA_OIF && attribute.rta_len >= RTA_LENGTH(sizeof(int))) {
                        int index = 0;
                        std::memcpy(&index, payload + at + RTA_LENGTH(0), sizeof index);
                        return {Answer::Kind::routed, index};
                    }
                    at += RTA_ALIGN(attribute.rta_len);
                }
                return {Answer::Kind::noRoute, 0};
            }
        }
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return {Answer::Kind::unknown, 0};
}

} // namespace

NetlinkRouteLookup::Answer NetlinkRouteLookup::to(const QHostAddress &destination) {
    const bool ipv4 = destination.protocol() == QAbstractSocket::IPv4Protocol;
    if (!ipv4 && destination.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    Socket socket;
    socket.fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket.fd < 0)
        return {};
    // The kernel answers at once; the bound only keeps a broken netlink from holding the caller.
    const timeval bound{1, 0};
    ::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);

    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[RTA_SPACE(16)];
    } request{};
    const std::size_t addressSize = ipv4 ? 4 : 16;
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(addressSize);
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    constexpr unsigned sequence = 1;
    request.header.nlmsg_seq = sequence;
    request.route.rtm_family = ipv4 ? AF_INET : AF_INET6;
    request.route.rtm_dst_len = ipv4 ? 32 : 128;
    rtattr attribute{};
    attribute.rta_len = RTA_LENGTH(addressSize);
    attribute.rta_type = RTA_DST;
    std::memcpy(request.attributes, &attribute, sizeof attribute);
    if (ipv4) {
        const quint32 address = htonl(destination.toIPv4Address());
        std::memcpy(request.attributes + RTA_LENGTH(0), &address, addressSize);
    } else {
        const Q_IPV6ADDR address = destination.toIPv6Address();
        std::memcpy(request.attributes + RTA_LENGTH(0), address.c, addressSize);
    }

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(socket.fd, &request, request.header.nlmsg_len, 0,
                 reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        return {};
    char buffer[8192];
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(socket.fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        // Only the kernel's word counts.
        if (sender.nl_pid != 0)
            continue;
        return answerOf(buffer, std::size_t(n), sequence);
    }
}

} // namespace velmora
