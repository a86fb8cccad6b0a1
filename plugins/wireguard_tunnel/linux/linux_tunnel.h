#pragma once

#include "tolvane/platform/wireguard_tunnel.h"

#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tolvane::wg {

class LinkMonitor;
struct Config;

// A userspace WireGuard tunnel: wireguard-go for the device (it daemonises, so the tunnel
// outlives this process), its UAPI socket for keys and peers, `ip` for addresses, routes and
// policy rules, and resolv.conf or systemd-resolved for DNS.
class LinuxWireGuardTunnel : public platform::WireGuardTunnel {
    Q_OBJECT
public:
    struct Options {
        std::chrono::milliseconds connectingPoll{50};
        std::chrono::milliseconds connectedPoll{2000};
        QString stateDirectory; // survives the client process; default /run/tolvanevpn
        QString resolvConf;     // default /etc/resolv.conf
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

    // The routing table and firewall mark of a full tunnel.
    static constexpr int routingTable = 51820;
    // How long a handshake keeps the tunnel "connected".
    static constexpr std::chrono::seconds handshakeLifetime{180};

Q_SIGNALS:
    void operationFinished();

private:
    QCoro::Task<void> lockOperation();
    void unlockOperation();
    QCoro::Task<QString> computeStage();
    QCoro::Task<void> refresh();
    void applyStage(const QString& stage);
    void schedulePoll();

    QCoro::Task<void> bringUp(const Config& config);
    QCoro::Task<void> tearDown();
    QCoro::Task<void> removeRules();
    QCoro::Task<void> applyDns(const Config& config);
    QCoro::Task<void> restoreDns();
    QCoro::Task<void> ipBatch(QString family, QList<QStringList> commands);
    bool interfaceExists() const;
    QString dnsBackupPath() const;

    Options m_options;
    QString m_interface;
    bool m_initialized = false;
    bool m_busy = false;
    bool m_stopping = false;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
    QString m_stage;
    std::unique_ptr<LinkMonitor> m_monitor;
    QTimer m_poll;
};

} // namespace tolvane::wg
