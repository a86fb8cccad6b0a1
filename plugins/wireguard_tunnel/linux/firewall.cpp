#include "firewall.h"

#include <QStringList>

#include <nftables/libnftables.h>

using namespace Qt::StringLiterals;

namespace tolvane::wg {

namespace {

// Reached outside the tunnel as users expect: printers, the router's page, discovery.
const QStringList kLocal4{u"10.0.0.0/8"_s,     u"172.16.0.0/12"_s, u"192.168.0.0/16"_s,
                          u"169.254.0.0/16"_s, u"224.0.0.0/4"_s,   u"255.255.255.255"_s};
const QStringList kLocal6{u"fe80::/10"_s, u"ff00::/8"_s};

QByteArray set(const QStringList& elements) {
    return "{ " + elements.join(u", "_s).toLatin1() + " }";
}

// Every name and address here was checked for its form by the parser: no quote, space or
// separator can reach the text.
QByteArray header() {
    const QByteArray table = "inet " + kFirewallTable.toLatin1();
    // Adding first makes the delete valid when the table is not there; the three are one
    // transaction, so the old rules never give way to none.
    return "add table " + table + "\ndelete table " + table + '\n';
}

// A transaction that deletes a table makes the kernel wait for a grace period on every CPU
// (tens of milliseconds on a busy machine); one that only creates it does not.
QByteArray creation() {
    return "create table inet " + kFirewallTable.toLatin1() + '\n';
}

} // namespace

std::optional<QByteArray> firewallRules(const Config& config, const QString& interfaceName,
                                        std::uint32_t mark) {
    const bool full4 = config.routesAllV4();
    const bool full6 = config.routesAllV6();
    if (!full4 && !full6)
        return std::nullopt;
    bool anyV6Route = false;
    for (const Peer& peer : config.peers) {
        for (const IpPrefix& prefix : peer.allowedIps)
            anyV6Route = anyV6Route || prefix.v6;
    }
    const bool block4 = full4;
    const bool block6 = full6 || !anyV6Route;

    const QByteArray device = '"' + interfaceName.toLatin1() + '"';
    QByteArray rules = header() + "table inet " + kFirewallTable.toLatin1() +
                       " {\n"
                       "    chain output {\n"
                       "        type filter hook output priority filter; policy accept;\n"
                       "        oifname \"lo\" accept\n"
                       "        meta mark " +
                       QByteArray::number(mark) + " accept\n";
    for (const Peer& peer : config.peers) {
        const bool v6 = peer.endpointHost.contains(u':');
        rules += QByteArray("        ") + (v6 ? "ip6" : "ip") + " daddr " +
                 peer.endpointHost.toLatin1() + " udp dport " +
                 QByteArray::number(peer.endpointPort) + " accept\n";
    }
    if (!config.dns.isEmpty()) {
        QStringList dns4;
        QStringList dns6;
        for (const QString& server : config.dns)
            (server.contains(u':') ? dns6 : dns4) << server;
        const QByteArray dnsPorts = " meta l4proto { tcp, udp } th dport { 53, 853 }";
        if (!dns4.isEmpty())
            rules +=
                "        oifname " + device + " ip daddr " + set(dns4) + dnsPorts + " accept\n";
        if (!dns6.isEmpty())
            rules +=
                "        oifname " + device + " ip6 daddr " + set(dns6) + dnsPorts + " accept\n";
        rules += "       " + dnsPorts + " drop\n";
    }
    rules += "        oifname " + device + " accept\n";
    if (block4)
        rules += "        ip daddr " + set(kLocal4) + " accept\n        meta nfproto ipv4 drop\n";
    if (block6)
        rules += "        ip6 daddr " + set(kLocal6) + " accept\n        meta nfproto ipv6 drop\n";
    rules += "    }\n}\n";
    return rules;
}

QByteArray firewallRemoval() {
    return header();
}

std::optional<QString> installFirewall(const QByteArray& rules) {
    const QByteArray replacing = header();
    if (rules.startsWith(replacing)) {
        // Fails as a whole, changing nothing, when the table is there already.
        if (!runNftables(creation() + rules.mid(replacing.size())))
            return std::nullopt;
    }
    return runNftables(rules);
}

std::optional<QString> runNftables(const QByteArray& script) {
    nft_ctx* context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (!context)
        return u"no nftables context"_s;
    nft_ctx_buffer_output(context);
    nft_ctx_buffer_error(context);
    const int result = nft_run_cmd_from_buffer(context, script.constData());
    std::optional<QString> failure;
    if (result != 0) {
        const char* text = nft_ctx_get_error_buffer(context);
        failure = QString::fromUtf8(text ? text : "refused").simplified().left(300);
    }
    nft_ctx_free(context);
    return failure;
}

} // namespace tolvane::wg
