#pragma once

#include "stage_tracker.h"

#include "tolvane/platform/wireguard_tunnel.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tolvane::wg {

class LinkMonitor;
class RouteNetlink;
struct Config;

// How the tunnel's DNS servers are set.
enum class DnsMethod {
    Auto,       // systemd-resolved when resolv.conf is its stub, else rewrite resolv.conf
    ResolvConf, // always rewrite resolv.conf (a network namespace shares resolved with the host)
};

// A userspace WireGuard tunnel: wireguard-go for the device (it daemonises, so the tunnel
// outlives this process), its UAPI socket for keys and peers, `ip` for addresses, routes and
// policy rules, and resolv.conf or systemd-resolved for DNS.
class LinuxWireGuardTunnel : public platform::WireGuardTunnel {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds connectingPoll{50};
        std::chrono::milliseconds connectedPoll{2000};
        // The fast poll ends after this long without a handshake (say, a client killed
        // mid-connect left the tunnel behind); the slow one carries on.
        std::chrono::milliseconds connectingPollLimit{30000};
        QString stateDirectory;  // survives the client process; default /run/tolvanevpn
        QString backupDirectory; // survives a reboot; default /var/lib/tolvanevpn
        QString resolvConf;      // default /etc/resolv.conf
        DnsMethod dnsMethod = DnsMethod::Auto;
    };

    explicit LinuxWireGuardTunnel(QObject* parent = nullptr);
    LinuxWireGuardTunnel(Options options, QObject* parent = nullptr);
    ~LinuxWireGuardTunnel() override;

    QCoro::Task<void> initialize(QString localizedDescription, QString win32ServiceName) override;
    QCoro::Task<void> start(QString serverAddress, QString wgQuickConfig,
                            QString providerBundleIdentifier) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<QString> stageQuery() override;
    QCoro::Task<std::optional<platform::TrafficCounters>> trafficCounters() override;

    QString interfaceName() const { return m_interface; }

    // The routing table and firewall mark of a full tunnel: our own, not wg-quick's, so that
    // both can live side by side.
    static constexpr int routingTable = 30326;
    // The preferences of our two policy rules; they are how stop tells our rules from others'.
    static constexpr int suppressRulePreference = 30325;
    static constexpr int tunnelRulePreference = 30326;

Q_SIGNALS:
    void operationFinished();

private:
    QCoro::Task<void> lockOperation();
    void unlockOperation();
    QCoro::Task<QString> computeStage();
    QCoro::Task<void> refresh();
    void applyStage(const QString& stage);
    void schedulePoll();

    QCoro::Task<void> resolveEndpoints(Config& config);
    QCoro::Task<void> bringUp(const Config& config);
    // wireguard-go for our interface, started once and ready to be configured; false when it
    // did not come up (the caller asks its background mode why).
    QCoro::Task<bool> startDaemonOnce(QString wireguardGo);
    // Addresses, MTU, link up, routes and rules, through rtnetlink.
    void configureLink(const Config& config);
    void addRoutes(RouteNetlink& netlink, unsigned index, const Config& config, bool v6) const;
    QCoro::Task<void> tearDown();
    QCoro::Task<void> cleanUpVanished();
    QCoro::Task<void> removeRules();
    QCoro::Task<void> applyFirewall(QByteArray rules);
    QCoro::Task<void> removeFirewall();
    QCoro::Task<void> applyDns(const Config& config);
    QCoro::Task<void> restoreDns();
    void markSourceValid();
    void restoreSourceValidMark();
    bool interfaceExists() const;
    // The interface exists and this component created it (its ownership note names it, or
    // claims the name for a start that was creating it).
    bool interfaceIsOurs() const;
    // `pending`: before the device exists; otherwise with the device's index.
    void noteOwnership(bool pending);
    void forgetOwnership();
    // Our policy rules may be in place (noted before they are added, forgotten once removed).
    void notePolicyRules();
    void forgetPolicyRules();
    // Our nftables table may be in place (noted before it is made, forgotten once removed).
    void noteFirewall();
    void forgetFirewall();
    bool hasFirewallNote() const;
    // Something this component changed on the host may still be there: a note, the resolver
    // backup, the saved reverse-path setting or our rules.
    bool hasLeftovers() const;
    QString stateDirectory() const;
    QString dnsBackupPath() const;

    Options m_options;
    QString m_interface;
    bool m_initialized = false;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_stage;
    StageTracker m_tracker;
    QElapsedTimer m_connectingFor; // since when the stage has been connecting
    std::unique_ptr<LinkMonitor> m_monitor;
    QTimer m_poll;
    QList<qint64> m_daemons; // the wireguard-go processes this component spawned, until reaped
};

} // namespace tolvane::wg
