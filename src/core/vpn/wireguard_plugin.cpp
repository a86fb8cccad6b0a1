#include "core/vpn/wireguard_plugin.h"

#include "tolvane/platform/platform_error.h"
#include "tolvane/platform/registry.h"

#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace tolvane {

namespace {

constexpr std::array<std::pair<TunnelStage, QStringView>, 11> stageTexts{{
    {TunnelStage::Connected, u"connected"},
    {TunnelStage::Connecting, u"connecting"},
    {TunnelStage::Disconnecting, u"disconnecting"},
    {TunnelStage::Disconnected, u"disconnected"},
    {TunnelStage::WaitingConnection, u"waitingConnection"},
    {TunnelStage::Authenticating, u"authenticating"},
    {TunnelStage::Reconnect, u"reconnect"},
    {TunnelStage::NoConnection, u"noConnection"},
    {TunnelStage::Preparing, u"preparing"},
    {TunnelStage::Denied, u"denied"},
    {TunnelStage::Exiting, u"exiting"},
}};

} // namespace

QString tunnelStageText(TunnelStage stage) {
    for (const auto& [value, text] : stageTexts) {
        if (value == stage)
            return text.toString();
    }
    return {};
}

std::optional<TunnelStage> tunnelStageFromText(const QString& text) {
    for (const auto& [value, name] : stageTexts) {
        if (name == text)
            return value;
    }
    return std::nullopt;
}

TunnelStage tunnelStageFromEvent(const QString& text) {
    const auto stage = tunnelStageFromText(text);
    if (!stage)
        return TunnelStage::NoConnection;
    return *stage == TunnelStage::Denied ? TunnelStage::Disconnected : *stage;
}

TunnelStage tunnelStageFromQuery(const QString& text) {
    return tunnelStageFromText(text).value_or(TunnelStage::Disconnected);
}

WireGuardPlugin& WireGuardPlugin::instance() {
    // Lives until the process ends, like the facility it wraps.
    static auto* plugin = new WireGuardPlugin(platform::PluginRegistry::global());
    return *plugin;
}

WireGuardPlugin::WireGuardPlugin(platform::PluginRegistry& registry, QObject* parent)
    : QObject(parent)
    , m_registry(registry) {
    if (auto* current = m_registry.get<platform::WireGuardTunnel>(
            QString::fromLatin1(platform::facility::wireguardTunnel)))
        follow(current);
}

void WireGuardPlugin::follow(platform::WireGuardTunnel* current) {
    disconnect(m_stageConnection);
    m_facility = current;
    m_stageConnection =
        connect(current, &platform::WireGuardTunnel::stageChanged, this,
                [this](const QString& text) { Q_EMIT stageChanged(tunnelStageFromEvent(text)); });
}

platform::WireGuardTunnel& WireGuardPlugin::facility() {
    auto* current = m_registry.get<platform::WireGuardTunnel>(
        QString::fromLatin1(platform::facility::wireguardTunnel));
    if (!current)
        throw platform::PlatformError(u"unavailable"_s, u"no WireGuard tunnel component"_s);
    // Follow a replaced facility so the stream always carries the registered one's events.
    if (current != m_facility)
        follow(current);
    return *current;
}

QCoro::Task<void> WireGuardPlugin::initialize(QString localizedDescription,
                                              QString win32ServiceName) {
    co_await facility().initialize(std::move(localizedDescription), std::move(win32ServiceName));
}

QCoro::Task<void> WireGuardPlugin::start(QString serverAddress, QString wgQuickConfig,
                                         QString providerBundleIdentifier) {
    co_await facility().start(std::move(serverAddress), std::move(wgQuickConfig),
                              std::move(providerBundleIdentifier));
}

QCoro::Task<void> WireGuardPlugin::stop() {
    co_await facility().stop();
}

QCoro::Task<TunnelStage> WireGuardPlugin::stageQuery() {
    const QString text = co_await facility().stageQuery();
    co_return tunnelStageFromQuery(text);
}

QCoro::Task<std::optional<platform::TrafficCounters>> WireGuardPlugin::trafficCounters() {
    co_return co_await facility().trafficCounters();
}

} // namespace tolvane
