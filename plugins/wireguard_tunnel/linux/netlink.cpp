#include "netlink.h"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace tolvane::wg {

namespace {

// Room for any one request here and its acknowledgement.
constexpr size_t kBufferSize = 8192;

struct Address {
    int family = AF_INET;
    unsigned char bytes[16] = {};
    size_t size = 4;
};

Address parseAddress(const IpPrefix& prefix) {
    Address address;
    address.family = prefix.v6 ? AF_INET6 : AF_INET;
    address.size = prefix.v6 ? 16 : 4;
    const QByteArray text = prefix.address.toLatin1();
    if (::inet_pton(address.family, text.constData(), address.bytes) != 1)
        throw NetlinkError(EINVAL, "not an address: " + text.toStdString());
    return address;
}

nlmsghdr* header(std::vector<char>& buffer, std::uint16_t type, std::uint16_t flags) {
    buffer.assign(kBufferSize, 0);
    nlmsghdr* message = mnl_nlmsg_put_header(buffer.data());
    message->nlmsg_type = type;
    message->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | flags;
    return message;
}

} // namespace

RouteNetlink::RouteNetlink() {
    m_socket = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
    if (!m_socket || mnl_socket_bind(m_socket, 0, MNL_SOCKET_AUTOPID) < 0) {
        const int error = errno;
        if (m_socket)
            mnl_socket_close(m_socket);
        m_socket = nullptr;
        throw NetlinkError(error, std::string("netlink socket: ") + std::strerror(error));
    }
    m_portId = mnl_socket_get_portid(m_socket);
    m_sequence = unsigned(std::time(nullptr));
}

RouteNetlink::~RouteNetlink() {
    if (m_socket)
        mnl_socket_close(m_socket);
}

void RouteNetlink::request(void* buffer, const char* what) {
    auto* message = static_cast<nlmsghdr*>(buffer);
    message->nlmsg_seq = ++m_sequence;
    if (mnl_socket_sendto(m_socket, message, message->nlmsg_len) < 0) {
        const int error = errno;
        throw NetlinkError(error, std::string(what) + ": " + std::strerror(error));
    }
    char answer[kBufferSize];
    for (;;) {
        const ssize_t length = mnl_socket_recvfrom(m_socket, answer, sizeof answer);
        if (length < 0) {
            const int error = errno;
            if (error == EINTR)
                continue;
            throw NetlinkError(error, std::string(what) + ": " + std::strerror(error));
        }
        const int result =
            mnl_cb_run(answer, size_t(length), m_sequence, m_portId, nullptr, nullptr);
        if (result == MNL_CB_STOP)
            return;
        if (result < 0) {
            const int error = errno;
            throw NetlinkError(error, std::string(what) + ": " + std::strerror(error));
        }
    }
}

void RouteNetlink::setLinkUp(unsigned index, std::optional<int> mtu) {
    std::vector<char> buffer;
    nlmsghdr* message = header(buffer, RTM_NEWLINK, 0);
    auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifinfomsg)));
    info->ifi_family = AF_UNSPEC;
    info->ifi_index = int(index);
    info->ifi_flags = IFF_UP;
    info->ifi_change = IFF_UP;
    if (mtu)
        mnl_attr_put_u32(message, IFLA_MTU, std::uint32_t(*mtu));
    request(buffer.data(), "setting the link up");
}

void RouteNetlink::addAddress(unsigned index, const IpPrefix& prefix) {
    const Address address = parseAddress(prefix);
    std::vector<char> buffer;
    nlmsghdr* message = header(buffer, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(ifaddrmsg)));
    info->ifa_family = std::uint8_t(address.family);
    info->ifa_prefixlen = std::uint8_t(prefix.length);
    info->ifa_scope = RT_SCOPE_UNIVERSE;
    info->ifa_index = index;
    mnl_attr_put(message, IFA_LOCAL, address.size, address.bytes);
    mnl_attr_put(message, IFA_ADDRESS, address.size, address.bytes);
    request(buffer.data(), "adding an address");
}

void RouteNetlink::addRoute(unsigned index, const IpPrefix& prefix,
                            std::optional<std::uint32_t> table) {
    const Address address = parseAddress(prefix);
    std::vector<char> buffer;
    nlmsghdr* message = header(buffer, RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(message, sizeof(rtmsg)));
    route->rtm_family = std::uint8_t(address.family);
    route->rtm_dst_len = std::uint8_t(prefix.length);
    route->rtm_table = table ? RT_TABLE_UNSPEC : RT_TABLE_MAIN;
    route->rtm_protocol = RTPROT_BOOT;
    // A route through a device without a gateway: on the link for IPv4, as `ip` makes it.
    route->rtm_scope = prefix.v6 ? RT_SCOPE_UNIVERSE : RT_SCOPE_LINK;
    route->rtm_type = RTN_UNICAST;
    if (prefix.length > 0)
        mnl_attr_put(message, RTA_DST, address.size, address.bytes);
    mnl_attr_put_u32(message, RTA_OIF, index);
    if (table)
        mnl_attr_put_u32(message, RTA_TABLE, *table);
    request(buffer.data(), "adding a route");
}

void RouteNetlink::addUnmarkedToTableRule(bool v6, std::uint32_t priority, std::uint32_t mark,
                                          std::uint32_t table) {
    std::vector<char> buffer;
    nlmsghdr* message = header(buffer, RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL);
    auto* rule =
        static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(message, sizeof(fib_rule_hdr)));
    rule->family = v6 ? AF_INET6 : AF_INET;
    rule->action = FR_ACT_TO_TBL;
    rule->flags = FIB_RULE_INVERT;
    rule->table = RT_TABLE_UNSPEC;
    mnl_attr_put_u32(message, FRA_PRIORITY, priority);
    mnl_attr_put_u32(message, FRA_FWMARK, mark);
    mnl_attr_put_u32(message, FRA_FWMASK, 0xffffffffU);
    mnl_attr_put_u32(message, FRA_TABLE, table);
    request(buffer.data(), "adding a policy rule");
}

void RouteNetlink::addSuppressDefaultRule(bool v6, std::uint32_t priority) {
    std::vector<char> buffer;
    nlmsghdr* message = header(buffer, RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL);
    auto* rule =
        static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(message, sizeof(fib_rule_hdr)));
    rule->family = v6 ? AF_INET6 : AF_INET;
    rule->action = FR_ACT_TO_TBL;
    rule->table = RT_TABLE_MAIN;
    mnl_attr_put_u32(message, FRA_PRIORITY, priority);
    mnl_attr_put_u32(message, FRA_SUPPRESS_PREFIXLEN, 0);
    mnl_attr_put_u32(message, FRA_TABLE, RT_TABLE_MAIN);
    request(buffer.data(), "adding a policy rule");
}

} // namespace tolvane::wg
