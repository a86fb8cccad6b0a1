#pragma once

// The kernel's routing interface (rtnetlink), asked directly: what a tunnel start needs of links,
// addresses, routes and policy rules, without starting `ip` for each. Every request waits for
// the kernel's acknowledgement, which comes at once.

#include "wg_config.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

struct mnl_socket;

namespace tolvane::wg {

// A refused request: `error` is the errno the kernel answered with.
class NetlinkError : public std::runtime_error {
public:
    NetlinkError(int error, const std::string& what)
        : std::runtime_error(what)
        , m_error(error) {}
    int error() const noexcept { return m_error; }

private:
    int m_error;
};

class RouteNetlink {
public:
    RouteNetlink(); // throws NetlinkError when the socket cannot be had
    ~RouteNetlink();
    RouteNetlink(const RouteNetlink&) = delete;
    RouteNetlink& operator=(const RouteNetlink&) = delete;

    // `ip link set [mtu M] up dev INDEX`
    void setLinkUp(unsigned index, std::optional<int> mtu);
    // `ip address add PREFIX dev INDEX`
    void addAddress(unsigned index, const IpPrefix& prefix);
    // `ip route add PREFIX dev INDEX [table T]`
    void addRoute(unsigned index, const IpPrefix& prefix, std::optional<std::uint32_t> table);
    // `ip rule add pref P not fwmark M table T`
    void addUnmarkedToTableRule(bool v6, std::uint32_t priority, std::uint32_t mark,
                                std::uint32_t table);
    // `ip rule add pref P table main suppress_prefixlength 0`
    void addSuppressDefaultRule(bool v6, std::uint32_t priority);

private:
    void request(void* message, const char* what);

    mnl_socket* m_socket = nullptr;
    unsigned m_portId = 0;
    unsigned m_sequence = 0;
};

} // namespace tolvane::wg
