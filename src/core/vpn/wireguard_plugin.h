#pragma once

#include "tolvane/platform/wireguard_tunnel.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace tolvane {

namespace platform {
class PluginRegistry;
}

// The tunnel component's view of the tunnel, in the component's order.
enum class TunnelStage {
    Connected,
    Connecting,
    Disconnecting,
    Disconnected,
    WaitingConnection,
    Authenticating,
    Reconnect,
    NoConnection,
    Preparing,
    Denied,
    Exiting,
};

QString tunnelStageText(TunnelStage stage);
std::optional<TunnelStage> tunnelStageFromText(const QString& text);
// A stage as the stream delivers it: "denied" becomes disconnected, anything unknown noConnection.
TunnelStage tunnelStageFromEvent(const QString& text);
// A stage as the query answers it: no answer or anything unknown is disconnected.
TunnelStage tunnelStageFromQuery(const QString& text);

// The one process-wide entry to the WireGuard tunnel facility registered by the plug-in.
// Every operation fails with platform::PlatformError when no such facility is registered.
class WireGuardPlugin : public QObject {
    Q_OBJECT
public:
    static WireGuardPlugin& instance();

    explicit WireGuardPlugin(platform::PluginRegistry& registry, QObject* parent = nullptr);

    QCoro::Task<void> initialize(QString localizedDescription, QString win32ServiceName);
    // Completes once the start request is accepted; fails with platform::PlatformError.
    QCoro::Task<void> start(QString serverAddress, QString wgQuickConfig,
                            QString providerBundleIdentifier);
    QCoro::Task<void> stop();
    QCoro::Task<TunnelStage> stageQuery();
    QCoro::Task<std::optional<platform::TrafficCounters>> trafficCounters();

Q_SIGNALS:
    // The broadcast stream: one value per change reported by the component.
    void stageChanged(tolvane::TunnelStage stage);

private:
    platform::WireGuardTunnel& facility();
    void follow(platform::WireGuardTunnel* current);

    platform::PluginRegistry& m_registry;
    QPointer<platform::WireGuardTunnel> m_facility;
    QMetaObject::Connection m_stageConnection;
};

} // namespace tolvane
