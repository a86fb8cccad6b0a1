#include "link_monitor.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tolvane::wg {

LinkMonitor::LinkMonitor(QString interfaceName, QObject* parent)
    : QObject(parent)
    , m_interfaceName(std::move(interfaceName)) {
    m_fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_fd < 0)
        return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK;
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &LinkMonitor::readMessages);
}

LinkMonitor::~LinkMonitor() {
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void LinkMonitor::readMessages() {
    alignas(nlmsghdr) char buffer[16384];
    bool relevant = false;
    for (;;) {
        const ssize_t length = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (length < 0) {
            // A lost notification (ENOBUFS) means the state must be read again anyway.
            if (errno == ENOBUFS)
                relevant = true;
            if (errno == EINTR)
                continue;
            break;
        }
        if (length == 0)
            break;
        int remaining = int(length);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, remaining);
             header = NLMSG_NEXT(header, remaining)) {
            if (header->nlmsg_type != RTM_NEWLINK && header->nlmsg_type != RTM_DELLINK)
                continue;
            auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(header));
            int attributesLength = int(IFLA_PAYLOAD(header));
            for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, attributesLength);
                 attribute = RTA_NEXT(attribute, attributesLength)) {
                if (attribute->rta_type != IFLA_IFNAME)
                    continue;
                const char* name = static_cast<const char*>(RTA_DATA(attribute));
                const auto size = ::strnlen(name, RTA_PAYLOAD(attribute));
                if (QString::fromLatin1(name, qsizetype(size)) == m_interfaceName)
                    relevant = true;
            }
        }
    }
    if (relevant)
        Q_EMIT linkChanged();
}

} // namespace tolvane::wg
