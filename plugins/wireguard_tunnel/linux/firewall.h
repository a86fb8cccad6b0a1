#pragma once

// Leak protection while a full tunnel is up: an nftables table of our own (inet tolvanevpn),
// made and removed in one transaction each, touching no other table.

#include "wg_config.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvane::wg {

inline const QString kFirewallTable = QStringLiteral("tolvanevpn");

// The `nft -f -` text that replaces our table with the rules for `config` on `interfaceName`,
// or nothing for a split tunnel (its allowed IPs cover no default route: the rest goes
// outside by choice). The endpoints must already be addresses. `mark` is the firewall mark of
// the tunnel's own packets.
//   - a family whose default route the tunnel carries leaves only through the tunnel, to the
//     endpoint, or to the local networks (private ranges, link-local, multicast); IPv6 is held
//     to link-local and multicast also when the session carries no IPv6 route at all;
//   - DNS (TCP and UDP 53, DNS over TLS 853) goes only to the session's DNS servers, through the
//     tunnel, when the session names any; the machine's own loopback resolvers stay reachable.
std::optional<QByteArray> firewallRules(const Config& config, const QString& interfaceName,
                                        std::uint32_t mark);

// Removes our table if it is there, and nothing else.
QByteArray firewallRemoval();

// Puts the rules of firewallRules() in place: made fresh in one transaction when no table of
// ours is there, else replacing it in one; the error text when it was refused.
std::optional<QString> installFirewall(const QByteArray& rules);

// Runs an nftables script in one transaction, in this process (libnftables); the error text
// when it was refused.
std::optional<QString> runNftables(const QByteArray& script);

} // namespace tolvane::wg
