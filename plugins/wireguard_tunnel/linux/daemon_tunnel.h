#pragma once

#include "tolvane/platform/wireguard_tunnel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace tolvane::wg {

// The tunnel facility for a program that does not run as root: every operation goes to the
// tunnel service (tolvanevpn-daemon) on the system bus. Before anything reaches the service,
// the owner of its bus name must be root, because a start carries the private key. With no
// service, every operation fails at once with the code "service_unavailable".
class DaemonWireGuardTunnel : public platform::WireGuardTunnel {
    Q_OBJECT
public:
    struct Options {
        QString busAddress; // empty: the system bus (DBUS_SYSTEM_BUS_ADDRESS or its default)
        uint serviceUid = 0;
        // Start and stop may wait for the user to answer polkit's password prompt.
        std::chrono::milliseconds controlTimeout{std::chrono::minutes(5)};
        std::chrono::milliseconds queryTimeout{std::chrono::seconds(5)};
    };

    explicit DaemonWireGuardTunnel(QObject* parent = nullptr);
    DaemonWireGuardTunnel(Options options, QObject* parent = nullptr);
    ~DaemonWireGuardTunnel() override;

    // Follows the service from here on; succeeds also while the service is not there.
    QCoro::Task<void> initialize(QString localizedDescription, QString win32ServiceName) override;
    QCoro::Task<void> start(QString serverAddress, QString wgQuickConfig,
                            QString providerBundleIdentifier) override;
    QCoro::Task<void> stop() override;
    QCoro::Task<QString> stageQuery() override;
    QCoro::Task<std::optional<platform::TrafficCounters>> trafficCounters() override;

private Q_SLOTS:
    void onStageSignal(const QString& stage, const QDBusMessage& message);

private:
    bool ensureBus();
    // The service's unique bus name, checked to be root's; `activate` has the bus start it
    // when it is installed but not running.
    QCoro::Task<QString> trustedOwner(bool activate);
    QCoro::Task<QDBusMessage> call(QString method, QVariantList arguments, bool control);
    void onOwnerChanged(const QString& newOwner);
    QCoro::Task<void> announceReturn();

    Options m_options;
    QString m_connectionName;
    std::optional<QDBusConnection> m_bus;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    QString m_owner; // the owner last checked, empty until then
    bool m_following = false;
};

} // namespace tolvane::wg
